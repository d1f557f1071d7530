#include "source/capture_args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "devices/devices.hpp"
#include "json/tagged_union.hpp"

namespace vistrel::capture {

float capture_rate(float fps) { return fps > 0.0F ? fps : 10.0F; }

std::string rate_text(float rate) {
    // Fixed notation with the shortest digits that read back as the same float: 10 → "10",
    // 0.3 → "0.3", 1e-7 → "0.0000001".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
    if (ec != std::errc{}) return "10";
    return std::string(buffer, end);
}

std::uint32_t whole_rate(float rate) {
    const double rounded = std::round(std::max(static_cast<double>(rate), 1.0));
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    return rounded >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rounded);
}

std::string capture_filter(float fps, std::uint32_t width) {
    std::string filter = "fps=" + rate_text(capture_rate(fps));
    if (width != 0) filter += ",scale=" + std::to_string(width) + ":-2:flags=bilinear";
    return filter;
}

std::optional<MonitorDevice> pick_monitor(const std::vector<MonitorDevice>& monitors,
                                          std::optional<std::uint64_t> index) {
    if (!index || *index >= monitors.size()) return std::nullopt;
    return monitors[*index];
}

std::optional<std::string> camera_node(std::string_view device, const std::vector<CameraDevice>& cameras) {
    if (device.find('/') != std::string_view::npos) return std::string(device);
    for (const auto& camera : cameras) {
        if (camera.name == device && camera.alt) return *camera.alt;
    }
    return std::nullopt;
}

std::vector<std::string> build_capture_args(const CaptureRequest& request, const CaptureTarget& target) {
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "info"};
    const auto add = [&](std::initializer_list<std::string> items) { args.insert(args.end(), items); };

    std::visit(json::Overloaded{
                   [&](const SourceKind::Webcam&) { add({"-f", "v4l2", "-i", target.camera}); },
                   [&](const SourceKind::Stream& kind) {
                       const std::string_view url = kind.url;
                       if (url.size() >= 7) {
                           if (url.starts_with("rtsp://")) {
                               add({"-rtsp_transport", "tcp", "-rw_timeout", "15000000"});
                           } else if (url.starts_with("http://") || url.starts_with("https://")) {
                               add({"-rw_timeout", "15000000"});
                           }
                       }
                       // The tool's default probe reads up to 5 s of a live stream before the first
                       // frame, on every (re)connection; a second is enough to learn a video stream.
                       add({"-probesize", "500000", "-analyzeduration", "1000000"});
                       add({"-fflags", "nobuffer", "-flags", "low_delay", "-i", kind.url});
                   },
                   [&](const SourceKind::Screen&) {
                       add({"-f", "x11grab", "-framerate", std::to_string(whole_rate(capture_rate(request.fps)))});
                       if (target.window) {
                           add({"-window_id", std::to_string(*target.window)});
                       } else if (target.monitor) {
                           const MonitorDevice& m = *target.monitor;
                           // -grab_x/-grab_y, never -x/-y: "-y" is also the tool's overwrite switch.
                           add({"-grab_x", std::to_string(m.x), "-grab_y", std::to_string(m.y), "-video_size",
                                std::to_string(m.width) + "x" + std::to_string(m.height)});
                       }
                       add({"-i", target.display});
                   },
                   [&](const SourceKind::File& kind) {
                       if (kind.realtime) add({"-re"});
                       add({"-i", kind.path});
                   },
               },
        request.kind.value);

    add({"-an", "-sn", "-vf", capture_filter(request.fps, request.width), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return args;
}

std::expected<CaptureTarget, std::string> resolve_capture_target(const CaptureRequest& request,
                                                                 const platform::EnvLookup& env) {
    using Resolved = std::expected<CaptureTarget, std::string>;
    // One branch per kind: a new kind does not compile until it says what it needs found first.
    return std::visit(
        json::Overloaded{
            [](const SourceKind::Webcam& webcam) -> Resolved {
                // A device node is used as given; only a name needs the camera list.
                auto node = webcam.device.find('/') != std::string::npos ? std::optional<std::string>(webcam.device)
                                                                         : camera_node(webcam.device, list_cameras());
                if (!node) return std::unexpected("could not find video device '" + webcam.device + "'");
                CaptureTarget target;
                target.camera = std::move(*node);
                return target;
            },
            // The tool opens the address itself.
            [](const SourceKind::Stream&) -> Resolved { return CaptureTarget{}; },
            [&env](const SourceKind::Screen& screen) -> Resolved {
                CaptureTarget target;
                target.display = env("DISPLAY").value_or("");
                // Without a display the tool would only say ": Input/output error", attempt after attempt.
                if (target.display.empty()) {
                    return std::unexpected(std::string("cannot connect to the X display: DISPLAY is not set"));
                }
                const bool window = screen.window && !screen.window->empty();
                if (window) {
                    auto found = devices::find_window(target.display, *screen.window);
                    if (!found) return std::unexpected(found.error());
                    if (!*found) return std::unexpected("can't find window '" + *screen.window + "'");
                    target.window = **found;
                } else if (screen.monitor) {
                    // Without the monitor list the whole screen is captured, as for an index beyond it.
                    auto monitors = devices::read_monitors(target.display).value_or(std::vector<MonitorDevice>{});
                    target.monitor = pick_monitor(monitors, screen.monitor);
                }
                return target;
            },
            // The tool opens the file itself.
            [](const SourceKind::File&) -> Resolved { return CaptureTarget{}; },
        },
        request.kind.value);
}

}  // namespace vistrel::capture
