/*
 * Drives the device rules with hand-built input, so no camera or X display is needed. Small
 * helpers build the probes, capabilities and monitors; each table row pairs such an input with the
 * exact result, and a loop feeds it to one rule. SCOPED_TRACE adds the row's label to a failure,
 * since the assertion line is the same for the whole table. The camera listing is the exception:
 * it runs against real files in a scratch folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/devices.hpp"
#include "support/scratch_dir.hpp"

namespace vistrel::devices {
namespace {

using testing::ScratchDir;

// The upper limit is 2^32 - 1: "video4294967295" still parses, while one more must give none and
// not wrap round to 0. "video01" is refused so that no two names stand for the same number.
TEST(VideoNodeNumber, AcceptsOnlyVideoFollowedByADecimalNumber) {
    struct Case {
        const char* name;
        // A row's {} is an empty optional, meaning the name must be refused.
        std::optional<std::uint32_t> number;
    };
    const std::vector<Case> cases{
        {"video0", 0u},        {"video7", 7u},     {"video10", 10u},    {"video4294967295", 4294967295u},
        {"video4294967296", {}},  // beyond 32 bits
        {"video", {}},         {"video01", {}},    {"video-1", {}},     {"video+1", {}},
        {"video1a", {}},       {"vbi0", {}},       {"media0", {}},      {"Video0", {}},
        {"xvideo0", {}},       {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Optionals are compared whole, so "video0" must give a present 0, which differs from
        // none.
        EXPECT_EQ(video_node_number(c.name), c.number);
    }
}

// Pads the card to 32 bytes with NULs, the form in which the driver's fixed-size field arrives. An
// 8-byte "Cam\0junk" thus becomes 8 bytes plus 24 NULs, and the rule has to stop at the first one.
// A longer card would be cut to 32.
VideoCaps caps(std::string card, std::uint32_t capabilities, std::uint32_t device_caps = 0) {
    card.resize(32, '\0');
    return VideoCaps{std::move(card), capabilities, device_caps};
}

// The flag kCapDeviceCaps decides which mask counts. For the metadata node, capabilities are
// 0x80800001, which includes the capture bit 0x1, but the flag is set, so device_caps 0x00800000
// is what counts; it has no capture bit and the node is left out. Without the flag, a device_caps
// of 0 must not hide a camera.
TEST(CameraFromCaps, KeepsCaptureNodesWithACardName) {
    constexpr std::uint32_t kMeta = 0x00800000;       // V4L2_CAP_META_CAPTURE
    constexpr std::uint32_t kOutput = 0x00000002;     // V4L2_CAP_VIDEO_OUTPUT
    constexpr std::uint32_t kStreaming = 0x04000000;  // V4L2_CAP_STREAMING
    struct Case {
        const char* what;
        VideoCaps caps;
        std::optional<CameraDevice> camera;
    };
    const std::vector<Case> cases{
        {"capture node of a UVC camera", caps("Integrated Camera: Integrated C", kCapDeviceCaps | kCapVideoCapture | kMeta,
                                              kCapVideoCapture | kStreaming),
         CameraDevice{"Integrated Camera: Integrated C", "/dev/video0"}},
        // The same camera's second node reports the driver's capabilities, but the node itself
        // only delivers metadata.
        {"metadata node", caps("Integrated Camera: Integrated C", kCapDeviceCaps | kCapVideoCapture | kMeta, kMeta), {}},
        {"multi-planar capture", caps("rkisp", kCapDeviceCaps | kCapVideoCaptureMplane, kCapVideoCaptureMplane),
         CameraDevice{"rkisp", "/dev/video0"}},
        {"old driver without device caps", caps("bttv", kCapVideoCapture), CameraDevice{"bttv", "/dev/video0"}},
        {"output only (loopback sink)", caps("Dummy", kCapDeviceCaps | kOutput, kOutput), {}},
        {"device caps ignored without the flag", caps("cam", kCapVideoCapture, 0), CameraDevice{"cam", "/dev/video0"}},
        {"empty card name", caps("", kCapVideoCapture), {}},
        {"blank card name", caps("   ", kCapVideoCapture), {}},
        {"card name trimmed", caps(" USB Cam  ", kCapVideoCapture), CameraDevice{"USB Cam", "/dev/video0"}},
        {"card name cut at the first NUL", caps(std::string("Cam\0junk", 8), kCapVideoCapture),
         CameraDevice{"Cam", "/dev/video0"}},
        {"full 32 bytes without NUL", VideoCaps{std::string(32, 'A'), kCapVideoCapture, 0},
         CameraDevice{std::string(32, 'A'), "/dev/video0"}},
        {"invalid UTF-8 replaced", caps("Cam\xff", kCapVideoCapture), CameraDevice{"Cam\xEF\xBF\xBD", "/dev/video0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path goes in for each row and must come back unchanged in the camera's second
        // field.
        EXPECT_EQ(camera_from_caps("/dev/video0", c.caps), c.camera);
    }
}

TEST(ListCameras, SkipsNodesThatAreNotDevicesAndNeverFails) {
    ScratchDir dir;
    // Names that look like nodes but are plain files: VIDIOC_QUERYCAP fails on them.
    testing::write_file(dir / "video0", "not a device");
    testing::write_file(dir / "video1", "");
    // A directory can carry a valid node name too, so the name alone cannot keep it out.
    std::filesystem::create_directory(dir / "video2");
    testing::write_file(dir / "media0", "");
    EXPECT_TRUE(list_cameras_in(dir.path()).empty());
    // A folder that does not exist must give an empty list; an exception from the directory walk
    // would fail the test.
    EXPECT_TRUE(list_cameras_in(dir / "missing").empty());
}

// The index 99 is no valid position in these short tables, so the index check below passes only if
// order_monitors overwrites it.
MonitorDevice monitor(std::string name, std::int32_t x, std::int32_t y, bool primary, std::uint32_t w = 1920,
                      std::uint32_t h = 1080) {
    return MonitorDevice{99, std::move(name), x, y, w, h, primary};
}

// Reduces a list to its names, which is enough to compare order; geometry and the primary flag are
// not checked through it.
std::vector<std::string> names(const std::vector<MonitorDevice>& monitors) {
    std::vector<std::string> out;
    for (const auto& m : monitors) out.push_back(m.name);
    return out;
}

// The keys apply in turn: HDMI-1 at x = -1920 lies left of DP-1 at 0, yet DP-1 comes first because
// primary outranks position. Rows with equal keys need a stable sort, as a plain one may swap
// them.
TEST(OrderMonitors, PrimaryFirstThenByLeftEdgeThenByTopEdge) {
    struct Case {
        const char* what;
        std::vector<MonitorDevice> in;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases{
        {"none", {}, {}},
        {"one", {monitor("DP-1", 0, 0, true)}, {"DP-1"}},
        {"secondary left of the primary",
         {monitor("HDMI-1", -1920, 0, false), monitor("DP-1", 0, 0, true)},
         {"DP-1", "HDMI-1"}},
        {"non-primary ones by x",
         {monitor("C", 3840, 0, false), monitor("A", 0, 0, true), monitor("B", 1920, 0, false)},
         {"A", "B", "C"}},
        {"same x ordered by y", {monitor("low", 1920, 1080, false), monitor("P", 0, 0, true), monitor("high", 1920, 0, false)},
         {"P", "high", "low"}},
        {"no primary at all", {monitor("right", 1920, 0, false), monitor("left", 0, 0, false)}, {"left", "right"}},
        {"equal keys keep their order (stable)",
         {monitor("first", 0, 0, false), monitor("second", 0, 0, false)},
         {"first", "second"}},
        {"primary not at the origin", {monitor("origin", 0, 0, false), monitor("P", 2560, 0, true)}, {"P", "origin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ordered = order_monitors(c.in);
        EXPECT_EQ(names(ordered), c.order);
        // Indexes must follow the sorted order, not the input order, since a screen source stores
        // them.
        for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i].index, i);
    }
}

// These two only tag the bytes with an encoding and check nothing, so a row can hold broken UTF-8
// such as "a\xC3".
TitleProperty utf8(std::string bytes) { return {std::move(bytes), TitleEncoding::Utf8}; }
TitleProperty latin1(std::string bytes) { return {std::move(bytes), TitleEncoding::Latin1}; }

// An absent property ({}) and a present but empty one (utf8("")) both fall back to WM_NAME. In
// Latin-1, 0xE9 becomes two UTF-8 bytes: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) =
// 0xA9. A lone lead byte 0xC3 becomes U+FFFD, the bytes EF BF BD.
TEST(WindowTitle, PrefersNetWmNameAndDecodesEachEncoding) {
    struct Case {
        const char* what;
        WindowProbe probe;
        std::string title;
    };
    const std::vector<Case> cases{
        {"EWMH name", {1, true, utf8("Editor — notes.txt"), {}}, "Editor — notes.txt"},
        {"EWMH name wins over WM_NAME", {1, true, utf8("new"), latin1("old")}, "new"},
        {"empty EWMH name falls back", {1, true, utf8(""), latin1("legacy")}, "legacy"},
        {"WM_NAME as Latin-1", {1, true, {}, latin1("caf\xE9")}, "caf\xC3\xA9"},
        {"WM_NAME as UTF-8", {1, true, {}, utf8("caf\xC3\xA9")}, "caf\xC3\xA9"},
        {"compound text read as UTF-8, foreign bytes replaced",
         {1, true, {}, TitleProperty{"ab\x1b%G", TitleEncoding::Other}},
         "ab\x1b%G"},
        {"invalid UTF-8 replaced", {1, true, utf8("a\xC3"), {}}, "a\xEF\xBF\xBD"},
        {"trailing NULs dropped", {1, true, utf8(std::string("term\0\0", 6)), {}}, "term"},
        {"nothing", {1, true, {}, {}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(window_title(c.probe), c.title);
    }
}

TEST(TitledWindows, KeepsViewableWindowsWithATitleInOrder) {
    // Window 2 is dropped for not being viewable despite its title, 3 for having no property and 4
    // for having two empty ones; 5 gets its title from WM_NAME.
    const std::vector<WindowProbe> probes{
        {1, true, utf8("one"), {}},
        {2, false, utf8("unmapped"), {}},
        {3, true, {}, {}},
        {4, true, utf8(""), latin1("")},
        {5, true, {}, latin1("five")},
        {6, true, utf8("one"), {}},
    };
    // Windows 1 and 6 share a title and both stay: this step must keep duplicates, because a
    // lookup needs the ids.
    const std::vector<WindowEntry> expected{{1, "one"}, {5, "five"}, {6, "one"}};
    EXPECT_EQ(titled_windows(probes), expected);
}

// Bytes compare as unsigned: 'Z' is 0x5A, 'a' 0x61, then 0xC3 and 0xE4. Comparing them as signed
// chars would put the non-ASCII titles first.
TEST(TidyWindowTitles, SortsByUtf8BytesAndRemovesDuplicatesAndEmptyTitles) {
    struct Case {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"upper-case Z before lower-case a, both before non-ASCII",
         {"\xC3\x84pfel", "apple", "Zebra"},
         {"Zebra", "apple", "\xC3\x84pfel"}},
        {"duplicates once", {"b", "a", "b", "a"}, {"a", "b"}},
        {"prefix first", {"Terminal - x", "Terminal"}, {"Terminal", "Terminal - x"}},
        {"empty titles dropped", {"", "x", ""}, {"x"}},
        {"CJK after Latin-1 supplement", {"\xE4\xB8\xAD", "\xC3\xA9"}, {"\xC3\xA9", "\xE4\xB8\xAD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tidy_window_titles(c.in), c.out);
    }
}

// Windows 10 and 12 share the title "Video" and the earlier one wins. Case and the trailing space
// count, so 11 and 13 are separate matches.
TEST(FirstWindowTitled, ExactMatchFirstInOrder) {
    const std::vector<WindowEntry> windows{{10, "Video"}, {11, "video"}, {12, "Video"}, {13, "Video "}};
    EXPECT_EQ(first_window_titled(windows, "Video"), 10u);
    EXPECT_EQ(first_window_titled(windows, "video"), 11u);
    EXPECT_EQ(first_window_titled(windows, "Video "), 13u);
    // A prefix is not a match.
    EXPECT_EQ(first_window_titled(windows, "Vid"), std::nullopt);
    EXPECT_EQ(first_window_titled({}, "Video"), std::nullopt);
}

}  // namespace
}  // namespace vistrel::devices
