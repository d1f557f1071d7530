#pragma once

// Starting and stopping source pipelines. A start waits until an earlier background stop of the same
// source has released the source (100 polls, 50 ms apart), then holds `running` to its end: it prunes ended pipelines, checks
// the packs, gathers rules, the Sort set, the action runner and the folders, sizes the detector's
// threads and registers the spawned pipeline. Stops take the entry out first and join with no lock.

#include "app/commands/command_context.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vistrel::app {

// What a real pipeline reports to: the state's sink, as a new run of the source (AppState::runs). Its
// final "stopped" drops the source's stored preview before the page hears of it, and marks `ended`.
// Once a newer run of the source has begun, this run's phases and previews are no longer passed on
// (its events still are): the page never sees an old run's "stopped" over the running one.
[[nodiscard]] std::shared_ptr<PipelineObserver> source_observer(AppState& state, std::int64_t source_id,
                                                                std::shared_ptr<std::atomic<bool>> ended);

// clamp(cpus / (running + 1), 2, 8): concurrent pipelines share the processor.
[[nodiscard]] std::uint64_t detector_threads(std::uint64_t cpus, std::size_t running);

// Starts the source and registers it; success when it already runs (nothing else happens then).
// Errors: the store's text, "that source no longer exists", "MODELS_REQUIRED", "PACK_REQUIRED",
// "SORT_PACK_REQUIRED", or the text of the rules, Sort set, runner, folder or spawn step. Sends
// "source_started_{kind}" only for a new pipeline.
[[nodiscard]] std::expected<void, std::string> start_source_pipeline(const CommandEnv& ctx, std::int64_t source_id);

// The autostart seam's form: the real pipeline, the state's telemetry.
[[nodiscard]] std::expected<void, std::string> start_source_pipeline(AppState& state, const AppEnv& env,
                                                                     std::int64_t source_id);

// Takes the entry out of `running` and hands its stop to a stop thread: the id stays in `stopping`
// until the run has released its source (a new start waits that long), and the thread then joins
// the run, which may still be finishing its clips. Answers the time the pipeline ran, or nothing when
// it was not running.
[[nodiscard]] std::optional<std::chrono::steady_clock::duration> stop_source_in_background(AppState& state,
                                                                                          std::int64_t source_id);

// The real spawner: spawn_pipeline reporting through the state's sink.
[[nodiscard]] std::expected<std::unique_ptr<RunningSource>, std::string> spawn_real_pipeline(
    AppState& state, PipelineConfig config, std::shared_ptr<ActionRunner> runner, std::optional<SortSet> sort_set);

}  // namespace vistrel::app
