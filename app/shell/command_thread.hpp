#pragma once

// The one thread on which the page's program commands run, in arrival order, so a slow command
// never stalls the GTK main loop. Answers travel back through ShellOps-style posts, never waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel::app {

class CommandThread {
public:
    CommandThread();
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Queues a job; jobs run one at a time, first in first out. Ignored after stop().
    void post(std::function<void()> job);
    // Runs what is queued, then ends the thread and joins it. Safe to call twice.
    void stop();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel::app
