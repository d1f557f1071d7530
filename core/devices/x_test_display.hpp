#pragma once

// Test fixtures for the X adapters: a private Xvfb server on a free display number, optionally with
// a window manager (openbox), and plain XCB windows with a title and a solid colour.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace vistrel::testing {

class XTestDisplay {
public:
    // Starts Xvfb with one screen of width × height × 24 bits, black behind the windows, and waits
    // until it takes connections.
    // Throws std::runtime_error when it cannot.
    XTestDisplay(std::uint32_t width, std::uint32_t height);
    ~XTestDisplay();
    XTestDisplay(const XTestDisplay&) = delete;
    XTestDisplay& operator=(const XTestDisplay&) = delete;

    // ":N"
    [[nodiscard]] const std::string& name() const { return name_; }

    // Starts openbox and waits until it has announced itself (_NET_SUPPORTING_WM_CHECK).
    void start_window_manager();
    [[nodiscard]] bool has_window_manager() const { return wm_.pid() > 0; }

private:
    platform::Process xvfb_;
    platform::Process wm_;
    std::string name_;
};

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// A top-level window of its own connection (destroyed with it), filled with one colour.
class XTestWindow {
public:
    enum class Title { NetWmName, WmNameLatin1, Both, Neither };

    struct Options {
        std::string title;
        Title title_kind = Title::NetWmName;
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t width = 160;
        std::uint16_t height = 120;
        std::uint32_t rgb = 0xFF0000;  // 24-bit TrueColor pixel
        bool map = true;
    };

    // Creates (and maps) the window; with a window manager waits until it manages the window,
    // without one until the window is viewable. Throws std::runtime_error on failure.
    XTestWindow(const XTestDisplay& display, Options options);

    [[nodiscard]] std::uint32_t id() const { return window_; }

    // Minimises the window (asks the window manager to iconify it; without one, unmaps it) and
    // waits until it is no longer viewable.
    void minimise();
    // Maps it again and waits until it is viewable (and, with a window manager, managed).
    void restore();

private:
    void wait_until(bool viewable);
    bool managed() const;

    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    bool with_wm_ = false;
};

}  // namespace vistrel::testing
