// The pure rules of the device lists: decoding, filtering and ordering, with no system calls.

#include <algorithm>
#include <charconv>

#include "devices/devices.hpp"
#include "platform/trim.hpp"
#include "platform/utf8.hpp"

namespace vistrel::devices {

namespace {

// Trailing NULs are dropped first, so a title made of nothing else comes out empty. An encoding of
// Other is treated like UTF-8, with invalid bytes repaired.
std::string decode_title(const TitleProperty& property) {
    std::string_view bytes = property.bytes;
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    switch (property.encoding) {
        case TitleEncoding::Latin1: return platform::latin1_to_utf8(bytes);
        case TitleEncoding::Utf8:
        case TitleEncoding::Other: break;
    }
    return platform::to_valid_utf8(bytes);
}

}  // namespace

// Accepts "video0" and "video12", but not "video", "video01" or "video1a".
std::optional<std::uint32_t> video_node_number(std::string_view name) {
    if (!name.starts_with("video")) return std::nullopt;
    const std::string_view digits = name.substr(5);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The parser stops quietly at the first non-digit, so the end must be checked as well. Numbers
    // beyond 32 bits, from 4294967296 on, are reported through ec.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

std::optional<CameraDevice> camera_from_caps(const std::string& node, const VideoCaps& caps) {
    // `capabilities` describes the whole device and `device_caps` this node alone, but the latter
    // is valid only when the flag is set. A camera's metadata node is dropped this way although
    // the device itself can capture.
    const std::uint32_t node_caps = (caps.capabilities & kCapDeviceCaps) != 0 ? caps.device_caps : caps.capabilities;
    if ((node_caps & (kCapVideoCapture | kCapVideoCaptureMplane)) == 0) return std::nullopt;
    std::string_view card = caps.card;
    if (const auto nul = card.find('\0'); nul != std::string_view::npos) card = card.substr(0, nul);
    const std::string name(platform::trim_ascii_space(platform::to_valid_utf8(card)));
    if (name.empty()) return std::nullopt;
    return CameraDevice{name, node};
}

// Indexes are handed out after sorting and replace those passed in. With the primary at x = 0 and
// others at 1920 and -1280, the primary gets 0, the one at -1280 gets 1 and the last gets 2.
std::vector<MonitorDevice> order_monitors(std::vector<MonitorDevice> monitors) {
    std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorDevice& a, const MonitorDevice& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
    for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].index = i;
    return monitors;
}

// An empty `net_wm_name` counts as absent, so `wm_name` still gets its chance.
std::string window_title(const WindowProbe& probe) {
    if (probe.net_wm_name) {
        std::string title = decode_title(*probe.net_wm_name);
        if (!title.empty()) return title;
    }
    if (probe.wm_name) return decode_title(*probe.wm_name);
    return {};
}

// Keeps the order of the probes, which decides the match in first_window_titled when titles
// repeat.
std::vector<WindowEntry> titled_windows(const std::vector<WindowProbe>& probes) {
    std::vector<WindowEntry> windows;
    for (const auto& probe : probes) {
        if (!probe.viewable) continue;
        std::string title = window_title(probe);
        if (!title.empty()) windows.push_back({probe.id, std::move(title)});
    }
    return windows;
}

std::vector<std::string> tidy_window_titles(std::vector<std::string> titles) {
    std::erase_if(titles, [](const std::string& t) { return t.empty(); });
    // std::string orders by unsigned bytes (char_traits<char>::lt), which is UTF-8 code point order.
    std::sort(titles.begin(), titles.end());
    // unique removes only neighbouring duplicates, so it relies on the sort above.
    titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
    return titles;
}

std::optional<std::uint32_t> first_window_titled(const std::vector<WindowEntry>& windows, std::string_view title) {
    for (const auto& window : windows) {
        if (window.title == title) return window.id;
    }
    return std::nullopt;
}

}  // namespace vistrel::devices
