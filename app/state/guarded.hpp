#pragma once

// A value that can be reached only with its own lock held: `lock()` answers a `Locked` handle that
// holds the lock for its life, `with(fn)` runs `fn` on the value under the lock. No mutex is handed
// out, so no code can read the value having forgotten the lock.

#include <functional>
#include <mutex>
#include <utility>

namespace vistrel::app {

template <typename T>
class Guarded {
public:
    // The value with its lock held; releases the lock when it goes.
    class [[nodiscard]] Locked {
    public:
        Locked(Locked&&) noexcept = default;
        Locked& operator=(Locked&&) noexcept = default;
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        ~Locked() = default;

        [[nodiscard]] T& operator*() const { return *value_; }
        [[nodiscard]] T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() = default;

    [[nodiscard]] Locked lock() { return Locked(mutex_, value_); }

    // Runs `fn(value)` with the lock held and answers what it answers.
    template <typename Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard guard(mutex_);
        return std::invoke(std::forward<Fn>(fn), value_);
    }

private:
    // Declared before the value: a value whose destruction joins threads that still take the lock
    // (the download slot) finds the lock alive.
    std::mutex mutex_;
    T value_;
};

}  // namespace vistrel::app
