/*
 * Holds the operations on the shared state that need care with locks and threads, above all
 * stopping sources. A source leaves the running map under its lock and is joined after the lock is
 * released, so a slow encoder blocks nobody who needs the map. Stop threads report their end
 * through an atomic flag, which the quit code polls because a std::thread cannot be joined with a
 * time limit. Quitting goes through stop_all_sources, whose steps depend on their order: stop,
 * give up clips, wait for actions, flush rows, end telemetry.
 */
#include "app/state/app_state.hpp"

#include "actions/action_runner.hpp"
#include "detect/session_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

namespace vistrel::app {

StopThreads::~StopThreads() { join_finished_or_detach(); }

// Entries are moved out so that callers join them without holding lock_.
std::vector<StopThreads::Entry> StopThreads::take_finished() {
    std::vector<Entry> finished;
    std::lock_guard guard(lock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
            finished.push_back(std::move(*it));
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

void StopThreads::start(std::function<void()> body) {
    for (auto& entry : take_finished()) entry.thread.join();  // returns at once: the body has ended
    // Shared by the entry and the thread: a detached thread can still set it after its entry is
    // gone.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        // An exception leaving a thread's function would end the program. Swallowing it also lets
        // the flag below be set, without which busy() would stay true.
        try {
            body();
        } catch (...) {
        }
        done->store(true);
    });
    std::lock_guard guard(lock_);
    threads_.push_back(Entry{std::move(thread), std::move(done)});
}

bool StopThreads::busy() {
    std::lock_guard guard(lock_);
    return std::any_of(threads_.begin(), threads_.end(), [](const Entry& entry) { return !entry.done->load(); });
}

void StopThreads::join_finished_or_detach() {
    for (auto& entry : take_finished()) entry.thread.join();
    std::vector<Entry> rest;
    {
        std::lock_guard guard(lock_);
        rest.swap(threads_);
    }
    // Destroying a joinable std::thread terminates the program, so each one left must be detached.
    for (auto& entry : rest) entry.thread.detach();
}

std::uint64_t SourceRuns::begin(std::int64_t source_id) {
    std::lock_guard guard(lock_);
    // One counter serves all sources. If source 7 begins, then 9, then 7 again, they get 1, 2 and
    // 3; current(7, 1) is then false and current(9, 2) still true.
    const std::uint64_t run = ++next_;
    newest_[source_id] = run;
    return run;
}

bool SourceRuns::current(std::int64_t source_id, std::uint64_t run) const {
    std::lock_guard guard(lock_);
    const auto it = newest_.find(source_id);
    return it != newest_.end() && it->second == run;
}

AppState::AppState(std::optional<telemetry::TelemetryClient> telemetry_client, std::shared_ptr<EventEmitter> event_emitter,
                   Settings initial_settings)
    : telemetry(std::move(telemetry_client)),
      emitter(event_emitter),
      sink(std::make_shared<AppPipelineSink>(std::move(event_emitter), previews)),
      sessions(std::make_shared<SessionCache>()),
      settings(std::move(initial_settings)) {}

Settings AppState::settings_copy() {
    return settings.with([](const Settings& held) { return held; });
}

std::size_t AppState::running_count() {
    return running.with([](const RunningSources& held) { return held.sources.size(); });
}

Guarded<std::optional<CachedActionRunner>>::Locked lock_action_runner(
    AppState& state, [[maybe_unused]] const Guarded<RunningSources>::Locked& running_held) {
    return state.action_runner.lock();
}

bool close_keeps_running(AppState& state) {
    const bool background =
        state.settings.with([](const Settings& held) { return settings_in_effect(held).background; });
    return background && state.running_count() > 0;
}

void prune_ended(RunningMap& running) {
    std::erase_if(running, [](const auto& entry) { return !entry.second || entry.second->ended(); });
}

void stop_source_pipeline(AppState& state, std::int64_t source_id) {
    std::unique_ptr<RunningSource> source;
    {
        auto running = state.running.lock();
        auto it = running->sources.find(source_id);
        if (it == running->sources.end()) return;
        source = std::move(it->second);
        running->sources.erase(it);
    }
    if (source) source->stop();
    // Comes after stop(), because a pipeline not yet joined may still deliver a preview.
    state.previews->remove(source_id);
}

namespace {

constexpr auto kQuitPoll = std::chrono::milliseconds(20);

// Waits until no stop thread runs or the instant has come; answers whether they all ended.
bool wait_for_stop_threads(AppState& state, std::chrono::steady_clock::time_point until) {
    while (state.stop_threads->busy()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kQuitPoll);
    }
    return true;
}

std::chrono::steady_clock::time_point exit_deadline(AppState& state, std::chrono::milliseconds wait) {
    auto deadline = state.exit_deadline.lock();
    // Later calls ignore their own wait: if the first allows 30 s, a call 10 s later has 20 s
    // left.
    if (!*deadline) *deadline = std::chrono::steady_clock::now() + wait;
    return **deadline;
}

void give_up_stopping_clips(AppState& state) {
    std::vector<std::shared_ptr<RunningSource>> sources;
    // Strong references are collected under the lock and used after it, so no source can vanish
    // during its call and the lock is not held meanwhile.
    state.stopping->with([&sources](const StoppingSet& held) {
        for (const auto& weak : held.sources) {
            if (auto source = weak.lock()) sources.push_back(std::move(source));
        }
    });
    for (const auto& source : sources) source->give_up_clips();
}

}  // namespace

