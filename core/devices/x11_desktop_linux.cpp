// Monitors and windows of the X display, through XCB. Every request is sent before its reply is
// awaited, so a listing costs a few round trips whatever the number of windows. A window that
// vanishes between two requests only answers with an error, which leaves it out.

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "devices/devices.hpp"

namespace vistrel {

namespace devices {

namespace {

// xcb_connect returns a connection object even when it fails, and that too must be released with
// xcb_disconnect, so the owner is set up before the error check.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// libxcb allocates replies with malloc and leaves them to the caller, hence free and not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
// Null when the request failed. Pointers taken from a reply, such as window ids or title bytes,
// are valid only while its Reply lives.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The longest title read, in 32-bit units (16 KiB); a longer one is cut.
constexpr std::uint32_t kTitleUnits = 4096;
// The most client windows read.
constexpr std::uint32_t kMaxClients = 65536;

// Owns the connection; the raw pointers handed to the helpers are valid only as long as this
// object is.
struct Display {
    Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
};

std::expected<Display, std::string> open_display(const std::string& name) {
    int screen_number = 0;
    // A null name makes XCB read $DISPLAY itself. The screen number comes from the name's suffix:
    // ":1.2" gives 2.
    Connection connection(xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number));
    if (xcb_connection_has_error(connection.get()) != 0) {
        // Only the message needs this: with an empty name it shows the value of $DISPLAY that XCB
        // tried.
        std::string shown = name;
        if (shown.empty()) {
            const char* env = std::getenv("DISPLAY");
            shown = env != nullptr ? env : "";
        }
        return std::unexpected(shown.empty() ? std::string("cannot connect to the X display: DISPLAY is not set")
                                             : "cannot connect to the X display " + shown);
    }
    // The setup data belongs to the connection and must not be freed.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the requested screen; for 2, two steps from the first. If the number is past the
    // last screen, rem reaches 0 and the check below reports it.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::unexpected(std::string("cannot connect to the X display: no screen"));
    // The connection is moved before the root is read. That works because the move passes on the
    // pointer and leaves the setup data in place.
    return Display{std::move(connection), screens.data->root};
}

// Interned atoms, XCB_ATOM_NONE for any that could not be had.
template <std::size_t N>
std::array<xcb_atom_t, N> intern_atoms(xcb_connection_t* c, const std::array<std::string_view, N>& names) {
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i) {
        // The 0 asks the server to create a missing atom, so a valid _NET_CLIENT_LIST atom does
        // not prove that a window manager runs; only the property on the root does. The length is
        // passed because a string_view need not end in NUL.
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    std::array<xcb_atom_t, N> atoms{};
    // Sending all requests in the loop above makes the N names cost about one round trip here.
    for (std::size_t i = 0; i < N; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

std::optional<TitleProperty> title_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie,
                                            xcb_atom_t utf8_string) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // A vanished window gives no reply, and a property that is not set gives type NONE. Format 8
    // means the value is a run of bytes; other formats cannot be text.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const auto length = xcb_get_property_value_length(reply.get());
    if (length < 0) return std::nullopt;
    TitleProperty property;
    // Copies by length, since the value is not NUL-terminated and goes away with the reply.
    property.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<std::size_t>(length));
    // If UTF8_STRING could not be interned, nothing matches here, as type NONE was turned away
    // above; such a title ends up as Other, which is read as UTF-8 too.
    if (reply->type == utf8_string) {
        property.encoding = TitleEncoding::Utf8;
    } else if (reply->type == XCB_ATOM_STRING) {
        property.encoding = TitleEncoding::Latin1;
    } else {
        property.encoding = TitleEncoding::Other;
    }
    return property;
}

// Works in two stages: first find the windows, from the client list or else the root's children,
// then fetch both title properties of each. Filtering and decoding are left to titled_windows.
std::vector<WindowProbe> probe_windows(xcb_connection_t* c, xcb_window_t root) {
    // These index the atoms, so their order must match the names in the next statement.
    enum { kClientList, kNetWmName, kUtf8String };
    const auto atoms = intern_atoms<3>(c, {"_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING"});

    std::vector<WindowProbe> probes;
    // Kept apart from probes being empty: a window manager with no clients has a valid, empty
    // list, and that must not lead to the root's children.
    bool have_client_list = false;
    if (atoms[kClientList] != XCB_ATOM_NONE) {
        Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atoms[kClientList], XCB_ATOM_WINDOW, 0, kMaxClients), nullptr));
        // When the property has another type, the server answers with that type and no value, so
        // the type is checked before the ids are read.
        if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
            have_client_list = true;
            // The length is in bytes and an id takes four: 12 bytes are 3 windows.
            const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
            for (std::size_t i = 0; i < count; ++i) probes.push_back({ids[i], true, {}, {}});
        }
    }
    if (!have_client_list) {
        // No EWMH window manager: the top-level windows are the root's children, mapped ones only.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        // Without the tree there is nothing to list, which counts as no windows and not as an
        // error.
        if (!tree) return {};
        const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.get()));
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(count);
        // The server lists children from the bottom of the stack up, and that order is kept, so of
        // two equal titles the lower window is found first.
        for (std::size_t i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
        for (std::size_t i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, cookies[i], nullptr));
            // A window destroyed since the tree was read is skipped. An unmapped one is kept with
            // viewable false and dropped later by titled_windows.
            if (attributes) {
                probes.push_back({children[i], attributes->map_state == XCB_MAP_STATE_VIEWABLE, {}, {}});
            }
        }
    }

    // Entry i belongs to probes[i], so probes must not change between the two loops below.
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    cookies.reserve(probes.size());
    for (const auto& probe : probes) {
        // A cookie with sequence 0 marks a request that was not sent; the reply loop tests for it.
        // Any property type is accepted, because the type in the reply tells the encoding.
        const auto net_name =
            atoms[kNetWmName] != XCB_ATOM_NONE
                ? xcb_get_property(c, 0, probe.id, atoms[kNetWmName], XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleUnits)
                : xcb_get_property_cookie_t{0};
        const auto name = xcb_get_property(c, 0, probe.id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleUnits);
        cookies.emplace_back(net_name, name);
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (cookies[i].first.sequence != 0) {
            probes[i].net_wm_name = title_property(c, cookies[i].first, atoms[kUtf8String]);
        }
        probes[i].wm_name = title_property(c, cookies[i].second, atoms[kUtf8String]);
    }
    return probes;
}

}  // namespace

