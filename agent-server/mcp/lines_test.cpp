/*
 * Checks line splitting and the two text tests the message loop applies to a line. The text tests
 * are called directly on literals, while the reader is given real descriptors on scratch files, so
 * its buffering and its handling of the end of input and of read errors run against actual read
 * calls.
 */
#include "mcp/lines.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

TEST(McpLineEnd, RemovesLineFeedAndOneCarriageReturnOnly) {
    EXPECT_EQ(strip_line_end("abc\n"), "abc");
    EXPECT_EQ(strip_line_end("abc\r\n"), "abc");
    EXPECT_EQ(strip_line_end("abc\r\r\n"), "abc\r");
    EXPECT_EQ(strip_line_end("a\rbc\n"), "a\rbc");
    EXPECT_EQ(strip_line_end("abc"), "abc");
    EXPECT_EQ(strip_line_end("abc\r"), "abc\r");  // a carriage return without a line feed stays
    EXPECT_EQ(strip_line_end("\n"), "");
}

TEST(McpBlank, UnicodeWhiteSpaceOnly) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t \x0B\x0C\r"));
    EXPECT_TRUE(is_blank("\xC2\xA0"));                  // U+00A0
    EXPECT_TRUE(is_blank("\xC2\x85"));                  // U+0085
    EXPECT_TRUE(is_blank("\xE3\x80\x80 \xE2\x80\xA8")); // U+3000, U+2028
    // U+1680, U+200A, U+202F and U+205F, three bytes each, with no ASCII space between them.
    EXPECT_TRUE(is_blank("\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F"));
    EXPECT_FALSE(is_blank("\xEF\xBB\xBF"));             // U+FEFF is not white space
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));             // nor U+200B
    EXPECT_FALSE(is_blank(" {} "));
}


// Drains the reader until it answers nothing. The open is checked with EXPECT because a fatal
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> read_all_lines(const std::string& content) {
    testing::ScratchDir dir;
    const auto path = testing::write_file(dir / "input", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    LineReader reader(fd);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    ::close(fd);
    return lines;
}

TEST(McpLineReader, SplitsAfterEachLineFeedAndKeepsALastUnterminatedLine) {
    EXPECT_EQ(read_all_lines(""), std::vector<std::string>{});
    EXPECT_EQ(read_all_lines("a\n"), std::vector<std::string>{"a\n"});
    EXPECT_EQ(read_all_lines("a\r\n\nb"), (std::vector<std::string>{"a\r\n", "\n", "b"}));
}

TEST(McpLineReader, ReadsLinesLongerThanItsBuffer) {
    // The reader asks for at most 64 KiB at a time, so the first line of 300 KiB needs at least
    // five reads. The second has no line feed and is only released at the end of the input.
    const std::string big(300 * 1024, 'x');
    EXPECT_EQ(read_all_lines(big + "\n" + big), (std::vector<std::string>{big + "\n", big}));
}

TEST(McpLineReader, EndsAfterAReadErrorWithoutAPartialLine) {
    // A descriptor open for writing only: read() fails with EBADF.
    testing::ScratchDir dir;
    const auto path = testing::write_file(dir / "input", "");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LineReader reader(fd);
    EXPECT_FALSE(reader.next().has_value());
    // The failure is remembered: a second call answers nothing again without another read.
    EXPECT_FALSE(reader.next().has_value());
    ::close(fd);
}

}  // namespace
}  // namespace vistrel::mcp
