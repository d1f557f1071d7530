#pragma once

// The GTK side of the desktop program: the main window with its web view, the command bridge, the
// tray icon, second launches and the exit handling. The page's URI schemes (page_schemes.hpp), the
// dialogs (dialogs.hpp) and the bridge's plugin commands (plugin_commands.hpp) are its parts.
// Everything here runs on the GTK main thread, except the media scheme's reads (a worker pool) and
// the commands (the command thread); both hand their results back to the main loop.

#include "app/commands/command_context.hpp"
#include "app/context/app_context.hpp"
#include "app/shell/instance.hpp"
#include "app/state/app_env.hpp"
#include "app/state/autostart.hpp"

#include <optional>

namespace vistrel::app {

struct ShellOptions {
    // Let WebKitWebDriver drive the window (honoured only in builds with test hooks).
    bool automation = false;
    // The program commands; the shell's own test hooks are asked after it. Empty: none.
    CommandDispatcher dispatcher;
    StartSource start_source = start_source_pipeline_unavailable;
};

// Opens the window, runs the setup step, loads the page and runs the GTK loop until the program
// exits; answers the exit code. gtk_init must have run.
int run_desktop(AppContext context, AppEnv env, std::optional<PrimaryInstance> primary, ShellOptions options);

}  // namespace vistrel::app
