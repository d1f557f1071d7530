/*
 * Checks the single-instance rule with real sockets, threads and a forked process, each test in a
 * scratch folder of its own. A claim's result has two layers: the outer one says whether the claim
 * worked, the inner one holds the primary's object, or is empty for a launch that came second. The
 * object must stay alive for the claim to last, and it answers later launches only once listen()
 * has been called, so several tests leave that call out to get a silent primary.
 */
#include "app/shell/instance.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;

TEST(Instance, SecondClaimAsksThePrimaryToShow) {
    vistrel::testing::ScratchDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first && *first);
    // Atomic because the callback runs while this thread is blocked inside claim_instance, so on
    // another thread.
    std::atomic<int> shows{0};
    (*first)->listen([&] { shows.fetch_add(1); });

    auto second = claim_instance(dir.path());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(shows.load(), 1);  // answered before the second launch returned
    EXPECT_TRUE(ask_primary_to_show(dir.path(), std::chrono::seconds(2)));
    EXPECT_EQ(shows.load(), 2);
}

TEST(Instance, OnlyTheWordShowIsHonoured) {
    vistrel::testing::ScratchDir dir;
    auto first = claim_instance(dir.path());
    ASSERT_TRUE(first && *first);
    std::atomic<int> shows{0};
    (*first)->listen([&] { shows.fetch_add(1); });
    // Near misses of the accepted word: another word, a longer one starting with "show", another
    // case and an empty line. Matching by prefix or ignoring case would raise the count.
    for (const char* word : {"hide\n", "show-all\n", "SHOW\n", "\n"}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir.path() / "instance.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_GT(::send(fd, word, std::strlen(word), MSG_NOSIGNAL), 0);
        char buf[8];
        EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0) << word;  // closed without "ok"
        ::close(fd);
    }
    EXPECT_EQ(shows.load(), 0);
}

TEST(Instance, ParallelLaunchesLeaveOnePrimary) {
    vistrel::testing::ScratchDir dir;
    constexpr int kLaunches = 5;
    // Declared outside the threads so that the winner's claim outlives its thread. If it were
    // dropped there, a later launch could claim the folder as well and the count would reach 2.
    // Each thread writes its own slot, so no lock is needed.
    std::vector<std::optional<PrimaryInstance>> results(kLaunches);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLaunches; ++i) {
        threads.emplace_back([&, i] {
            auto claimed = claim_instance(dir.path(), std::chrono::milliseconds(200));
            ASSERT_TRUE(claimed);
            results[static_cast<std::size_t>(i)] = std::move(*claimed);
        });
    }
    for (auto& t : threads) t.join();
    int primaries = 0;
    for (const auto& r : results) primaries += r.has_value() ? 1 : 0;
    EXPECT_EQ(primaries, 1);
}

TEST(Instance, NextLaunchTakesOverAfterAKill) {
    vistrel::testing::ScratchDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto claimed = claim_instance(dir.path());
        const char ok = claimed && *claimed ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        // Keeps `claimed` in scope and the child out of the rest of the test. The loop is there
        // because pause() returns after a handled signal.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child has made its claim, so the parent's attempt below cannot come first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    // The primary holds the lock but never answers: the second launch still ends, as secondary.
    auto while_alive = claim_instance(dir.path(), std::chrono::milliseconds(100));
    ASSERT_TRUE(while_alive);
    EXPECT_FALSE(*while_alive);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Comes after waitpid: kill() only sends the signal, and the lock may be held until the child
    // is really gone.
    auto after = claim_instance(dir.path());
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);  // the lock died with the process; the stale socket file is replaced
}

TEST(Instance, FolderIsPrivate) {
    vistrel::testing::ScratchDir runtime;
    const std::string r = runtime.path().string();
    auto dir = instance_dir([r](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_RUNTIME_DIR") return r;
        return std::nullopt;
    });
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, runtime.path() / "com.velmora.vistrel");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare: all for the owner, none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

}  // namespace
}  // namespace vistrel::app
