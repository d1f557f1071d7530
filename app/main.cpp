// vistrel-desktop: the desktop program. Start-up order matters: SIGPIPE first, the single-instance
// lock before GTK starts (a second launch must not open a display connection or a window), the
// application context on its own 8 MiB thread, then the window, the setup step and the page.

#include "app/commands/desktop_services.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/source_control.hpp"
#include "app/context/app_context.hpp"
#include "app/shell/desktop_shell.hpp"
#include "app/shell/instance.hpp"
#include "platform/log.hpp"
#include "platform/signals.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

// Runs the program's file again in this process, by the file's own path: run through the link
// /proc/self/exe the process would be named "exe" in ps and pgrep from then on. The link itself is
// the fallback for a file that is gone (replaced while running). Returns only when both fail.
void restart_in_place(char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::execv(self.c_str(), argv);
    ::execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistrel;
    platform::ignore_sigpipe();

    std::optional<app::PrimaryInstance> primary;
    if (auto dir = app::instance_dir()) {
        auto claimed = app::claim_instance(*dir);
        if (claimed && !*claimed) return 0;  // the running instance was asked to show its window
        if (claimed) primary = std::move(**claimed);
        else std::fprintf(stderr, "vistrel-desktop: single-instance check failed: %s\n", claimed.error().c_str());
    } else {
        std::fprintf(stderr, "vistrel-desktop: no folder for the single-instance lock: %s\n", dir.error().c_str());
    }

    app::AppContext context = app::create_app_context(app::embedded_front_end());

    app::ShellOptions options;
    options.dispatcher = app::command_dispatcher();
    options.start_source = [](app::AppState& state, const app::AppEnv& env, std::int64_t id) {
        return app::start_source_pipeline(state, env, id);
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    gtk_init(&argc, &argv);
    const int code = app::run_desktop(std::move(context), app::AppEnv{}, std::move(primary), std::move(options));
    if (app::restart_requested()) {
        // The exit handling has stopped every source and released the instance lock.
        restart_in_place(argv);
        std::fprintf(stderr, "vistrel-desktop: restart failed: %s\n", std::strerror(errno));
    }
    return code;
}
