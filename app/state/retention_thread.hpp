#pragma once

// The hourly retention pass after the one at start-up. The thread sleeps without holding any lock
// and is stopped (and joined) at exit, so it never runs a pass while the program tears down.

#include "app/state/app_env.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vistrel::app {

class RetentionThread {
public:
    explicit RetentionThread(AppEnv env, std::chrono::milliseconds period = std::chrono::hours(1));
    ~RetentionThread();
    RetentionThread(const RetentionThread&) = delete;
    RetentionThread& operator=(const RetentionThread&) = delete;

    // Ends the wait at once and joins (a pass in progress finishes first).
    void stop();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel::app
