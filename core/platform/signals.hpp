#pragma once

#include <cstddef>

namespace vistrel::platform {

// Every program calls this first thing in main: a peer that closes a pipe or socket (a video tool
// that exits, an AI client that goes away) must give EPIPE on write, not kill the process.
// Children started through process.hpp get the default disposition back.
void ignore_sigpipe();

// An alternate signal stack for the calling thread, so that a fatal-signal handler (the crash
// reporter's) can still run after the thread has overflowed its own stack. Made on construction
// unless the thread has one already (a sanitizer's, or an outer owner's); taken down and freed on
// destruction, which must happen on the same thread. NamedThread gives one to every thread it starts.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // Whether this object made the thread's alternate stack.
    [[nodiscard]] bool owned() const { return memory_ != nullptr; }
    // Leaves the stack in place for the rest of the thread's life; its memory is never freed.
    void keep() { memory_ = nullptr; }

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vistrel::platform
