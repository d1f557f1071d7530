#pragma once

// The one shared state of the desktop program. The setup step builds it once; handlers, commands,
// the media scheme, pipelines (through the sink) and stop threads reach it for the rest of the run.
//
// Each field that changes after start-up has a lock of its own, held only for a copy, a swap, an
// insert or a removal. Nesting: `running`, then `settings`; no code takes `running` while it holds
// another lock of this record. Pipelines are joined outside every lock: entries are taken out of
// `running` first and stopped afterwards.

#include "app/state/pipeline_sink.hpp"
#include "settings/settings.hpp"
#include "telemetry/telemetry.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace vistrel::app {

// A started source's pipeline as the shell sees it. The real one wraps the pipeline handle; tests
// use a fake. Destroying it stops and joins the pipeline (at once when it has already ended).
class RunningSource {
public:
    virtual ~RunningSource() = default;
    // Whether the pipeline thread has finished (stream ended, failed, or stopped). Set by the
    // thread as its last statement, so a true answer means a join returns at once.
    [[nodiscard]] virtual bool ended() const = 0;
    // Asks the pipeline to stop and joins its thread.
    virtual void stop() = 0;
    // When the pipeline started (the stop command reports how long it ran).
    [[nodiscard]] virtual std::chrono::steady_clock::time_point started_at() const = 0;
};

using RunningMap = std::map<std::int64_t, std::unique_ptr<RunningSource>>;

struct StoppingSet {
    std::mutex lock;
    std::set<std::int64_t> ids;
};

struct AppState {
    AppState(std::optional<telemetry::TelemetryClient> telemetry_client, std::shared_ptr<EventEmitter> emitter,
             Settings initial_settings);

    // Absent only when telemetry was never started (tests).
    const std::optional<telemetry::TelemetryClient> telemetry;
    const std::shared_ptr<StoppingSet> stopping = std::make_shared<StoppingSet>();
    const std::shared_ptr<PreviewStore> previews = std::make_shared<PreviewStore>();
    const std::shared_ptr<AppPipelineSink> sink;

    std::mutex settings_lock;
    Settings settings;

    // The cancel flag of the pack download in progress.
    std::mutex download_lock;
    std::shared_ptr<std::atomic<bool>> download;

    std::mutex running_lock;
    RunningMap running;

    // A copy of the settings (the lock is held only for the copy).
    [[nodiscard]] Settings settings_copy();
    // Number of entries in `running`, ended ones included.
    [[nodiscard]] std::size_t running_count();
};

// Whether closing the main window should only hide it: background is true and at least one source
// is registered (ended ones count). Takes the settings lock, releases it, then the running lock.
[[nodiscard]] bool close_keeps_running(AppState& state);

// Stop one source synchronously: takes its entry out, joins it with no lock held, drops its preview.
void stop_source_pipeline(AppState& state, std::int64_t source_id);

// Removes entries whose pipeline has ended (their joins return at once). Caller holds running_lock.
void prune_ended(RunningMap& running);

// Quit-time stop: moves every entry out under the lock, stops them one after another with no lock
// held, waits up to `stop_thread_wait` for sources being stopped on stop threads, then shuts
// telemetry down. Does nothing without a state.
void stop_all_sources(AppState* state, std::chrono::milliseconds stop_thread_wait = std::chrono::seconds(10));

}  // namespace vistrel::app
