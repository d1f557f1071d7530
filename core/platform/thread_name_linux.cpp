#include "platform/thread_name.hpp"

#include "platform/utf8.hpp"

#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace vistrel::platform {

namespace {

// Our registry: each thread's own full name. Thread-local, so reading it needs no lock.
thread_local std::string t_full_name;

}  // namespace

std::string kernel_thread_name(std::string_view full) {
    return std::string(utf8_prefix(full.substr(0, full.find('\0')), kKernelThreadNameMax));
}

void set_current_thread_name(std::string full) {
    const std::string short_name = kernel_thread_name(full);
    t_full_name = std::move(full);
    // Cannot fail for a name of at most 15 bytes on the calling thread; nothing to report if it did.
    (void)::pthread_setname_np(::pthread_self(), short_name.c_str());
}

std::string current_thread_name() { return t_full_name; }

std::string current_thread_label() {
    if (!t_full_name.empty()) return t_full_name;
    return ::gettid() == ::getpid() ? "main" : "unnamed";
}

}  // namespace vistrel::platform
