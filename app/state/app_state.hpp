#pragma once

// The one shared state of the desktop program. The setup step builds it once; handlers, commands,
// the media scheme, pipelines (through the sink) and stop threads reach it for the rest of the run.
//
// Each field that changes after start-up is a `Guarded` value with a lock of its own, held only for a
// copy, a swap, an insert or a removal. Two of them are held together only as `running` then the
// action runner (`lock_action_runner`) or `running` then `settings`; no code takes `running` while it
// holds another lock of this record. Pipelines are joined outside every lock: entries are taken out
// of `running` first and stopped afterwards.

#include "app/state/guarded.hpp"
#include "app/state/pipeline_sink.hpp"
#include "image/source_frame.hpp"
#include "pipeline/pipeline_records.hpp"
#include "pipeline/waiting_events.hpp"
#include "rules/rule.hpp"
#include "settings/settings.hpp"
#include "sort/sort_classifier.hpp"
#include "telemetry/telemetry.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel {
class ActionRunner;
struct ActionNotification;
}  // namespace vistrel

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
    // Asks the pipeline to stop and returns once it no longer holds its source (camera, stream,
    // screen), which may be long before its clips are encoded; stop() then waits for the rest. A new
    // run of the source may start from then on. The default stops completely.
    virtual void release_source() { stop(); }
    // Asks a pipeline that is finishing its clips to give them up now (the program quits): it ends
    // their encoders and tells every event its clip's outcome instead of waiting out its bound.
    virtual void give_up_clips() {}
    // When the pipeline started (the stop command reports how long it ran).
    [[nodiscard]] virtual std::chrono::steady_clock::time_point started_at() const = 0;

    // What commands reach into a live pipeline. Each takes the pipeline's own lock for one copy or
    // swap; callers hold `running` locked so the entry cannot be stopped meanwhile. The defaults suit a
    // source that has no such pipeline (tests): no frame, and changes are dropped.
    [[nodiscard]] virtual std::optional<SourceFrame> latest_frame() const { return std::nullopt; }
    virtual void replace_rules(std::vector<Rule> /*rules*/) {}
    virtual void set_sort_set(std::optional<SortSet> /*set*/) {}
    // A new request replaces one the pipeline has not served yet.
    virtual void request_example(ExampleRequest /*request*/) {}
};

using RunningMap = std::map<std::int64_t, std::unique_ptr<RunningSource>>;

// Sources being stopped in the background. `ids`: those whose old run still holds its source, so a
// new start waits. `sources`: every run being stopped (quit's and earlier ones) until its thread has
// joined it, so quit can tell them to give up their clips.
struct StoppingSet {
    std::set<std::int64_t> ids;
    std::vector<std::weak_ptr<RunningSource>> sources;
};

// The threads that join stopped pipelines in the background. Finished ones are joined whenever a new
// one is added; `join_finished_or_detach` at quit joins what has ended and lets the rest go (the
// process is exiting; `stop_all_sources` has already waited for them within its bound).
class StopThreads {
public:
    StopThreads() = default;
    StopThreads(const StopThreads&) = delete;
    StopThreads& operator=(const StopThreads&) = delete;
    ~StopThreads();

    // Starts `body` on a new thread of the default stack size and keeps it here.
    void start(std::function<void()> body);
    // Whether a kept thread has not finished yet.
    [[nodiscard]] bool busy();
    // Joins every kept thread that has finished; detaches the others.
    void join_finished_or_detach();

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Takes out, under the lock, the entries whose thread has finished.
    std::vector<Entry> take_finished();

    std::mutex lock_;
    std::vector<Entry> threads_;
};

// Which run of each source is the newest. A run's reports arrive on its own thread; the final
// "stopped" of a run that was stopped may come long after (it waits for its clips), when the source
// already runs again. Such a report must not overwrite the state of the run that replaced it.
class SourceRuns {
public:
    // A new run of the source; answers its number (1, 2, ... per program run, never reused).
    std::uint64_t begin(std::int64_t source_id);
    // Whether `run` is the source's newest run.
    [[nodiscard]] bool current(std::int64_t source_id, std::uint64_t run) const;

private:
    mutable std::mutex lock_;
    std::uint64_t next_ = 0;
    std::map<std::int64_t, std::uint64_t> newest_;
};

// The action runner of one storage folder, shared by every source started with that folder.
struct CachedActionRunner {
    std::filesystem::path folder;
    std::shared_ptr<ActionRunner> runner;
};

// The started sources, with why a source set to start with the program did not, by source id, until
// it starts or is removed: the page shows that as it shows a failed Start.
struct RunningSources {
    RunningMap sources;
    std::map<std::int64_t, std::string> start_problems;
};

// The pack download in progress: its cancel flag (empty when none runs), and the download threads not
// joined yet (app/models/download_task.hpp), declared after the flag so they are joined before it goes.
struct DownloadSlot {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<std::jthread> threads;
};

