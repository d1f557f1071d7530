#include "app/commands/commands.hpp"

#include "app/state/folders.hpp"
#include "json/read.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vistrel::app {

namespace {

// The path, made absolute and with symbolic links resolved as far as it exists, lies inside the
// storage or the data folder, compared by whole components ("/data2" is not inside "/data").
bool inside_program_folders(const std::filesystem::path& path, CommandEnv& ctx) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    if (error || !target.is_absolute()) return false;
    auto within = [&](const std::expected<std::filesystem::path, std::string>& folder) {
        if (!folder) return false;
        std::error_code folder_error;
        const std::filesystem::path base = std::filesystem::weakly_canonical(*folder, folder_error);
        if (folder_error || base.relative_path().empty()) return false;
        auto t = target.begin();
        for (auto b = base.begin(); b != base.end(); ++b, ++t) {
            if (b->empty()) continue;  // a trailing separator
            if (t == target.end() || *t != *b) return false;
        }
        return true;
    };
    return within(captures_dir(ctx.env, ctx.state.settings_copy())) || within(data_dir(ctx.env));
}

CommandAnswer hand_to_shell(const json::Value& args, CommandEnv& ctx, std::string_view command, std::string_view verb,
                            bool reveal) {
    auto path = json::read_arg(args, command, "path", json::read_string);
    if (!path) return std::unexpected(path.error());
    // The system calls end a name at its first NUL: what was checked would not be what is opened.
    if (path->find('\0') != std::string::npos) {
        std::string shown = *path;
        for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at + 2)) {
            shown.replace(at, 1, "\\0");
        }
        return std::unexpected(fmt::format("could not {} {}: the path contains a NUL character", verb, shown));
    }
    if (!inside_program_folders(*path, ctx)) {
        return std::unexpected(fmt::format("could not {} {}: outside the storage folder", verb, *path));
    }
    if (!ctx.shell) return std::unexpected(fmt::format("could not {} {}: no window", verb, *path));
    auto done = reveal ? ctx.shell->reveal_path(*path) : ctx.shell->open_path(*path);
    if (!done) return std::unexpected(fmt::format("could not {} {}: {}", verb, *path, done.error()));
    return null_answer();
}

}  // namespace

CommandAnswer cmd_open_path(const json::Value& args, CommandEnv& ctx) {
    return hand_to_shell(args, ctx, "open_path", "open", false);
}

CommandAnswer cmd_reveal_path(const json::Value& args, CommandEnv& ctx) {
    return hand_to_shell(args, ctx, "reveal_path", "show", true);
}

void restart_app(CommandEnv& ctx) {
    // Stopping first lets clips finish and queued actions run; the new process starts clean.
    stop_all_sources(&ctx.state);
    if (ctx.shell) ctx.shell->restart();
}

}  // namespace vistrel::app
