#pragma once

// Thread bodies that never let an exception escape, and a joining thread with a name and a stack
// size (std::thread and std::jthread cannot set the stack size; the pipeline thread needs 16 MiB and
// the context builder 8 MiB).

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "platform/error.hpp"

namespace vistrel::platform {

// Told what went wrong when a thread body threw: the exception's what() text, or "unknown exception".
using ThreadFailure = std::function<void(std::string_view what)>;

// Runs `body` on the calling thread. An exception it throws is caught, logged under the module
// "thread" with the thread's full name, and handed to `on_failure` when one is given. Answers
// whether the body returned normally. Never throws, even if `on_failure` does.
bool run_guarded(const std::function<void()>& body, const ThreadFailure& on_failure = {}) noexcept;

// A started thread, joined when the object is destroyed. Move-only. A thread that needs neither a
// stack size nor a name can be a std::jthread whose body calls run_guarded.
class NamedThread {
public:
    struct Options {
        // Full name (see thread_name.hpp); empty leaves the thread unnamed.
        std::string name{};
        // Bytes of stack; 0 takes the system's default.
        std::size_t stack_size = 0;
        // Called on the new thread when the body throws.
        ThreadFailure on_failure{};
    };

    // Starts a thread that names itself, sets up its own alternate signal stack (signals.hpp) and then
    // runs `body` through run_guarded. Fails with the
    // system's text when the thread cannot be created (for example a stack size the system refuses).
    [[nodiscard]] static std::expected<NamedThread, Error> start(Options options, std::function<void()> body);

    NamedThread() = default;
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    ~NamedThread();

    // Whether a thread is held that has not been joined or detached yet.
    [[nodiscard]] bool joinable() const { return started_; }
    // Waits for the thread to end; nothing happens when none is held. Never call it from the thread itself.
    void join();
    // Lets the thread run on by itself; it cleans up when its body ends.
    void detach();

private:
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace vistrel::platform
