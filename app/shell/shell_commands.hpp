#pragma once

// The program commands the shell answers until the command dispatcher of the source, event and
// settings commands takes over: onboarded, set_onboarded, get_settings and quit_app, plus — only in
// builds with VISTREL_TEST_HOOKS — echo, fail, emit, simulate_sources and idle_source for the desktop tests
// and benchmarks.
//
// Commands run on the command thread. Answers are JSON text or an error's display text.

#include "app/shell/shell_ops.hpp"
#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"
#include "json/value.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::app {

struct CommandContext {
    AppState& state;
    const AppEnv& env;
    std::shared_ptr<ShellOps> shell;
};

using CommandResult = std::expected<std::string, std::string>;

// Nothing when `name` is not a command (the bridge answers "Command {name} not found").
using CommandDispatcher =
    std::function<std::optional<CommandResult>(std::string_view name, const json::Value& args, CommandContext& ctx)>;

[[nodiscard]] std::optional<CommandResult> shell_dispatch(std::string_view name, const json::Value& args,
                                                          CommandContext& ctx);

}  // namespace vistrel::app
