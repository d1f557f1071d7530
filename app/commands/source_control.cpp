/*
 * Builds a pipeline from a stored source row, registers it, and takes it down again on a thread of
 * its own. An observer carries the pipeline's reports to the shared sink, and a wrapper puts its
 * handle into the registry; the two share an `ended` flag that the observer sets and the wrapper
 * reads. A run number, taken when the observer is made, decides whose phases and previews still
 * count. Stops and starts of one source meet in the `stopping` set: a stop puts the id in, its
 * thread takes it out after the release, and a start looks there before it locks `running`.
 */
#include "app/commands/source_control.hpp"

#include "app/commands/action_context.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/model_packs.hpp"
#include "app/state/program_folders.hpp"
#include "db/sources_table.hpp"
#include "pipeline/pipeline_handle.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace vistrel::app {

namespace {

// With kStoppingPause this bounds a start's wait at about 5 seconds: 100 × 50 ms.
constexpr int kStoppingPolls = 100;
// Belongs to the stop thread's wait in release_source, which looks every kReleasePoll: at most
// about 500 times.
constexpr auto kReleaseLimit = std::chrono::seconds(10);
constexpr auto kReleasePoll = std::chrono::milliseconds(20);
constexpr auto kStoppingPause = std::chrono::milliseconds(50);

// Forwards a pipeline's reports to the shared sink and notes its last one, "stopped". The source's
// picture goes with that last report: a preview stored after the stop command dropped it would
// otherwise stay served for a source that no longer runs.
class SourceObserver final : public PipelineObserver {
public:
    SourceObserver(std::shared_ptr<AppPipelineSink> sink, std::shared_ptr<PreviewStore> previews,
                   std::shared_ptr<SourceRuns> runs, std::uint64_t run, std::shared_ptr<std::atomic<bool>> ended)
        : sink_(std::move(sink)),
          previews_(std::move(previews)),
          runs_(std::move(runs)),
          run_(run),
          ended_(std::move(ended)) {}
    void on_preview(PreviewFrame frame) override {
        if (current(frame.source_id)) sink_->on_preview(std::move(frame));
    }
    void on_phase(std::int64_t source_id, SourcePhase phase) override {
        // Worked out before the phase is moved into the sink; afterwards the variant could no
        // longer be relied on.
        const bool last = std::holds_alternative<SourcePhase::Stopped>(phase.value);
        if (current(source_id)) {
            if (last && previews_) previews_->remove(source_id);
            sink_->on_phase(source_id, std::move(phase));
        }
        // Set for an outdated run too, because that run's own wrapper still waits on this flag. It
        // comes after the sink call, so whoever sees `ended` knows a current run's last report was
        // passed on.
        if (last) ended_->store(true);
    }
    void on_event_new(std::int64_t source_id, std::int64_t event_id) override {
        sink_->on_event_new(source_id, event_id);
    }
    void on_event_updated(std::int64_t source_id, std::int64_t event_id, std::optional<std::string> clip) override {
        sink_->on_event_updated(source_id, event_id, std::move(clip));
    }
    void on_store_trouble(std::int64_t source_id, const StoreTrouble& trouble) override {
        sink_->on_store_trouble(source_id, trouble);
    }

private:
    // A newer run of the source owns its card and picture; this one only finishes its events.
    [[nodiscard]] bool current(std::int64_t source_id) const { return !runs_ || runs_->current(source_id, run_); }

    std::shared_ptr<AppPipelineSink> sink_;
    std::shared_ptr<PreviewStore> previews_;
    // May be null; each report then counts as current.
    std::shared_ptr<SourceRuns> runs_;
    std::uint64_t run_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// Owns one pipeline on behalf of the registry. Whoever drops the last reference stops the pipeline
// and may wait for its clips, so that should happen on a thread that can afford it.
class PipelineSource final : public RunningSource {
public:
    PipelineSource(PipelineHandle handle, std::shared_ptr<std::atomic<bool>> ended)
        : handle_(std::move(handle)), ended_(std::move(ended)) {}
    // The background stop calls stop() and then destroys the object, so stop_pipeline is called a
    // second time on the same handle and has to accept that.
    ~PipelineSource() override { stop(); }
    PipelineSource(const PipelineSource&) = delete;
    PipelineSource& operator=(const PipelineSource&) = delete;