void track_stopping_source(AppState& state, const std::shared_ptr<RunningSource>& source) {
    if (!source) return;
    auto stopping = state.stopping->lock();
    // Runs already gone are dropped at each addition, which keeps the list from growing through
    // the session.
    std::erase_if(stopping->sources, [](const auto& weak) { return weak.expired(); });
    stopping->sources.push_back(source);
}

void stop_all_sources(AppState* state, std::chrono::milliseconds wait) {
    if (state == nullptr) return;
    const auto deadline = exit_deadline(*state, wait);
    // A wait of 30 s gives up clips 7 s before the deadline, at 23 s; a wait of 4 s does so after
    // 2 s.
    const auto give_up_at =
        deadline - std::min<std::chrono::milliseconds>(kQuitGiveUp, wait / 2);
    RunningMap taken;
    state->running.with([&taken](RunningSources& held) { taken.swap(held.sources); });
    // Rows the store still refuses are tried once more; the page says how many cannot be saved.
    const auto store_reports = store_report_observer(state->sink);
    const std::size_t unsaved = state->waiting_events->try_now(*store_reports);
    if ((!taken.empty() || state->stop_threads->busy() || unsaved > 0) && state->emitter) {
        state->emitter->emit("app:quitting", fmt::format(R"({{"unsaved":{}}})", unsaved));
    }
    // Each source ends its clip and waits for its encoder; one after another, the waits would add up.
    for (auto& [id, source] : taken) {
        std::shared_ptr<RunningSource> job(std::move(source));
        // Registered before its thread starts, so the give-up step below can find it.
        track_stopping_source(*state, job);
        try {
            // The lambda copies job, so the catch block still has the source if no thread could be
            // created.
            state->stop_threads->start([job]() mutable {
                if (job) job->stop();
                // Drops the thread's reference inside the body, so if it is the last one,
                // destruction ends before the thread counts as finished.
                job.reset();
            });
        } catch (const std::system_error&) {
            // No thread to be had: this one stops here.
            if (job) job->stop();
        }
    }
    // Sources stopped earlier on stop threads may be finishing a clip too: the same wait covers them.
    if (!wait_for_stop_threads(*state, give_up_at)) {
        give_up_stopping_clips(*state);
        (void)wait_for_stop_threads(*state, deadline);
    }
    // The events' last outcomes (a clip given up included) are recorded by the action workers.
    std::shared_ptr<ActionRunner> runner;
    // Copies the pointer only, so the long wait below does not hold the runner's lock.
    state->action_runner.with([&runner](const std::optional<CachedActionRunner>& held) {
        if (held) runner = held->runner;
    });
    if (runner) (void)runner->wait_idle(deadline);
    state->stop_threads->join_finished_or_detach();
    // The stopped sources' last rows, and any rows that waited, get one last try.
    if (const std::size_t lost = state->waiting_events->flush_at_exit(*store_reports); lost != unsaved && state->emitter) {
        // Also sent when the number falls: 3 unsaved before and 0 now tells the page 0.
        state->emitter->emit("app:quitting", fmt::format(R"({{"unsaved":{}}})", lost));
    }
    // exchange returns the old value, so just the first caller to get here runs the shutdown.
    if (state->telemetry && !state->telemetry_shut_down.exchange(true)) telemetry::telemetry_shutdown(*state->telemetry);
}

}  // namespace vistrel::app
