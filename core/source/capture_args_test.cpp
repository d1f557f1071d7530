/*
 * Pins down how a capture request becomes the video tool's argument list, and how the desktop
 * lookup that comes before it behaves when no X display is available. Requests and targets are
 * built by hand, so the list builder runs without a camera, a window or the tool itself. Whole
 * lists are mostly compared as one line of text against a shared head and tail, which fixes the
 * order of the items as well as their presence. The rate, monitor and camera helpers are also
 * called directly with edge values, and the lookup reads its environment from a map instead of the
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "source/capture_args.hpp"

namespace vistrel::capture {
namespace {

using Args = std::vector<std::string>;

// The list as one line, items with a space in brackets, for readable failures.
std::string joined(const Args& args) {
    // An empty item is printed as [] because it would otherwise vanish into the separating spaces;
    // the "no display" row below depends on that.
    std::ostringstream out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out << ' ';
        if (args[i].find(' ') != std::string::npos || args[i].empty()) {
            out << '[' << args[i] << ']';
        } else {
            out << args[i];
        }
    }
    return out.str();
}

// The default rate and width are the ones spelled out in kTail640, so a test that passes other
// values cannot compare against that tail.
CaptureRequest request(SourceKind kind, float fps = 10.0F, std::uint32_t width = 640) {
    return CaptureRequest{std::move(kind), "/usr/bin/ffmpeg", fps, width};
}

// Repeats the builder's fixed items word for word, so changing an option there means changing it
// here as well.
const std::string kHead = "-hide_banner -nostdin -loglevel info";
const std::string kTail640 = "-an -sn -vf fps=10,scale=640:-2:flags=bilinear -f rawvideo -pix_fmt rgb24 -";

TEST(BuildCaptureArgs, InputPieceOfEveryKind) {
    CaptureTarget desktop;
    desktop.display = ":1";
    CaptureTarget monitor = desktop;
    monitor.monitor = MonitorDevice{1, "HDMI-1", 1920, 0, 1280, 1024, false};
    CaptureTarget window = desktop;
    // The id is written in decimal: 0x400001 is 4 * 1048576 + 1, hence the 4194305 in the expected
    // lists.
    window.window = 0x400001;
    CaptureTarget window_and_monitor = monitor;
    // The lookup fills in either a window or a monitor, not both. Setting both here exercises the
    // builder's own order, which tests the window first and then leaves out the monitor geometry.
    window_and_monitor.window = 0x400001;
    CaptureTarget camera;
    camera.camera = "/dev/video2";

    struct Case {
        const char* what;
        CaptureRequest request;
        CaptureTarget target;
        std::string input;
    };
    const std::vector<Case> cases{
        {"camera", request(SourceKind::Webcam{"Cam A"}), camera, "-f v4l2 -i /dev/video2"},
        {"rtsp stream", request(SourceKind::Stream{"rtsp://cam.local/live"}), {},
         "-rtsp_transport tcp -rw_timeout 15000000 -probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i rtsp://cam.local/live"},
        {"http stream", request(SourceKind::Stream{"http://cam.local/mjpg"}), {},
         "-rw_timeout 15000000 -probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i http://cam.local/mjpg"},
        {"https stream", request(SourceKind::Stream{"https://cam.local/hls.m3u8"}), {},
         "-rw_timeout 15000000 -probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i https://cam.local/hls.m3u8"},
        {"scheme in upper case: no transport, no timeout", request(SourceKind::Stream{"RTSP://cam.local/live"}), {},
         "-probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i RTSP://cam.local/live"},
        {"other scheme", request(SourceKind::Stream{"udp://239.0.0.1:1234"}), {},
         "-probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i udp://239.0.0.1:1234"},
        {"shorter than 7 characters: no checks", request(SourceKind::Stream{"rtsp:/"}), {},
         "-probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i rtsp:/"},
        {"exactly the scheme", request(SourceKind::Stream{"http://"}), {},
         "-rw_timeout 15000000 -probesize 500000 -analyzeduration 1000000 -fflags nobuffer -flags low_delay -i http://"},
        {"whole screen", request(SourceKind::Screen{}), desktop, "-f x11grab -framerate 10 -i :1"},
        {"one monitor", request(SourceKind::Screen{1, {}}), monitor,
         "-f x11grab -framerate 10 -grab_x 1920 -grab_y 0 -video_size 1280x1024 -i :1"},
        {"one window", request(SourceKind::Screen{{}, "Editor"}), window, "-f x11grab -framerate 10 -window_id 4194305 -i :1"},
        {"window wins over monitor", request(SourceKind::Screen{1, "Editor"}), window_and_monitor,
         "-f x11grab -framerate 10 -window_id 4194305 -i :1"},
        {"no display", request(SourceKind::Screen{}), {}, "-f x11grab -framerate 10 -i []"},
        {"realtime file", request(SourceKind::File{"/videos/front door.mkv", true}), {}, "-re -i [/videos/front door.mkv]"},
        {"file as fast as it decodes", request(SourceKind::File{"/videos/a.mkv", false}), {}, "-i /videos/a.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joined(build_capture_args(c.request, c.target)), kHead + " " + c.input + " " + kTail640);
    }
}

TEST(BuildCaptureArgs, ItemsAreNeverSplitOrEscaped) {
    const std::string url = "rtsp://user:p a$s\"w'd@cam/live stream;rm -rf ~";
    const Args args = build_capture_args(request(SourceKind::Stream{url}), {});
    const auto input = std::find(args.begin(), args.end(), "-i");
    // Stops the test before the iterator is advanced past the end; once "-i" is found, the output
    // options guarantee a following item.
    ASSERT_NE(input, args.end());
    EXPECT_EQ(*(input + 1), url);

    CaptureTarget window;
    window.display = ":1";
    window.window = 7;
    // The title looks like a switch but never reaches the list, since the window branch writes
    // only the id from the target.
    EXPECT_EQ(joined(build_capture_args(request(SourceKind::Screen{{}, "-y"}), window)),
              kHead + " -f x11grab -framerate 10 -window_id 7 -i :1 " + kTail640);
}

TEST(BuildCaptureArgs, NeverTheOverwriteSwitch) {
    // "-y" would make the tool overwrite files; monitor offsets use -grab_x/-grab_y.
    CaptureTarget monitor;
    monitor.display = ":0";
    monitor.monitor = MonitorDevice{0, "DP-1", 0, 1080, 1920, 1080, true};
    const Args args = build_capture_args(request(SourceKind::Screen{0, {}}), monitor);
    // Counts whole items, so "-grab_y" does not match "-y".
    EXPECT_EQ(std::count(args.begin(), args.end(), "-y"), 0);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-x"), 0);
    EXPECT_EQ(joined(args), kHead + " -f x11grab -framerate 10 -grab_x 0 -grab_y 1080 -video_size 1920x1080 -i :0 " + kTail640);
}

TEST(BuildCaptureArgs, RateAndWidthInFilterAndScreenRate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float fps;
        std::uint32_t width;
        const char* filter;
        const char* framerate;
    };
    // One rate takes two forms: the filter keeps the fraction while the screen grabber gets a
    // whole number, so 12.5 gives "fps=12.5" and "13". Zero, negative and NaN all fail the "above
    // 0" comparison and become 10 in both places. 0.3 is first raised to 1 for the grabber, and
    // 2.5 gives 3 because halves round away from zero, not to the even neighbour.
    const std::vector<Case> cases{
        {10.0F, 640, "fps=10,scale=640:-2:flags=bilinear", "10"},
        {12.5F, 960, "fps=12.5,scale=960:-2:flags=bilinear", "13"},
        {15.0F, 0, "fps=15", "15"},
        {0.0F, 0, "fps=10", "10"},
        {-3.0F, 0, "fps=10", "10"},
        {nan, 0, "fps=10", "10"},
        {0.3F, 0, "fps=0.3", "1"},
        {0.4F, 0, "fps=0.4", "1"},
        {1.5F, 0, "fps=1.5", "2"},
        {2.5F, 0, "fps=2.5", "3"},
        {29.97F, 1920, "fps=29.97,scale=1920:-2:flags=bilinear", "30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        CaptureTarget desktop;
        desktop.display = ":0";
        // A screen source is used because it is the only kind that writes "-framerate".
        const Args args = build_capture_args(request(SourceKind::Screen{}, c.fps, c.width), desktop);
        const auto vf = std::find(args.begin(), args.end(), "-vf");
        ASSERT_NE(vf, args.end());
        EXPECT_EQ(*(vf + 1), c.filter);
        const auto rate = std::find(args.begin(), args.end(), "-framerate");
        ASSERT_NE(rate, args.end());
        EXPECT_EQ(*(rate + 1), c.framerate);
    }
}

TEST(RateText, ShortestDecimalWithoutExponent) {
    EXPECT_EQ(rate_text(10.0F), "10");
    EXPECT_EQ(rate_text(12.5F), "12.5");
    EXPECT_EQ(rate_text(0.3F), "0.3");
    // Eight digits are enough to read back the same 32-bit float, so no further digits of the
    // stored value appear.
    EXPECT_EQ(rate_text(1.0F / 3.0F), "0.33333334");
    EXPECT_EQ(rate_text(1e-7F), "0.0000001");
    EXPECT_EQ(rate_text(1e10F), "10000000000");
}

TEST(WholeRate, AtLeastOneRoundedHalfAwayFromZero) {
    EXPECT_EQ(whole_rate(0.4F), 1u);
    EXPECT_EQ(whole_rate(1.49F), 1u);
    EXPECT_EQ(whole_rate(12.5F), 13u);
    EXPECT_EQ(whole_rate(15.0F), 15u);
    // Converting a double beyond the 32-bit range to an integer is undefined in C++, so such
    // rates, infinity included, must be capped before the cast.
    EXPECT_EQ(whole_rate(1e30F), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(whole_rate(std::numeric_limits<float>::infinity()), std::numeric_limits<std::uint32_t>::max());
}

TEST(PickMonitor, AnIndexBeyondTheListCapturesTheWholeScreen) {
    const std::vector<MonitorDevice> monitors{{0, "A", 0, 0, 1920, 1080, true}, {1, "B", 1920, 0, 1280, 1024, false}};
    EXPECT_EQ(pick_monitor(monitors, std::nullopt), std::nullopt);
    EXPECT_EQ(pick_monitor(monitors, 0)->name, "A");
    EXPECT_EQ(pick_monitor(monitors, 1)->name, "B");
    EXPECT_EQ(pick_monitor(monitors, 2), std::nullopt);
    // The index is compared in its full 64 bits, so the largest value does not wrap round to a
    // valid entry.
    EXPECT_EQ(pick_monitor(monitors, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
    EXPECT_EQ(pick_monitor({}, 0), std::nullopt);
}

TEST(CameraNode, APathAsGivenANameByTheList) {
    // Holds a duplicate name, where the first entry wins, and a camera without a node, which is
    // passed over and so ends like a missing one.
    const std::vector<CameraDevice> cameras{
        {"USB Cam", "/dev/video0"}, {"Integrated", "/dev/video2"}, {"USB Cam", "/dev/video4"}, {"No Node", {}}};
    EXPECT_EQ(camera_node("/dev/video9", cameras), "/dev/video9");
    EXPECT_EQ(camera_node("USB Cam", cameras), "/dev/video0");
    EXPECT_EQ(camera_node("Integrated", cameras), "/dev/video2");
    // Names must match exactly, including case.
    EXPECT_EQ(camera_node("usb cam", cameras), std::nullopt);
    EXPECT_EQ(camera_node("No Node", cameras), std::nullopt);
    EXPECT_EQ(camera_node("Missing", cameras), std::nullopt);
}

// The returned function owns the map, so it stays valid after this call. An absent name gives
// nothing and a present but empty one gives "", which lets the tests tell unset from empty.
platform::EnvLookup env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ResolveCaptureTarget, WithoutTheDesktop) {
    // Streams and files need nothing of the desktop.
    EXPECT_EQ(resolve_capture_target(request(SourceKind::File{"/a.mkv", true}), env({})).value(), CaptureTarget{});
    EXPECT_EQ(resolve_capture_target(request(SourceKind::Stream{"rtsp://x/y"}), env({})).value(), CaptureTarget{});

    // A device node is taken as it is; a name no camera has ends the attempt.
    EXPECT_EQ(resolve_capture_target(request(SourceKind::Webcam{"/dev/video3"}), env({}))->camera, "/dev/video3");
    // A name without a slash makes the lookup read the machine's real camera list, so the result
    // rests on no attached camera having this name.
    auto missing = resolve_capture_target(request(SourceKind::Webcam{"Cam That Is Not Here"}), env({}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "could not find video device 'Cam That Is Not Here'");

    // No display (unset or empty): every screen source ends its attempt with the same clear message,
    // never with the tool's ": Input/output error" for an empty display name.
    const std::vector<std::pair<const char*, SourceKind>> screens{
        {"whole screen", SourceKind::Screen{{}, {}}},
        {"monitor", SourceKind::Screen{0, {}}},
        {"empty title", SourceKind::Screen{1, ""}},
        {"window", SourceKind::Screen{{}, "Editor"}},
    };
    // The display is checked before the window search and the monitor list, so even the window and
    // monitor rows finish without contacting an X server.
    for (const auto& [what, kind] : screens) {
        SCOPED_TRACE(what);
        for (const auto& vars : {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"DISPLAY", ""}}}) {
            auto target = resolve_capture_target(request(kind), env(vars));
            ASSERT_FALSE(target.has_value());
            EXPECT_EQ(target.error(), "cannot connect to the X display: DISPLAY is not set");
        }
    }
}

}  // namespace
}  // namespace vistrel::capture
