#pragma once

// The video tool's argument list for one capture attempt. Every list asks for the same output (raw
// RGB24 frames on standard output at the requested rate, optionally scaled, no audio or subtitles,
// informational messages on standard error); the input part depends on the source kind:
//
//   camera        -f v4l2 -i /dev/videoN
//   stream        [-rtsp_transport tcp] [-rw_timeout 15000000] -probesize 500000 -analyzeduration 1000000
//                 -fflags nobuffer -flags low_delay -i URL
//   whole screen  -f x11grab -framerate N -i $DISPLAY
//   one monitor   -f x11grab -framerate N -grab_x X -grab_y Y -video_size WxH -i $DISPLAY
//   one window    -f x11grab -framerate N -window_id XID -i $DISPLAY
//   file          [-re] -i PATH
//
// Items go to the tool as an argv array, unchanged: names, titles, URLs and paths are never
// escaped or split. The desktop-dependent parts (display, monitor geometry, window id, camera node)
// are looked up afresh for every attempt, so a restart follows the current layout.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"
#include "devices/device_list.hpp"
#include "source/capture.hpp"

namespace vistrel::capture {

// What one attempt's argument list needs to know of the desktop, looked up just before the attempt.
struct CaptureTarget {
    // The X display for screen and window sources ($DISPLAY; never empty for them).
    std::string display;
    // The chosen monitor when the source names one that exists; none captures the whole screen.
    std::optional<MonitorDevice> monitor;
    // The X window id for a window source.
    std::optional<std::uint32_t> window;
    // The device node for a camera ("/dev/video0").
    std::string camera;
    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// The rate asked of the tool: fps when it is above 0, else 10 (also when it is not a number).
[[nodiscard]] float capture_rate(float fps);
// The rate as the filter writes it: the shortest decimal that reads back as the same 32-bit float,
// without exponent, without a fraction when whole (10 → "10", 12.5 → "12.5").
[[nodiscard]] std::string rate_text(float rate);
// The screen grabber's whole frame rate: at least 1, rounded half away from zero (12.5 → 13).
[[nodiscard]] std::uint32_t whole_rate(float rate);
// "fps=<rate>" plus ",scale=<width>:-2:flags=bilinear" when width is not 0.
[[nodiscard]] std::string capture_filter(float fps, std::uint32_t width);

// The monitor that index `index` of the current monitor list names, or none beyond the list.
[[nodiscard]] std::optional<MonitorDevice> pick_monitor(const std::vector<MonitorDevice>& monitors,
                                                        std::optional<std::uint64_t> index);

// The camera node for a webcam source's device: a path is used as given; a name is the first camera
// of the list with that name. None when no camera has that name.
[[nodiscard]] std::optional<std::string> camera_node(std::string_view device, const std::vector<CameraDevice>& cameras);

// The argument list (without the program name). Pure: cannot fail.
[[nodiscard]] std::vector<std::string> build_capture_args(const CaptureRequest& request, const CaptureTarget& target);

// Looks up what build_capture_args needs for this request now: $DISPLAY, the monitor list, the window
// with the source's title, the camera list. Fails with the message the attempt ends with:
// "can't find window '{title}'", "could not find video device '{device}'", or "cannot connect to
// the X display ..." — for every screen source when DISPLAY is unset or empty (the first two are
// final, the last is retried).
[[nodiscard]] std::expected<CaptureTarget, std::string> resolve_capture_target(
    const CaptureRequest& request, const platform::EnvLookup& env = platform::process_env());

}  // namespace vistrel::capture
