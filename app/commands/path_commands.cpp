#include "app/commands/commands.hpp"

#include "app/state/folders.hpp"
#include "json/read.hpp"

#include <fmt/format.h>

#include <system_error>

namespace vistrel::app {

namespace {

CommandAnswer hand_to_shell(const json::Value& args, CommandEnv& ctx, std::string_view command, std::string_view verb,
                            bool reveal) {
    auto path = json::read_arg(args, command, "path", json::read_string);
    if (!path) return std::unexpected(path.error());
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