    [[nodiscard]] bool ended() const override { return ended_->load(); }
    void stop() override { stop_pipeline(handle_); }
    // Asks the pipeline to stop and waits until it has let go of its source, not until it has
    // finished. It returns after the limit as well, without telling which of the two happened.
    void release_source() override {
        const auto& shared = handle_.shared();
        if (!shared) return;
        shared->stop.store(true);
        // The capture ends within a frame wait; the bound only guards against one that hangs.
        const auto until = std::chrono::steady_clock::now() + kReleaseLimit;
        // `ended` is tested too, so a run that is already over does not cost the full 10 seconds.
        while (!shared->source_released.load() && !ended() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kReleasePoll);
        }
    }
    // Raises a flag and returns; the pipeline acts on it in its own time, and a stop() is still
    // needed to wait for it.
    void give_up_clips() override {
        if (const auto& shared = handle_.shared()) shared->give_up_clips.store(true);
    }
    [[nodiscard]] std::chrono::steady_clock::time_point started_at() const override { return handle_.started_at(); }
    [[nodiscard]] std::optional<SourceFrame> latest_frame() const override { return vistrel::latest_frame(handle_); }
    void replace_rules(std::vector<Rule> rules) override { vistrel::replace_rules(handle_, std::move(rules)); }
    void set_sort_set(std::optional<SortSet> set) override { set_sort_examples(handle_, std::move(set)); }
    void request_example(ExampleRequest request) override {
        handle_.shared()->put_example_request(std::move(request));
    }

private:
    PipelineHandle handle_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// No default label, so a compiler that warns about unhandled enumerators points here when Model
// grows. The last return covers a value outside the enum.
Pack pack_for_model(Model model) {
    switch (model) {
    case Model::Standard: return Pack::Standard;
    case Model::Extended: return Pack::Extended;
    case Model::Accurate: return Pack::Accurate;
    }
    return Pack::Standard;
}

// A config without a sort part counts as off, just like one that has it disabled.
bool sort_enabled(const SourceConfig& config) { return config.sort && config.sort->enabled; }

// Gives up silently when the polls run out, and the start then goes on. The lock on `stopping` is
// dropped before each pause; otherwise the stop thread could not take the id out.
void wait_for_earlier_stop(AppState& state, std::int64_t source_id) {
    for (int poll = 0; poll < kStoppingPolls; ++poll) {
        if (!state.stopping->lock()->ids.contains(source_id)) return;
        std::this_thread::sleep_for(kStoppingPause);
    }
}

}  // namespace

std::shared_ptr<PipelineObserver> source_observer(AppState& state, std::int64_t source_id,
                                                  std::shared_ptr<std::atomic<bool>> ended) {
    // From this call on, observers of earlier runs of the source are outdated, so it must come
    // before the new pipeline can report anything.
    const std::uint64_t run = state.runs->begin(source_id);
    return std::make_shared<SourceObserver>(state.sink, state.previews, state.runs, run, std::move(ended));
}

std::uint64_t detector_threads(std::uint64_t cpus, std::size_t running) {
    // The 1 stands for the pipeline about to start and keeps the divisor above zero. 16 processors
    // with 3 running give 16 / 4 = 4 threads; a single processor gives 1, raised to 2; 64 are cut
    // to 8.
    return std::clamp<std::uint64_t>(cpus / (std::uint64_t{running} + 1), 2, 8);
}

std::expected<std::unique_ptr<RunningSource>, std::string> spawn_real_pipeline(AppState& state, PipelineConfig config,
                                                                               std::shared_ptr<ActionRunner> runner,
                                                                               std::optional<SortSet> sort_set) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto observer = source_observer(state, config.source_id, ended);
    auto handle = spawn_pipeline(std::move(config), std::move(observer), std::move(runner), std::move(sort_set));
    if (!handle) return std::unexpected(handle.error());
    return std::make_unique<PipelineSource>(std::move(*handle), std::move(ended));
}

