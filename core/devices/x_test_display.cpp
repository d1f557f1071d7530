#include "devices/x_test_display.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vistrel::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBound = 20s;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

std::unique_ptr<xcb_connection_t, XcbDisconnect> connect(const std::string& display, xcb_window_t& root) {
    int screen = 0;
    std::unique_ptr<xcb_connection_t, XcbDisconnect> c(xcb_connect(display.c_str(), &screen));
    if (xcb_connection_has_error(c.get()) != 0) throw std::runtime_error("cannot connect to " + display);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    root = it.data->root;
    return c;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply) throw std::runtime_error("cannot intern " + std::string(name));
    return reply->atom;
}

bool has_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

// Our environment with DISPLAY replaced.
std::vector<std::string> env_with_display(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + display);
    return env;
}

template <typename Done>
void wait_for(Done done, const char* what) {
    const auto deadline = Clock::now() + kBound;
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out waiting for ") + what);
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

XTestDisplay::XTestDisplay(std::uint32_t width, std::uint32_t height) {
    platform::SpawnOptions options;
    options.program = "Xvfb";
    options.args = {"-displayfd", "1", "-screen", "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24", "-br", "-nolisten", "tcp", "-noreset"};
    options.stdout_mode = platform::Stdio::Pipe;
    auto started = platform::Process::spawn(options);
    if (!started) throw std::runtime_error("cannot start Xvfb: " + started.error().message);
    xvfb_ = std::move(*started);

    // Xvfb writes the display number it chose, then a line feed, once it takes connections.
    std::string number;
    const auto deadline = Clock::now() + kBound;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{xvfb_.stdout_pipe().get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("Xvfb did not report its display");
        }
        char c = 0;
        if (::read(xvfb_.stdout_pipe().get(), &c, 1) != 1) throw std::runtime_error("Xvfb ended early");
        number += c;
    }
    number.pop_back();
    name_ = ":" + number;
}

XTestDisplay::~XTestDisplay() {
    // The window manager first, so it does not complain about a vanished server.
    wm_ = platform::Process();
    xvfb_ = platform::Process();
}

void XTestDisplay::start_window_manager() {
    platform::SpawnOptions options;
    options.program = "openbox";
    options.args = {"--sm-disable"};
    options.env = env_with_display(name_);
    auto started = platform::Process::spawn(options);
    if (!started) throw std::runtime_error("cannot start openbox: " + started.error().message);
    wm_ = std::move(*started);
    xcb_window_t root = XCB_WINDOW_NONE;
    auto c = connect(name_, root);
    const xcb_atom_t check = atom(c.get(), "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clients = atom(c.get(), "_NET_CLIENT_LIST");
    // The client list appears once the manager has set itself up (empty until a window is managed
    // — openbox writes it at start).
    wait_for([&] { return has_property(c.get(), root, check) && has_property(c.get(), root, clients); },
             "the window manager");
}

XTestWindow::XTestWindow(const XTestDisplay& display, Options options)
    : with_wm_(display.has_window_manager()) {
    connection_ = connect(display.name(), root_);
    xcb_connection_t* c = connection_.get();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {options.rgb, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, root_, options.x, options.y, options.width, options.height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const bool net = options.title_kind == Title::NetWmName || options.title_kind == Title::Both;
    const bool legacy = options.title_kind == Title::WmNameLatin1 || options.title_kind == Title::Both;
    if (net) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                            static_cast<std::uint32_t>(options.title.size()), options.title.data());
    }
    if (legacy) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(options.title.size()), options.title.data());
    }
    if (options.map) {
        restore();
    } else {
        xcb_flush(c);
    }
}

bool XTestWindow::managed() const {
    xcb_connection_t* c = connection_.get();
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!list || list->format != 32) return false;
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    for (std::size_t i = 0; i < count; ++i) {
        if (ids[i] == window_) return true;
    }
    return false;
}

void XTestWindow::wait_until(bool viewable) {
    xcb_connection_t* c = connection_.get();
    int polls = 0;
    wait_for(
        [&] {
            // A window manager that has just announced itself may drop a map request that reaches it
            // before it is done starting; asking again is harmless.
            if (viewable && with_wm_ && ++polls % 50 == 0) {
                xcb_map_window(c, window_);
                xcb_flush(c);
            }
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
            const bool is_viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            if (is_viewable != viewable) return false;
            return !viewable || !with_wm_ || managed();
        },
        viewable ? "the window to show" : "the window to hide");
}

void XTestWindow::minimise() {
    xcb_connection_t* c = connection_.get();
    if (with_wm_) {
        // ICCCM: ask the window manager to iconify (IconicState = 3).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = atom(c, "WM_CHANGE_STATE");
        event.data.data32[0] = 3;
        xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_unmap_window(c, window_);
    }
    xcb_flush(c);
    wait_until(false);
}

void XTestWindow::restore() {
    xcb_connection_t* c = connection_.get();
    xcb_map_window(c, window_);
    xcb_flush(c);
    wait_until(true);
}

}  // namespace vistrel::testing
