#pragma once

// Starting the sources that are set to start on their own, once, at the end of the setup step.

#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace vistrel::app {

// Starts one source's pipeline and registers it in `running` (the source commands' start function).
using StartSource = std::function<std::expected<void, std::string>(AppState&, const AppEnv&, std::int64_t source_id)>;

// Stand-in until the source commands exist: answers that pipelines are not available.
[[nodiscard]] std::expected<void, std::string> start_source_pipeline_unavailable(AppState&, const AppEnv&,
                                                                                 std::int64_t source_id);

// Unless Settings.autostartSources is false (unset counts as on): every source whose own autostart
// is on, in ascending id order, is started. A failure is logged and kept in `start_problems` for the
// page, and the next source is still tried; a store that cannot be opened or read ends the autostart
// with a log line.
void autostart_sources(AppState& state, const AppEnv& env, const StartSource& start);

}  // namespace vistrel::app