std::expected<void, std::string> start_source_pipeline(const CommandEnv& ctx, std::int64_t source_id) {
    AppState& state = ctx.state;
    auto conn = open_database(ctx.env);
    if (!conn) return std::unexpected(conn.error());
    auto row = db::get_source_row(*conn, source_id);
    if (!row) return std::unexpected(row.error().text());
    // The outer value says the query worked, the inner one whether the row exists.
    if (!*row) return std::unexpected(std::string("that source no longer exists"));
    const SourceRecord& source = **row;
    const Settings settings = state.settings_copy();

    // Done before `running` is locked: this can take seconds, and commands that need the registry
    // would have to wait along.
    wait_for_earlier_stop(state, source_id);

    // Kept until the pipeline is registered, so two starts of the same source cannot both find it
    // absent and spawn two.
    const auto running = state.running.lock();
    // Must come before the lookup: an entry that ended by itself would otherwise answer "already
    // running", and it would also take a share of the threads.
    prune_ended(running->sources);
    if (running->sources.contains(source_id)) return {};

    // Needed whatever the model, and tested first: a source set to Extended with no packs at all
    // gets this error, not PACK_REQUIRED.
    if (!pack_installed(ctx.env, Pack::Standard)) return std::unexpected(std::string("MODELS_REQUIRED"));
    if (!pack_installed(ctx.env, pack_for_model(source.config.model))) {
        return std::unexpected(std::string("PACK_REQUIRED"));
    }
    const bool with_sort = sort_enabled(source.config);
    if (with_sort && !pack_installed(ctx.env, Pack::Sort)) return std::unexpected(std::string("SORT_PACK_REQUIRED"));

    auto rules = db::load_rules(*conn, source_id);
    if (!rules) return std::unexpected(rules.error().text());
    std::optional<SortSet> sort_set;
    if (with_sort) {
        auto loaded = load_sort_set(*conn);
        if (!loaded) return std::unexpected(loaded.error());
        sort_set = std::move(*loaded);
    }
    auto runner = build_action_context(state, ctx.env, running);
    if (!runner) return std::unexpected(runner.error());
    auto storage = captures_dir(ctx.env, settings);
    if (!storage) return std::unexpected(storage.error());

    PipelineConfig config;
    config.source_id = source_id;
    config.source_name = source.name;
    config.kind = source.kind;
    config.config = source.config;
    config.rules = std::move(*rules);
    // The source is not registered yet, so size() counts the others; detector_threads adds this
    // one.
    config.detector_threads = detector_threads(ctx.cpu_count(), running->sources.size());
    config.sessions = state.sessions;
    config.waiting = state.waiting_events;
    auto models = models_dir(ctx.env);
    if (!models) return std::unexpected(models.error());
    auto db_path = database_path(ctx.env);
    if (!db_path) return std::unexpected(db_path.error());
    config.models_folder = std::move(*models);
    config.db_path = std::move(*db_path);
    config.storage_dir = std::move(*storage);

    const PipelineSpawner& spawn = ctx.services.spawn;
    // A spawner set in the services replaces the real one and must return a source that can be
    // registered.
    auto started = spawn ? spawn(state, std::move(config), std::move(*runner), std::move(sort_set))
                         : spawn_real_pipeline(state, std::move(config), std::move(*runner), std::move(sort_set));
    if (!started) return std::unexpected(started.error());
    // Registered after a successful spawn, so no failed start leaves an entry behind.
    running->sources[source_id] = std::move(*started);
    ctx.usage(std::string("source_started_") + std::string(source.kind.tag()));
    return {};
}

std::expected<void, std::string> start_source_pipeline(AppState& state, const AppEnv& env, std::int64_t source_id) {
    const CommandEnv ctx{state, env, nullptr, real_services()};
    return start_source_pipeline(ctx, source_id);
}

std::optional<std::chrono::steady_clock::duration> stop_source_in_background(AppState& state, std::int64_t source_id) {
    std::unique_ptr<RunningSource> source;
    {
        auto running = state.running.lock();
        auto it = running->sources.find(source_id);
        if (it == running->sources.end()) return std::nullopt;
        // Taken out under the lock; from here on no other command can find this run.
        source = std::move(it->second);
        running->sources.erase(it);
    }
    const auto now = std::chrono::steady_clock::now();
    // A null entry counts as zero time, which still tells the caller that the source was
    // registered. The maximum keeps the answer from going negative.
    const auto ran = source ? std::max(now - source->started_at(), std::chrono::steady_clock::duration::zero())
                            : std::chrono::steady_clock::duration::zero();
    state.stopping->lock()->ids.insert(source_id);
    // The job owns the entry and the shared set, not the state: it may outlive a quick quit.
    std::shared_ptr<RunningSource> job(std::move(source));
    // Keeps the run within reach of a quit, which may have to tell it to give up its clips.
    track_stopping_source(state, job);
    state.stop_threads->start([job, stopping = state.stopping, previews = state.previews, source_id]() mutable {
        if (job) job->release_source();
        // Released: nothing of this run stores a picture any more. Before the id leaves `stopping`,
        // so a new start of the source cannot have stored one yet.
        previews->remove(source_id);
        stopping->lock()->ids.erase(source_id);
        // The run may still be finishing its clips; a new run of the source need not wait for that.
        if (job) job->stop();
        // Drops this thread's reference here, so the destructor runs on the stop thread if it was
        // the last one.
        job.reset();
    });
    return ran;
}

}  // namespace vistrel::app
