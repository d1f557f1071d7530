#include "app/commands/commands.hpp"

#include "actions/action_runner.hpp"
#include "app/state/program_folders.hpp"
#include "app/state/settings_file.hpp"
#include "platform/folders.hpp"
#include "platform/trim.hpp"

#include <fmt/format.h>

namespace vistrel::app {

CommandAnswer cmd_get_settings(const json::Value& /*args*/, CommandEnv& ctx) {
    return serialize_settings(load_settings(ctx.env));
}

CommandAnswer cmd_set_settings(const json::Value& args, CommandEnv& ctx) {
    auto settings = settings_arg(args, "set_settings");
    if (!settings) return std::unexpected(settings.error());
    if (settings->storage_dir) {
        const std::string_view trimmed = platform::trim_unicode_space(*settings->storage_dir);
        if (!trimmed.empty()) {
            const std::filesystem::path folder(trimmed);
            // A relative folder would move with the working folder, and the root (however it is
            // written, linked to or mounted) or the kernel's folders would hand the whole disk or
            // the system to the media scheme; the storage folder resolver ignores them, so say so here.
            if (const auto problem = storage_folder_problem(folder)) {
                return std::unexpected(fmt::format("cannot use that folder: {}", *problem));
            }
            // Snapshots and clips are private: folders we create are the user's alone.
            if (auto made = platform::ensure_private_dir(folder); !made) {
                return std::unexpected(fmt::format("cannot use that folder: {}", made.error().message));
            }
        }
    }
    if (auto saved = save_settings(ctx.env, *settings); !saved) return std::unexpected(saved.error());
    // Only a saved choice takes effect: the page shows the saved copy again after a refusal, and
    // usage statistics must not be sent while it reads "off".
    const SettingsInEffect in_effect = settings_in_effect(*settings);
    if (ctx.state.telemetry) telemetry::set_analytics_enabled(*ctx.state.telemetry, in_effect.analytics);
    const bool quiet = in_effect.quiet;
    *ctx.state.settings.lock() = std::move(*settings);
    quiet_mode.store(quiet, std::memory_order_relaxed);
    return null_answer();
}

}  // namespace vistrel::app
