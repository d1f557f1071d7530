#pragma once

// The tray icon: an Ayatana application indicator with the menu "Open Velmora Vistrel" and "Quit"
// (there is no left-click event on Linux). It also watches for a StatusNotifier host, so the close
// handling knows whether a hidden window could be found again.

#include "app/context/app_context.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace vistrel::app {

class Tray {
public:
    // `icon_dir` receives the icon file the indicator shows. Handlers run on the main thread.
    Tray(const WindowIcon& icon, const std::filesystem::path& icon_dir, std::function<void()> on_show,
         std::function<void()> on_quit);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether a StatusNotifierWatcher owns its bus name right now.
    [[nodiscard]] bool host_available() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistrel::app
