/*
 * Checks that exceptions stop at run_guarded and reach both the log and the callback, and that
 * NamedThread applies its options and joins, moves, detaches or refuses as promised. The fixture
 * diverts the log into a vector for the length of each test. Bodies mostly write to locals of the
 * test by reference, so those locals are declared outside the block that holds the thread, and the
 * join at the block's end makes the writes readable without a lock.
 */
#include "platform/thread_guard.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/thread_name.hpp"

namespace vistrel::platform {
namespace {

// Collects the log lines written while a test runs (from any thread).
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::to_sink([this](log::Level, std::string_view module, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(module) + ": " + std::string(text));
        }, false);
    }
    // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
    void TearDown() override { log::to_stderr(); }

    // Returns a copy made under the lock, so a caller can inspect it while other threads still
    // log.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(GuardTest, ExceptionsStopAtTheGuardAndAreReported) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* what;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("store is locked"); }, "store is locked"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reported;
        bool returned = true;
        // A separate thread takes the name because names are thread-local: set on the test's own
        // thread, it would stay there and spoil the later check that expects "thread main".
        std::thread worker([&] {
            set_current_thread_name("vistrel-pipeline-12345");
            returned = run_guarded(c.body, [&](std::string_view what) { reported = what; });
        });
        worker.join();
        EXPECT_FALSE(returned);
        EXPECT_EQ(reported, c.what);
        ASSERT_FALSE(lines().empty());
        // The full name, not the kernel's 15 bytes.
        EXPECT_EQ(lines().back(), std::string("thread: thread vistrel-pipeline-12345 failed: ") + c.what);
    }
}

TEST_F(GuardTest, NormalBodyReportsNothing) {
    bool ran = false;
    bool called = false;
    EXPECT_TRUE(run_guarded([&] { ran = true; }, [&](std::string_view) { called = true; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(called);
    EXPECT_TRUE(lines().empty());
}

TEST_F(GuardTest, AThrowingFailureCallbackDoesNotEscapeEither) {
    EXPECT_FALSE(run_guarded([] { throw std::runtime_error("first"); },
                             [](std::string_view) { throw std::runtime_error("second"); }));
    EXPECT_FALSE(run_guarded([] { throw std::runtime_error("without a callback"); }));
    // One line from each call: the first is logged before its callback throws, so the second
    // exception neither removes it nor adds another.
    ASSERT_EQ(lines().size(), 2U);
    // The body ran on the test program's main thread, which has no full name, so the label falls
    // back to "main".
    EXPECT_EQ(lines()[1], "thread: thread main failed: without a callback");
}

// Asks for the attributes of the running thread, so the answer is the stack it really has and not
// the size requested. Answers 0 on failure, which the caller's lower bound then rejects.
std::size_t own_stack_size() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
    return size;
}

TEST_F(GuardTest, NamedThreadHasItsNameAndStack) {
    constexpr std::size_t sixteen_mib = 16U << 20U;
    std::string name;
    std::size_t stack = 0;
    {
        auto thread = NamedThread::start({.name = "vistrel-pipeline-7", .stack_size = sixteen_mib, .on_failure = {}},
                                         [&] {
                                             name = current_thread_name();
                                             stack = own_stack_size();
                                         });
        ASSERT_TRUE(thread.has_value()) << thread.error().message;
        EXPECT_TRUE(thread->joinable());
    }  // joined here
    EXPECT_EQ(name, "vistrel-pipeline-7");
    // A lower bound, since the system may round the requested 16,777,216 bytes up.
    EXPECT_GE(stack, sixteen_mib);
}

TEST_F(GuardTest, NamedThreadJoinsOnDestructionAndAfterMoves) {
    std::atomic<int> done{0};
    {
        std::vector<NamedThread> threads;
        for (int i = 0; i < 3; ++i) {
            auto thread = NamedThread::start({.name = "vistrel-actions-" + std::to_string(i)}, [&] {
                std::this_thread::yield();
                done.fetch_add(1);
            });
            ASSERT_TRUE(thread.has_value());
            // Moves the thread into the vector, and growing the vector moves the earlier elements
            // again; none of these moves may join or lose a running thread.
            threads.push_back(std::move(*thread));
        }
        // At the end of the block moved joins the first thread, then the vector joins the other
        // two and skips the emptied threads[0]. A count of 3 therefore shows that each body had
        // finished.
        NamedThread moved = std::move(threads[0]);
        EXPECT_FALSE(threads[0].joinable());
        EXPECT_TRUE(moved.joinable());
    }
    EXPECT_EQ(done.load(), 3);
}

TEST_F(GuardTest, NamedThreadBodyFailureGoesToTheCallback) {
    std::string reported;
    {
        auto thread = NamedThread::start({.name = "vistrel-source", .on_failure = [&](std::string_view what) {
                                              reported = what;
                                          }},
                                         [] { throw std::runtime_error("spawn failed"); });
        ASSERT_TRUE(thread.has_value());
    }
    EXPECT_EQ(reported, "spawn failed");
    // The name in this line comes from the thread-local registry, which the entry function fills
    // before it runs the body.
    EXPECT_EQ(lines(), std::vector<std::string>{"thread: thread vistrel-source failed: spawn failed"});
}

TEST_F(GuardTest, RefusedThreadIsAnErrorValue) {
    bool ran = false;
    // Below the system's minimum stack: pthread refuses the attribute.
    auto thread = NamedThread::start({.name = "tiny", .stack_size = 1}, [&] { ran = true; });
    ASSERT_FALSE(thread.has_value());
    // The system's text for EINVAL, which pthread_attr_setstacksize returns as its result and
    // start passes to os_error.
    EXPECT_EQ(thread.error().message, "Invalid argument");
    // Needs no synchronisation: start returned before pthread_create, so no thread exists that
    // could set the flag.
    EXPECT_FALSE(ran);
}

TEST_F(GuardTest, DetachedThreadRunsOnByItself) {
    // Shared, because the detached thread may still be leaving the lock when the test ends.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    {
        auto thread = NamedThread::start({.name = "waiter"}, [shared] {
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
            shared->cv.notify_all();
        });
        ASSERT_TRUE(thread.has_value());
        // Clears started_, so leaving the block does not join; only the shared_ptr copy in the
        // body keeps the mutex and flag alive for the thread.
        thread->detach();
        EXPECT_FALSE(thread->joinable());
    }
    std::unique_lock lock(shared->mutex);
    // The predicate is checked before waiting, so a notification sent before this point is not
    // missed. The timeout turns a thread that never runs into a failure after 10 seconds instead
    // of a hang.
    EXPECT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(10), [&] { return shared->finished; }));
}

}  // namespace
}  // namespace vistrel::platform