struct AppState {
    AppState(std::optional<telemetry::TelemetryClient> telemetry_client, std::shared_ptr<EventEmitter> event_emitter,
             Settings initial_settings);

    // Absent only when telemetry was never started (tests).
    const std::optional<telemetry::TelemetryClient> telemetry;
    const std::shared_ptr<Guarded<StoppingSet>> stopping = std::make_shared<Guarded<StoppingSet>>();
    const std::shared_ptr<PreviewStore> previews = std::make_shared<PreviewStore>();
    const std::shared_ptr<EventEmitter> emitter;
    const std::shared_ptr<AppPipelineSink> sink;
    const std::shared_ptr<StopThreads> stop_threads = std::make_shared<StopThreads>();
    // Event rows on their way into the store, shared by every pipeline: rows the store refused wait
    // here past the end of the pipeline that recorded them.
    const std::shared_ptr<WaitingEvents> waiting_events = std::make_shared<WaitingEvents>();
    // Saves them when the store works again while no source records.
    const std::unique_ptr<WaitingRetry> waiting_retry =
        std::make_unique<WaitingRetry>(waiting_events, store_report_observer(sink));
    const std::shared_ptr<SourceRuns> runs = std::make_shared<SourceRuns>();
    // The inference sessions that the running sources share, one per model file.
    const std::shared_ptr<SessionCache> sessions;

    // Shows a desktop notification for a notify action: nothing when shown, else the reason. Set
    // once by the setup step before any source starts, or left empty for the session bus's
    // notification service (platform/notifier.hpp).
    std::function<std::optional<std::string>(const ActionNotification&)> notifier;

    Guarded<Settings> settings;

    Guarded<DownloadSlot> download;

    Guarded<RunningSources> running;

    // Taken alone, or after `running` through `lock_action_runner`; never together with `settings`.
    Guarded<std::optional<CachedActionRunner>> action_runner;

    // Set by the first quit-time stop: telemetry's shutdown wait is paid once.
    std::atomic<bool> telemetry_shut_down{false};

    // When the exit must be done, set by the first quit-time stop: a later one (the exit after the
    // quit command, a second Quit) waits only for what is left of it.
    Guarded<std::optional<std::chrono::steady_clock::time_point>> exit_deadline;

    // A copy of the settings (the lock is held only for the copy).
    [[nodiscard]] Settings settings_copy();
    // Number of entries in `running`, ended ones included.
    [[nodiscard]] std::size_t running_count();
};

// The one nesting of two locks of this record: the cached action runner while `running` is held (a
// start builds its source's runner). The held `running` is asked for, so wherever the two are held
// together the runner is the second; nothing takes `running` while it holds the runner.
[[nodiscard]] Guarded<std::optional<CachedActionRunner>>::Locked lock_action_runner(
    AppState& state, const Guarded<RunningSources>::Locked& running_held);

// Whether closing the main window should only hide it: background is true and at least one source
// is registered (ended ones count). Takes the settings lock, releases it, then the running lock.
[[nodiscard]] bool close_keeps_running(AppState& state);

// Stop one source synchronously: takes its entry out, joins it with no lock held, drops its preview.
void stop_source_pipeline(AppState& state, std::int64_t source_id);

// Removes entries whose pipeline has ended (their joins return at once). Caller holds `running`.
void prune_ended(RunningMap& running);

// How long the whole exit waits for sources to stop: their clips are ended at once, and this is the
// encoders' time to write them. The last kQuitGiveUp of it (at most half of it) is for clips given
// up: every source still finishing clips is told to end its encoders, so each event gets its outcome.
inline constexpr std::chrono::seconds kQuitWait{30};
inline constexpr std::chrono::seconds kQuitGiveUp{7};

// Keeps a run being stopped in StoppingSet::sources until it is gone, so quit can reach it.
void track_stopping_source(AppState& state, const std::shared_ptr<RunningSource>& source);

// Quit-time stop: moves every entry out under the lock and stops them all at once, each on a stop
// thread with no lock held. While a source is being stopped (this quit's or an earlier stop's), or
// events wait for a store that still refuses them, the page hears "app:quitting" ({"unsaved": n} -
// it shows that clips are being finished and how many events cannot be saved). Waits for every stop
// thread until the give-up point, tells the sources still finishing clips to give them up, waits up
// to the end of the bound (for the stop threads, then for the action runner's jobs, so every event's
// last outcome is recorded), lets the rest go. Waiting events get a last try once the sources
// stopped; those the store still refuses are lost, and when their number differs the page hears
// "app:quitting" again. Then shuts telemetry down. One bound for the program's exit: the first call
// sets it (now + `wait`), later calls only wait for what is left of it. Does nothing without a state.
void stop_all_sources(AppState* state, std::chrono::milliseconds wait = kQuitWait);

}  // namespace vistrel::app