// Only a failed connection is an error. A server without RandR 1.5, or one that does not answer
// the query, gives an empty list.
std::expected<std::vector<MonitorDevice>, std::string> read_monitors(const std::string& display) {
    auto opened = open_display(display);
    if (!opened) return std::unexpected(opened.error());
    xcb_connection_t* c = opened->connection.get();

    // This reply is cached by the connection and must not be freed, so it is a plain pointer and
    // not a Reply.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) return std::vector<MonitorDevice>{};
    // Monitors arrived with RandR 1.5.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // 1.4 is turned away, while 1.5 and any higher major version pass.
    if (!version || (version->major_version == 1 && version->minor_version < 5)) return std::vector<MonitorDevice>{};

    // The final 1 asks for active monitors only.
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, opened->root, 1), nullptr));
    if (!reply) return std::vector<MonitorDevice>{};

    std::vector<MonitorDevice> monitors;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& info = *it.data;
        MonitorDevice monitor;
        monitor.x = info.x;
        monitor.y = info.y;
        monitor.width = info.width;
        monitor.height = info.height;
        monitor.primary = info.primary != 0;
        monitors.push_back(std::move(monitor));
        // The name arrives as an atom. Its text is requested here and collected in the next loop,
        // where names[i] belongs to monitors[i].
        names.push_back(xcb_get_atom_name(c, info.name));
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[i], nullptr));
        // A failed name lookup costs only the name; the monitor stays in the list.
        if (name) {
            monitors[i].name.assign(xcb_get_atom_name_name(name.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
        }
    }
    // The index is not set above, because the position is known only after sorting.
    return order_monitors(std::move(monitors));
}

std::expected<std::vector<WindowEntry>, std::string> read_windows(const std::string& display) {
    auto opened = open_display(display);
    if (!opened) return std::unexpected(opened.error());
    // The connection stays open until the probes are complete; they hold copies, so nothing refers
    // to it afterwards.
    return titled_windows(probe_windows(opened->connection.get(), opened->root));
}

// Connects and lists the windows anew on each call, so the answer reflects the current desktop.
// The two layers of the result differ: an error means no display, an empty optional means no such
// window.
std::expected<std::optional<std::uint32_t>, std::string> find_window(const std::string& display,
                                                                     std::string_view title) {
    auto windows = read_windows(display);
    if (!windows) return std::unexpected(windows.error());
    return first_window_titled(*windows, title);
}

}  // namespace devices

// The public list cannot report an error, so a display that does not open looks the same as one
// without monitors.
std::vector<MonitorDevice> list_monitors() { return devices::read_monitors("").value_or(std::vector<MonitorDevice>{}); }

std::vector<std::string> list_windows() {
    auto windows = devices::read_windows("");
    if (!windows) return {};
    std::vector<std::string> titles;
    titles.reserve(windows->size());
    // The titles can be moved out because the window list is local and its ids are not needed
    // here. Duplicates are still present and go in the next step.
    for (auto& window : *windows) titles.push_back(std::move(window.title));
    return devices::tidy_window_titles(std::move(titles));
}

}  // namespace vistrel
