#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>

#include "platform/thread_guard.hpp"

namespace vistrel::platform {
namespace {

TEST(Signals, IgnoredSigpipeTurnsAClosedPipeIntoEpipe) {
    // The test main already ignores SIGPIPE; start from the default to see ours do it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &dfl, nullptr), 0);

    ignore_sigpipe();

    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);  // still alive: no SIGPIPE
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

bool has_alternate_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

TEST(Signals, EveryNamedThreadHasItsOwnAlternateStack) {
    // Two at once: each must have one of its own, not share (or lack) the starting thread's.
    std::atomic<int> with_stack{0};
    std::atomic<std::uintptr_t> first{0};
    std::atomic<std::uintptr_t> second{0};
    {
        auto body = [&](std::atomic<std::uintptr_t>& where) {
            stack_t current{};
            const bool has = ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
            if (has) ++with_stack;
            where = has ? reinterpret_cast<std::uintptr_t>(current.ss_sp) : 1;
            while (first == 0 || second == 0) std::this_thread::yield();
        };
        auto a = NamedThread::start({.name = "alt-a"}, [&] { body(first); });
        auto b = NamedThread::start({.name = "alt-b"}, [&] { body(second); });
        ASSERT_TRUE(a && b);
    }
    EXPECT_EQ(with_stack, 2);
    EXPECT_NE(first.load(), second.load());
}

TEST(Signals, AnAlternateStackOfOurOwnGoesWithItsOwner) {
    std::thread([] {
        const bool before = has_alternate_stack();
        {
            AlternateSignalStack stack;
            EXPECT_TRUE(has_alternate_stack());
            // A thread that already has one (a sanitizer's) keeps it and we make none.
            EXPECT_EQ(stack.owned(), !before);
        }
        EXPECT_EQ(has_alternate_stack(), before);
    }).join();
}

}  // namespace
}  // namespace vistrel::platform
