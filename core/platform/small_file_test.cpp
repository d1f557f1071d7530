#include "platform/small_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/scratch_dir.hpp"

namespace vistrel::platform {
namespace {

using vistrel::testing::ScratchDir;
using vistrel::testing::write_file;

TEST(SmallFile, ReadsRegularFilesWithinTheCapAndRefusesEverythingElseWithoutBlocking) {
    ScratchDir dir;
    write_file(dir / "four", "abcd");
    write_file(dir / "empty", "");
    std::filesystem::create_directories(dir / "folder");
    // Nobody ever opens the other end: a blocking open would wait here for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::uint64_t cap;
        std::optional<std::string> content;  // or the error text
        std::string error;
    };
    const Case cases[] = {
        {"whole file", dir / "four", 100, "abcd", ""},
        {"exactly the cap", dir / "four", 4, "abcd", ""},
        {"one byte over the cap", dir / "four", 3, std::nullopt, "the file is too large (more than 3 bytes)"},
        {"empty file", dir / "empty", 0, "", ""},
        {"missing", dir / "gone", 100, std::nullopt, "No such file or directory"},
        {"folder", dir / "folder", 100, std::nullopt, "not a regular file"},
        {"fifo", dir / "pipe", 100, std::nullopt, "not a regular file"},
        {"device", "/dev/zero", 100, std::nullopt, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_small_file(c.path, c.cap);
        if (c.content) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, *c.content);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

// A file whose size says 0 but which has content (as /proc files do, or one that grew after it was
// looked at) is read to its end, and the cap holds for what is read past the size.
TEST(SmallFile, TheCapHoldsForBytesBeyondTheSizeFirstSeen) {
    auto whole = read_small_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_NE(whole->find("Name:"), std::string::npos);

    auto capped = read_small_file("/proc/self/status", 10);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().message, "the file is too large (more than 10 bytes)");
}

}  // namespace
}  // namespace vistrel::platform
