/*
 * Starts pthreads whose bodies cannot let an exception out, and joins or detaches each at most
 * once. NamedThread::start packs the options and body into a heap-allocated Start; on the new
 * thread named_thread_entry takes it over, sets up the signal stack and name, then calls
 * run_guarded. The started_ flag alone says whether thread_ holds a usable handle, and join,
 * detach and being moved from all clear it.
 */
#include "platform/thread_guard.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "platform/log.hpp"
#include "platform/signals.hpp"
#include "platform/thread_name.hpp"

namespace vistrel::platform {

bool run_guarded(const std::function<void()>& body, const ThreadFailure& on_failure) noexcept {
    std::string what;
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    try {
        // Logging is inside the try as well, since an exception leaving this noexcept function
        // would terminate the process.
        log::error("thread", "thread {} failed: {}", current_thread_label(), what);
        if (on_failure) on_failure(what);
    } catch (...) {
        // Reporting must not end the process; the failure is already as reported as it can be.
    }
    return false;
}

namespace {

struct Start {
    NamedThread::Options options;
    std::function<void()> body;
};

extern "C" void* named_thread_entry(void* arg) {
    // Owns the Start from here, so the body's captures are destroyed on this thread, before a
    // join() on it returns.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // A crash handler can then still report a stack overflow on this thread.
    const AlternateSignalStack signal_stack;
    if (!start->options.name.empty()) set_current_thread_name(std::move(start->options.name));
    run_guarded(start->body, start->options.on_failure);
    return nullptr;
}

}  // namespace

std::expected<NamedThread, Error> NamedThread::start(Options options, std::function<void()> body) {
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error(rc));
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { ::pthread_attr_destroy(attr); }
    } attr_guard{&attr};
    // Zero must skip the call, because pthread refuses a stack below its minimum size.
    if (options.stack_size != 0) {
        if (const int rc = ::pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
            return std::unexpected(os_error(rc));
        }
    }
    auto start = std::make_unique<Start>(Start{std::move(options), std::move(body)});
    NamedThread thread;
    // Ownership stays here until creation succeeds: on failure the Start is freed on return, and
    // started_ is still false, so the destructor joins nothing.
    if (const int rc = ::pthread_create(&thread.thread_, &attr, named_thread_entry, start.get()); rc != 0) {
        return std::unexpected(os_error(rc));
    }
    (void)start.release();  // the new thread owns it now
    thread.started_ = true;
    return thread;
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // May block until the thread held so far ends; overwriting its handle would leave it
        // unjoined.
        join();
        thread_ = other.thread_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
    if (!started_) return;
    started_ = false;
    (void)::pthread_join(thread_, nullptr);
}

void NamedThread::detach() {
    if (!started_) return;
    started_ = false;
    (void)::pthread_detach(thread_);
}

}  // namespace vistrel::platform
