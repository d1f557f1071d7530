/*
 * Checks the two copies of a thread's name: the full one kept per thread and the one cut for the
 * kernel. The cutting is tested as a pure function on a table of names, and the kernel's copy is
 * read back through /proc to see what really arrived. Tests that set a name do it on worker
 * threads, which leaves the main thread unnamed for the label test. Results go into strings of the
 * test and are read only after the join.
 */
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace vistrel::platform {
namespace {

// What the kernel holds as the calling thread's name.
std::string kernel_name_of_this_thread() {
    // The path goes through the thread id because /proc/self/comm would give the main thread's
    // name. getline drops the newline that the kernel puts after the name.
    std::ifstream comm("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadName, KernelNameIsCutTo15BytesAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string full;
        std::string kernel;
    };
    // The limit counts bytes, not characters: 13 letters and a two-byte character make 15 and fit,
    // while 13 and a three-byte one make 16, so the whole character goes. Of four four-byte
    // characters three remain, 12 bytes, as the fourth would end at 16. The NUL case passes its
    // length, 7, because a plain literal would already stop at the NUL.
    const Case cases[] = {
        {"short stays", "vistrel-source", "vistrel-source"},
        {"exactly 15 bytes stays", "vistrel-actions", "vistrel-actions"},
        {"16 bytes loses the last", "vistrel-actions-0", "vistrel-actions"},
        {"pipeline with its id", "vistrel-pipeline-12345", "vistrel-pipelin"},
        {"empty", "", ""},
        // "é" is two bytes; at bytes 14-15 it would straddle the limit.
        {"two-byte character across the limit", "abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
        {"two-byte character ending at the limit", "abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
        // "€" is three bytes at 13-15.
        {"three-byte character across the limit", "abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
        // "😀" is four bytes.
        {"four-byte characters", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"a NUL ends the kernel's copy", std::string("abc\0def", 7), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kernel = kernel_thread_name(c.full);
        EXPECT_EQ(kernel, c.kernel);
        EXPECT_LE(kernel.size(), kKernelThreadNameMax);
    }
}

TEST(ThreadName, FullNameInOurRegistryShortOneInTheKernel) {
    std::string full;
    std::string kernel;
    std::string before;
    std::thread worker([&] {
        // Read before naming: a new thread starts with an empty name and does not inherit one.
        before = current_thread_name();
        set_current_thread_name("vistrel-pipeline-12345");
        full = current_thread_name();
        kernel = kernel_name_of_this_thread();
    });
    worker.join();
    EXPECT_EQ(before, "");
    EXPECT_EQ(full, "vistrel-pipeline-12345");
    EXPECT_EQ(kernel, "vistrel-pipelin");
}

TEST(ThreadName, NamesBelongToTheirOwnThread) {
    std::string a_name;
    std::string b_name;
    std::thread a([&] {
        set_current_thread_name("vistrel-actions-0");
        a_name = current_thread_name();
    });
    // Both threads may run at once, so with a single shared name one could read back what the
    // other had set.
    std::thread b([&] {
        set_current_thread_name("vistrel-actions-1");
        b_name = current_thread_name();
    });
    a.join();
    b.join();
    EXPECT_EQ(a_name, "vistrel-actions-0");
    EXPECT_EQ(b_name, "vistrel-actions-1");
}

TEST(ThreadName, LabelForCrashReportsAndLogs) {
    // This test runs on the main thread of the test program, which nobody named.
    ASSERT_EQ(::gettid(), ::getpid());
    EXPECT_EQ(current_thread_label(), "main");

    std::string unnamed;
    std::string named;
    std::thread worker([&] {
        // A worker's thread id differs from the process id, so without a name it gets "unnamed"
        // and not "main".
        unnamed = current_thread_label();
        set_current_thread_name("telemetry");
        named = current_thread_label();
    });
    worker.join();
    EXPECT_EQ(unnamed, "unnamed");
    EXPECT_EQ(named, "telemetry");
}

}  // namespace
}  // namespace vistrel::platform
