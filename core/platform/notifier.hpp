#pragma once

// Desktop notifications through org.freedesktop.Notifications.Notify on the session bus (GDBus),
// sent under an app name. The call never waits longer than its limit: a notification server that
// stays silent counts as having shown the notification, since the desktop took the request; an
// error answer is reported. Without a bus or a notification service the answer is always
// "notifications are not available on this desktop", and the system's text is logged once. Bodies
// are escaped (& < >) for a server that reads them as markup. The bus is never auto-launched: its
// address comes from DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket exists.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace vistrel::platform {

inline constexpr std::string_view kNotificationsUnavailable = "notifications are not available on this desktop";

class DesktopNotifier {
public:
    explicit DesktopNotifier(std::string app_name, std::chrono::milliseconds limit = std::chrono::seconds(1),
                             EnvLookup env = process_env());
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends the notification; nothing when it was shown (or the server stayed silent within the
    // limit), else the reason. Any thread; the bus connection is made on first use and kept.
    [[nodiscard]] std::optional<std::string> notify(std::string_view title, std::string_view body);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vistrel::platform
