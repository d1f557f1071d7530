#include "app/commands/commands.hpp"

#include "app/state/program_folders.hpp"
#include "json/read.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vistrel::app {

namespace {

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
    if (!inside_program_folders(ctx.env, ctx.state.settings_copy(), *path)) {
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
