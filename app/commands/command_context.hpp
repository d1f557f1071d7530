#pragma once

// The seam between the shell and the program commands, and what every command body receives: the
// shared state, the folders' environment, the shell's operations and the seams tests replace
// (pipeline spawning, processor count, usage events).
//
// Commands run on the command thread, one at a time. Every command answers the same way: once,
// through the `Responder` it is handed, with JSON text or an error's display text. Most answer
// before they return; one that waits on the network (check_updates) answers later from a thread of
// its own, so the command thread moves on to the next command meanwhile.

#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"
#include "app/state/shell_ops.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {
struct PipelineConfig;
}  // namespace vistrel

namespace vistrel::app {

// A command's answer: JSON text, or an error's display text.
using CommandResult = std::expected<std::string, std::string>;
using CommandAnswer = CommandResult;

inline CommandResult null_answer() { return std::string("null"); }

// Where a command's answer goes. Called exactly once, from any thread; never by restart_app, which
// ends the process instead.
using Responder = std::function<void(CommandResult)>;

// What the shell hands to a program command.
struct CommandContext {
    AppState& state;
    const AppEnv& env;
    std::shared_ptr<ShellOps> shell;
};

// Answers the command through `respond` and returns true; returns false, answering nothing, when
// `name` is not one of its commands (the bridge then answers "Command {name} not found").
using CommandDispatcher = std::function<bool(std::string_view name, const json::Value& args, CommandContext& ctx,
                                             const Responder& respond)>;

// The shell operations commands need beyond events and exit. Each posts to the shell and returns
// at once; open and reveal answer the system's reason when the request was refused.
class CommandShell : public ShellOps {
public:
    // Opens the file or folder with the desktop's default program.
    [[nodiscard]] virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    // Shows the file selected in a file-manager window (the folder opened when that cannot be done).
    [[nodiscard]] virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
    // Starts the program anew and ends this process; does not return control to the command.
    virtual void restart() = 0;
};

// Starts a source's pipeline; answers the registered handle or the spawn failure's text.
using PipelineSpawner = std::function<std::expected<std::unique_ptr<RunningSource>, std::string>(
    AppState& state, PipelineConfig config, std::shared_ptr<ActionRunner> runner, std::optional<SortSet> sort_set)>;

// The seams of the commands. Empty members take the real thing.
struct CommandServices {
    // Empty: the real pipeline through spawn_pipeline, reporting through the state's sink.
    PipelineSpawner spawn;
    // Empty: the machine's logical processors.
    std::function<std::uint64_t()> cpu_count;
    // Empty: the state's telemetry client. A value of nullopt is an event without a value.
    std::function<void(std::string_view name, std::optional<double> value)> usage;
    // Empty: the desktop's default browser (open_update_url).
    std::function<std::expected<void, std::string>(const std::string& url)> open_url;
};

// Every seam empty: the real pipeline, processor count and telemetry.
[[nodiscard]] const CommandServices& real_services();

struct CommandEnv {
    AppState& state;
    const AppEnv& env;
    std::shared_ptr<CommandShell> shell;
    const CommandServices& services;

    void usage(std::string_view name, std::optional<double> value = std::nullopt) const;
    [[nodiscard]] std::uint64_t cpu_count() const;
};

}  // namespace vistrel::app
