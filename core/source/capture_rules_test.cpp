/*
 * Pins the capture rules with literal ffmpeg-style text and sizes, so no process, display or
 * stream is needed. The rules for messages and picture sizes are mostly checked through tables
 * whose rows sit on both sides of a limit, with a trace that names the failing row. The splitter
 * tests go through split(), which feeds chunks to a new LineSplitter and collects what it emits,
 * while the digest tests feed one StderrDigest line by line, so there the order of the calls is
 * part of the test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/source_frame.hpp"
#include "source/capture_rules.hpp"

namespace vistrel::capture {
namespace {

// Each row is a whole line, since the rule depends on which piece comes first: in "16x15, 15x16,
// 17x17" the first two pieces each have one side below 16, so the third is the answer.
TEST(ParseRawvideoSize, TakesTheFirstPlausibleSizeOfTheLine) {
    struct Case {
        const char* line;
        // An empty {} in the table stands for a line that yields no size.
        std::optional<FrameSize> size;
    };
    // The rows without a size fail in different ways: 4294967296 overflows 32 bits, "640x360x3"
    // leaves "360x3" as the height, "640x" and "x360" lack a number, and a capital X is no
    // separator.
    const std::vector<Case> cases{
        {"  Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24(pc, gbr/unknown/unknown, progressive), "
         "640x360, q=2-31, 55296 kb/s, 10 fps, 10 tbn",
         FrameSize{640, 360}},
        // The hexadecimal code's left side (0) is below 16; 1x1 is below 16 too.
        {"Video: rawvideo 0x18424752 1x1 15x200, 320x240", FrameSize{320, 240}},
        {"Video: rawvideo, 16x16", FrameSize{16, 16}},
        {"Video: rawvideo, 16x15, 15x16, 17x17", FrameSize{17, 17}},
        {"Video: rawvideo, +640x+360", FrameSize{640, 360}},
        {"Video: rawvideo,\t1280x720\t, 10 fps", FrameSize{1280, 720}},
        {"Video: rawvideo, 4294967295x16", FrameSize{4294967295u, 16}},
        {"Video: rawvideo, 4294967296x16", {}},  // beyond 32 bits
        {"Video: rawvideo, 640x360x3", {}},
        {"Video: rawvideo, 640x", {}},
        {"Video: rawvideo, x360", {}},
        {"Video: rawvideo, -640x360", {}},
        {"Video: rawvideo, 640X360", {}},
        {"Video: rawvideo, ++640x360", {}},
        {"Video: rawvideo (RGB[24] / 0x18424752), rgb24", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_rawvideo_size(c.line), c.size);
    }
}

// Only one tag at the very front is removed, so "[a] [b] both tags" keeps "[b]" and "text [x] y"
// is unchanged. A tag that never closes is ordinary text, and a line that is nothing but a tag
// becomes empty.
TEST(CleanErrorLine, DropsTheComponentTagAndSurroundingSpace) {
    struct Case {
        const char* line;
        const char* cleaned;
    };
    const std::vector<Case> cases{
        {"[rtsp @ 0x55d0c] method DESCRIBE failed: 401 Unauthorized", "method DESCRIBE failed: 401 Unauthorized"},
        {"  [in#0 @ 0x1]   Error opening input  ", "Error opening input"},
        {"[tag]", ""},
        {"[unclosed tag text", "[unclosed tag text"},
        {"text [x] y", "text [x] y"},
        {"[a] [b] both tags", "[b] both tags"},
        {"\t plain \r", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(clean_error_line(c.line), c.cleaned);
    }
}

// The rows cover the order of the choice: a hint word anywhere beats newer lines without one, then
// a newest line that is progress gives the fixed text, and otherwise the newest line is used, even
// when it is empty.
TEST(PickErrorLine, NewestLineMentioningAnErrorElseTheNewestLine) {
    struct Case {
        // Names the row in a failure trace, because the input is a list of lines rather than one
        // text.
        const char* what;
        std::deque<std::string> lines;
        const char* message;
    };
    // In the row with two error lines the scan starts at "[b @ 2] Connection refused", finds
    // "refused" and never reaches "first error". In the last row the progress line holds no hint,
    // so the scan goes on to the older "error while decoding".
    const std::vector<Case> cases{
        {"nothing printed", {}, "ffmpeg stopped"},
        {"the error line, not the newer summary",
         {"Input #0, rtsp, from 'x':", "[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized", "Exiting normally"},
         "method DESCRIBE failed: 401 Unauthorized"},
        {"newest of two error lines", {"[a @ 1] first error", "[b @ 2] Connection refused"}, "Connection refused"},
        {"upper-case hint", {"x", "[c @ 3] ERROR while decoding", "y"}, "ERROR while decoding"},
        {"every hint word: could not", {"Could not open", "z"}, "Could not open"},
        {"every hint word: no such", {"/x: No such file or directory", "z"}, "/x: No such file or directory"},
        {"every hint word: timed out", {"Connection timed out", "z"}, "Connection timed out"},
        {"every hint word: failed", {"[tcp @ 4] Connection to tcp://h:554 failed", "z"}, "Connection to tcp://h:554 failed"},
        {"no hint: the newest line", {"first", "[tag] second"}, "second"},
        {"newest line empty", {"first", ""}, ""},
        {"a killed tool's progress line is passed over",
         {"Output #0, rawvideo, to 'pipe:':", "Press [q] to stop, [?] for help",
          "frame=   41 fps=8.9 q=-0.0 size=  62208kB time=00:00:04.10 bitrate=N/A speed=0.85x"},
         "ffmpeg stopped"},
        {"a progress line without video",
         {"Stream mapping:", "size=     512kB time=00:00:02.00 bitrate=2097.2kbits/s speed=1x"}, "ffmpeg stopped"},
        {"a word after the progress is the reason",
         {"frame=   41 fps=8.9 speed=0.85x", "Exiting normally, received signal 15."},
         "Exiting normally, received signal 15."},
        {"nothing but progress", {"frame=    1 fps=0.0 q=-0.0 size=N/A time=00:00:00.10", "frame=    9 fps=8.0"},
         "ffmpeg stopped"},
        {"an error line older than the progress wins",
         {"[h264 @ 0x1] error while decoding MB 3 4", "frame=   41 fps=8.9 speed=0.85x"},
         "error while decoding MB 3 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pick_error_line(c.lines), c.message);
    }
}

// Every message is judged three times, as some other source, as a window and as a file, because
// the same words can be final for one and worth a retry for another.
TEST(IsFinalMessage, PhrasesThatNoRetryCanCure) {
    struct Case {
        const char* message;
        // Expected when the source is neither a window nor a file.
        bool final_elsewhere;
        bool final_for_window;
        // For a file source; the same as elsewhere unless given.
        std::optional<bool> final_for_file = std::nullopt;
    };
    // The phrases match anywhere and in any case: "Could Not Find Video Device" is final although
    // the table in the code is lower case. An empty message contains no phrase and so allows a
    // retry.
    const std::vector<Case> cases{
        {"/dev/video9: No such file or directory", true, true},
        {"Cannot open video device /dev/video0: Could Not Find Video Device", true, true},
        {"Cannot find a proper format for codec 'none'", true, true},
        {"Error opening input: Invalid argument", true, true},
        {"Could not find a window", true, true},
        {"can't find window 'Editor'", true, true},
        {"Unrecognized option 'rw_timeout'.", true, true},
        // x11grab on a minimised window: the user can restore it.
        {"Error during demuxing: Permission denied", true, false},
        {"PERMISSION DENIED", true, false},
        {"Connection refused", false, false},
        {"no frames for 15 seconds", false, false},
        {"the stream ended", false, false},
        {"ffmpeg stopped", false, false},
        {"", false, false},
        // A file that is no video never becomes one; a stream may send video on its next connection.
        {"/v/notes.mp4: Invalid data found when processing input", false, false, true},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] moov atom not found", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(is_final_message(c.message, false), c.final_elsewhere);
        EXPECT_EQ(is_final_message(c.message, true), c.final_for_window);
        // Falls back to the general expectation, which makes "Permission denied" final for a file;
        // only the two unreadable-video rows set a value of their own.
        EXPECT_EQ(is_final_message(c.message, false, true), c.final_for_file.value_or(c.final_elsewhere));
    }
}

// Both a missing and an empty title mean no window. The webcam and file rows carry "Editor" too,
// which shows that the kind of source decides before its text does.
TEST(IsWindowSource, OnlyAScreenWithANonEmptyTitle) {
    EXPECT_TRUE(is_window_source(SourceKind::Screen{std::nullopt, "Editor"}));
    EXPECT_TRUE(is_window_source(SourceKind::Screen{1, "Editor"}));
    EXPECT_FALSE(is_window_source(SourceKind::Screen{std::nullopt, ""}));
    EXPECT_FALSE(is_window_source(SourceKind::Screen{0, std::nullopt}));
    EXPECT_FALSE(is_window_source(SourceKind::Webcam{"Editor"}));
    EXPECT_FALSE(is_window_source(SourceKind::File{"Editor", false}));
}

// The one check every user of a frame buffer makes (capture, motion, detector, embedder, JPEG).
TEST(Rgb24Bytes, AWholePictureOrNothingNeverAWrappedSize) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t width, height;
        std::optional<std::size_t> bytes;
    };
    // A zero side is a valid answer of 0 bytes here, unlike in frame_bytes, which refuses it. The
    // row with kMax by 1 needs more than 32 bits for its result.
    const std::vector<Case> cases{
        {0, 0, 0}, {0, 480, 0}, {1, 1, 3}, {640, 360, 691200}, {kMax, 1, std::size_t{kMax} * 3},
        // 2^64 - 2^33 + 1 pixels: × 3 would wrap to a small number.
        {kMax, kMax, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(rgb24_bytes(c.width, c.height), c.bytes);
    }
    // A 2x2 picture needs 2 × 2 × 3 = 12 bytes; a longer buffer passes and one byte less does not.
    EXPECT_TRUE(holds_rgb24(12, 2, 2));
    EXPECT_TRUE(holds_rgb24(13, 2, 2));
    EXPECT_FALSE(holds_rgb24(11, 2, 2));
    // Even the largest possible buffer length is refused when the picture's own size cannot be
    // represented.
    EXPECT_FALSE(holds_rgb24(std::numeric_limits<std::size_t>::max(), kMax, kMax));
    SourceFrame frame;
    frame.width = 2;
    frame.height = 1;
    EXPECT_FALSE(holds_rgb24(frame)) << "no buffer";
    // 2 × 1 × 3 = 6 bytes are needed, so five are one short.
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(5, 0);
    EXPECT_FALSE(holds_rgb24(frame));
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(6, 0);
    EXPECT_TRUE(holds_rgb24(frame));
}

// The limit is 268435456 bytes. The sizes go from common ones to the edge, then to products that
// no longer fit in 64 bits.
TEST(FrameBytes, RefusesSizesBeyondTheLimitWithoutOverflow) {
    EXPECT_EQ(frame_bytes({640, 360}), 691200u);
    EXPECT_EQ(frame_bytes({1920, 1080}), 6220800u);
    EXPECT_EQ(frame_bytes({7680, 4320}), 99532800u);
    // kMaxFrameBytes / 3 = 89478485.33 pixels: 5 × 17895697 fits, 2 × 44739243 does not.
    EXPECT_EQ(frame_bytes({5, 17895697}), 268435455u);
    // 2 × 44739243 × 3 = 268435458, two bytes over the limit, while the size above ends one byte
    // under it.
    EXPECT_EQ(frame_bytes({2, 44739243}), std::nullopt);
    EXPECT_EQ(frame_bytes({16384, 16384}), std::nullopt);
    EXPECT_EQ(frame_bytes({100000, 100000}), std::nullopt);
    EXPECT_EQ(frame_bytes({4294967295u, 4294967295u}), std::nullopt);
    // Zero bytes would be below the limit, so this shows that an empty picture is refused for its
    // side, not its size.
    EXPECT_EQ(frame_bytes({0, 16}), std::nullopt);
}

// 16 doubles to 32 and is capped at 30; the two further steps show that the delay then stays
// there.
TEST(NextRetryDelay, DoublesUpToThirtySeconds) {
    std::vector<std::uint64_t> delays{2};
    for (int i = 0; i < 6; ++i) delays.push_back(next_retry_delay(delays.back()));
    EXPECT_EQ(delays, (std::vector<std::uint64_t>{2, 4, 8, 16, 30, 30, 30}));
}

// Feeds each chunk in its own call, so a test can place a chunk border inside a line or between
// "\r" and "\n". With finish set to false, text that no line feed has ended is not emitted.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks, bool finish = true) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
    for (const auto chunk : chunks) splitter.feed(chunk, emit);
    if (finish) splitter.finish(emit);
    return lines;
}

using Lines = std::vector<std::string>;

// Covers empty lines, lines spread over several feeds and carriage returns before the line feed.
// In "c\r" followed by "\nd" the pending return must survive the chunk border without erasing
// "abc".
TEST(LineSplitter, LinesEndAtLineFeeds) {
    EXPECT_EQ(split({"a\nb\n"}), (Lines{"a", "b"}));
    EXPECT_EQ(split({"a\n\nb"}), (Lines{"a", "", "b"}));
    EXPECT_EQ(split({"ab", "c\r", "\nd"}), (Lines{"abc", "d"}));
    EXPECT_EQ(split({"abc\r\n"}), (Lines{"abc"}));
    EXPECT_EQ(split({"abc\r\r\n"}), (Lines{"abc"}));
    EXPECT_EQ(split({""}), Lines{});
    EXPECT_EQ(split({"unterminated"}, false), Lines{});
    EXPECT_EQ(split({"unterminated"}), Lines{"unterminated"});
    // The byte 0xFF is never valid UTF-8 and comes out as U+FFFD, three bytes long.
    EXPECT_EQ(split({"a\xff\n"}), Lines{"a\xEF\xBF\xBD"});
}

TEST(LineSplitter, ACarriageReturnStartsTheLineOver) {
    // The tool's progress line rewrites itself and ends with a line feed only at exit.
    EXPECT_EQ(split({"frame=    1 fps=0.0\rframe=    2 fps=5.0\r", "frame=    3 fps=7.5\n"}),
              Lines{"frame=    3 fps=7.5"});
    // The first character after the return erases the progress text, so the error line starts with
    // its own tag.
    EXPECT_EQ(split({"frame=    9\r[rtsp @ 0x1] Connection refused\n"}), Lines{"[rtsp @ 0x1] Connection refused"});
    // What stood last on the terminal stays: trailing carriage returns are dropped.
    EXPECT_EQ(split({"frame= 1\r"}), Lines{"frame= 1"});
}

// Each update ends in a carriage return, so the first character of the next one clears the buffer
// and it never grows beyond one update.
TEST(LineSplitter, HoursOfProgressNeverMakeALongLine) {
    LineSplitter splitter;
    Lines lines;
    const auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
    // About 25 MB of progress updates, as days of capture would print.
    const std::string update = "frame=123456 fps= 10 q=-0.0 size=N/A time=03:25:45.60 bitrate=N/A speed=   1x    \r";
    for (int i = 0; i < 300000; ++i) splitter.feed(update, emit);
    EXPECT_TRUE(lines.empty());
    splitter.feed("\n", emit);
    ASSERT_EQ(lines.size(), 1u);
    // Only the final return is gone; the spaces before it stay, since the splitter does not trim.
    EXPECT_EQ(lines[0], update.substr(0, update.size() - 1));
}

// Of the 5000 characters the first 1024 are kept and the other 3976 dropped. The line feed still
// ends the line, so "next" arrives whole and not as part of the long one.
TEST(LineSplitter, ALineIsCutAtItsLimit) {
    const std::string long_line(5000, 'x');
    const Lines lines = split({long_line, "\nnext\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(LineSplitter::kMaxLineBytes, 'x'));
    EXPECT_EQ(lines[1], "next");
}

// Builds a stream line like the tool's, with the hexadecimal code ahead of the size, so a digest
// test also passes through the skipping of that piece.
std::string output_line(std::string_view size) {
    return "  Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24(pc, progressive), " + std::string(size) +
           ", q=2-31, 10 fps";
}

// The calls build on each other: the same kind of stream line gives nothing until "Output #0" has
// been seen at the very start of a line, and gives its size from then on.
TEST(StderrDigest, SizeOnlyFromTheOutputSection) {
    StderrDigest digest;
    // The screen grabber's input stream is rawvideo too, at the screen's size.
    EXPECT_EQ(digest.add_line("Input #0, x11grab, from ':1':"), std::nullopt);
    EXPECT_EQ(digest.add_line("  Stream #0:0: Video: rawvideo (BGR[0] / 0x524742), bgr0, 1280x720, 10 fps"),
              std::nullopt);
    EXPECT_EQ(digest.add_line(" Output #0, rawvideo, to 'pipe:':"), std::nullopt);  // not at the start
    // Still nothing, because the indented heading above did not open the section.
    EXPECT_EQ(digest.add_line(output_line("999x999")), std::nullopt);
    EXPECT_EQ(digest.add_line("Output #0, rawvideo, to 'pipe:':"), std::nullopt);
    EXPECT_EQ(digest.add_line(output_line("640x360")), (FrameSize{640, 360}));
    // Inside the section, but without "Video: rawvideo" the line is not searched for a size.
    EXPECT_EQ(digest.add_line("  Stream #0:1: Audio: pcm 48000x2"), std::nullopt);
    // The section stays open after a find, so a later size is reported as well.
    EXPECT_EQ(digest.add_line(output_line("320x180")), (FrameSize{320, 180}));
}

// Without "Output #0" the section stays closed, so even a well-formed stream line gives no size.
TEST(StderrDigest, OutputOfAnotherNumberDoesNotOpenTheSection) {
    StderrDigest digest;
    EXPECT_EQ(digest.add_line("Output #1, rawvideo, to 'pipe:':"), std::nullopt);
    EXPECT_EQ(digest.add_line(output_line("640x360")), std::nullopt);
}

TEST(StderrDigest, KeepsTheTwelveNewestLinesEmptyOnesToo) {
    StderrDigest digest;
    for (int i = 1; i <= 14; ++i) (void)digest.add_line(i == 14 ? "" : "line " + std::to_string(i));
    ASSERT_EQ(digest.lines().size(), 12u);
    EXPECT_EQ(digest.lines().front(), "line 3");
    EXPECT_EQ(digest.lines()[10], "line 13");
    EXPECT_EQ(digest.lines().back(), "");
}

}  // namespace
}  // namespace vistrel::capture
