#pragma once

// What every command body receives: the shared state, the folders' environment, the shell's
// operations and the seams tests replace (pipeline spawning, processor count, usage events).
//
// Command bodies run on the command thread, one at a time. Each answers JSON text or an error's
// display text; the dispatcher sends it.

#include "app/shell/shell_ops.hpp"
#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"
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

// Answer of a command body: JSON text, or an error's display text.
using CommandAnswer = std::expected<std::string, std::string>;

inline CommandAnswer null_answer() { return std::string("null"); }

}  // namespace vistrel::app
