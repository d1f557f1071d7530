#include "platform/signals.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace vistrel::platform {

void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

AlternateSignalStack::AlternateSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    // Room for the crash reporter's unwinding, well above the system's minimum.
    std::size_t size = 64 * 1024;
    if (const long wanted = ::sysconf(_SC_SIGSTKSZ); wanted > 0) size = std::max(size, 4 * static_cast<std::size_t>(wanted));
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        (void)::munmap(memory, size);
        return;
    }
    memory_ = memory;
    size_ = size;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr) return;
    stack_t current{};
    // Someone else's stack now in place is theirs to take down; ours is only unmapped once unused.
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        if (::sigaltstack(&off, nullptr) != 0) return;
    }
    (void)::munmap(memory_, size_);
}

}  // namespace vistrel::platform
