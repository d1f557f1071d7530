/*
 * Runs posted jobs one by one on a single worker thread. Posting and stopping share one lock, so a
 * job is either queued before the stop flag and still run, or dropped.
 */
#include "app/shell/command_thread.hpp"

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace vistrel::app {

CommandThread::CommandThread() {
    thread_ = std::thread([this] {
        platform::set_current_thread_name("vistrel-commands");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                // Empty after the wait means stopping; while jobs remain, the loop keeps running
                // them even after stop().
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // A command that throws answers nothing more; the thread carries on with the next one.
            platform::run_guarded(job);
        }
    });
}

void CommandThread::post(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void CommandThread::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so stop() called from a job only sets the flag.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

CommandThread::~CommandThread() { stop(); }

}  // namespace vistrel::app
