/*
 * Repeats apply_retention on its own thread, first after one full `period`, until stop() sets the
 * flag and wakes the wait.
 */
#include "app/state/retention_thread.hpp"

#include "app/state/program_folders.hpp"
#include "platform/thread_guard.hpp"

namespace vistrel::app {

RetentionThread::RetentionThread(AppEnv env, std::chrono::milliseconds period) {
    thread_ = std::thread([this, env = std::move(env), period] {
        platform::run_guarded([&] {
            std::unique_lock guard(lock_);
            while (!wake_.wait_for(guard, period, [this] { return stopping_; })) {
                // Released during the pass so stop() can set the flag meanwhile; the next wait
                // tests it before sleeping.
                guard.unlock();
                apply_retention(env);
                guard.lock();
            }
        });
    });
}

void RetentionThread::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

RetentionThread::~RetentionThread() { stop(); }

}  // namespace vistrel::app
