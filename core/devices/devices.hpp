#pragma once

// What a user can capture: cameras, monitors and windows. Each list is a thin adapter over the
// system (V4L2 device nodes, XRandR monitors, EWMH client windows through XCB) plus pure rules
// (decoding, filtering, ordering) declared below and tested from tables.
//
// None of the lists fails: what cannot be read is left out, and without an X display the monitor
// and window lists are empty. XCB is used rather than Xlib because Xlib's default error handler ends
// the process when a window vanishes while we look at it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_list.hpp"

namespace vistrel {

// The video capture devices, ordered by node number: name = the driver's card name, alt = the
// device node ("/dev/video0"). Metadata and output nodes are left out. Two cameras of the same model
// both appear.
[[nodiscard]] std::vector<CameraDevice> list_cameras();

// The monitors of the X display ($DISPLAY): primary first, then by left edge, then by top edge;
// index = position in this list (the index a screen source stores).
[[nodiscard]] std::vector<MonitorDevice> list_monitors();

// The titles of the desktop's top-level windows (the window manager's client list, or the mapped
// children of the root window without one), sorted by their UTF-8 bytes, without duplicates and
// without empty titles.
[[nodiscard]] std::vector<std::string> list_windows();

namespace devices {

// ---- Adapters with their seams (a device folder, a display name; "" means $DISPLAY).

[[nodiscard]] std::vector<CameraDevice> list_cameras_in(const std::filesystem::path& dev_dir);

// A top-level window and its decoded title.
struct WindowEntry {
    std::uint32_t id = 0;
    std::string title;
    friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

// Fail only when the display cannot be opened ("cannot connect to the X display :1").
[[nodiscard]] std::expected<std::vector<MonitorDevice>, std::string> read_monitors(const std::string& display);
[[nodiscard]] std::expected<std::vector<WindowEntry>, std::string> read_windows(const std::string& display);

// The first window whose title is exactly `title`, or none.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> find_window(const std::string& display,
                                                                                   std::string_view title);

// ---- Cameras.

// N for a device node name "videoN" (decimal, no sign, no leading zeros beyond "0"), else none.
[[nodiscard]] std::optional<std::uint32_t> video_node_number(std::string_view name);

// What VIDIOC_QUERYCAP answered for one node.
struct VideoCaps {
    std::string card;  // the raw card bytes (up to 32, NUL-padded)
    std::uint32_t capabilities = 0;
    std::uint32_t device_caps = 0;
};

// V4L2 capability bits the rules look at.
inline constexpr std::uint32_t kCapVideoCapture = 0x00000001;
inline constexpr std::uint32_t kCapVideoCaptureMplane = 0x00001000;
inline constexpr std::uint32_t kCapDeviceCaps = 0x80000000;

// The camera a node stands for: none unless the node itself captures video (device_caps when the
// driver reports them, else capabilities) and has a card name (cut at the first NUL, decoded
// lossily, trimmed).
[[nodiscard]] std::optional<CameraDevice> camera_from_caps(const std::string& node, const VideoCaps& caps);

// ---- Monitors.

// Sorted stably: primary before the others, then ascending x, then ascending y; index set to the
// position in the result.
[[nodiscard]] std::vector<MonitorDevice> order_monitors(std::vector<MonitorDevice> monitors);

// ---- Windows.

enum class TitleEncoding {
    Utf8,    // UTF8_STRING
    Latin1,  // STRING (ISO 8859-1)
    Other,   // COMPOUND_TEXT and the like: read as UTF-8, foreign bytes replaced
};

struct TitleProperty {
    std::string bytes;
    TitleEncoding encoding = TitleEncoding::Utf8;
};

// What was read of one window.
struct WindowProbe {
    std::uint32_t id = 0;
    // Mapped and all its ancestors mapped (the root's children); client-list windows count as viewable.
    bool viewable = true;
    std::optional<TitleProperty> net_wm_name;  // _NET_WM_NAME
    std::optional<TitleProperty> wm_name;      // WM_NAME
};

// The window's title: _NET_WM_NAME when set and not empty, else WM_NAME, decoded to UTF-8 with
// trailing NULs dropped; empty when it has neither.
[[nodiscard]] std::string window_title(const WindowProbe& probe);

// The viewable windows with a non-empty title, in the order given.
[[nodiscard]] std::vector<WindowEntry> titled_windows(const std::vector<WindowProbe>& probes);

// Titles sorted by their UTF-8 bytes, duplicates and empty ones removed.
[[nodiscard]] std::vector<std::string> tidy_window_titles(std::vector<std::string> titles);

// The first window whose title is exactly `title`.
[[nodiscard]] std::optional<std::uint32_t> first_window_titled(const std::vector<WindowEntry>& windows,
                                                               std::string_view title);

}  // namespace devices
}  // namespace vistrel
