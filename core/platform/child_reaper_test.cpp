// The child reaper: ended children are reaped without a thread each, and a reaper that goes away
// takes its children with it.

#include "platform/child_reaper.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vistrel::platform {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Whether a process with that id still exists (a zombie still does).
bool exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildReaper, ReapsChildrenAsTheyEnd) {
    auto reaper = ChildReaper::start();
    ASSERT_TRUE(reaper);
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        auto child = Process::spawn({.program = "/bin/true"});
        ASSERT_TRUE(child);
        pids.push_back(child->pid());
        (*reaper)->adopt(std::move(*child));
    }
    auto sleeper = Process::spawn({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(sleeper);
    const pid_t sleeping = sleeper->pid();
    (*reaper)->adopt(std::move(*sleeper));
    EXPECT_TRUE(wait_until([&] { return (*reaper)->held() == 1; }));
    for (pid_t pid : pids) EXPECT_FALSE(exists(pid)) << pid;  // reaped, not left as zombies
    EXPECT_TRUE(exists(sleeping));
    // Going away kills and reaps what is still running.
    reaper->reset();
    EXPECT_FALSE(exists(sleeping));
}

TEST(ChildReaper, SharedReaperIsStartedOnce) {
    auto first = shared_child_reaper();
    auto second = shared_child_reaper();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace vistrel::platform
