#include "app/state/app_state.hpp"

#include "detect/session_cache.hpp"

#include <thread>
#include <vector>

namespace vistrel::app {

StopThreads::~StopThreads() { join_finished_or_detach(); }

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
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        try {
            body();
        } catch (...) {
        }
        done->store(true);
    });
    std::lock_guard guard(lock_);
    threads_.push_back(Entry{std::move(thread), std::move(done)});
}

void StopThreads::join_finished_or_detach() {
    for (auto& entry : take_finished()) entry.thread.join();
    std::vector<Entry> rest;
    {
        std::lock_guard guard(lock_);
        rest.swap(threads_);
    }
    for (auto& entry : rest) entry.thread.detach();
}

AppState::AppState(std::optional<telemetry::TelemetryClient> telemetry_client, std::shared_ptr<EventEmitter> event_emitter,
                   Settings initial_settings)
    : telemetry(std::move(telemetry_client)),
      emitter(event_emitter),
      sink(std::make_shared<AppPipelineSink>(std::move(event_emitter), previews)),
      sessions(std::make_shared<SessionCache>()),
      settings(std::move(initial_settings)) {}

Settings AppState::settings_copy() {
    std::lock_guard guard(settings_lock);
    return settings;
}

std::size_t AppState::running_count() {
    std::lock_guard guard(running_lock);
    return running.size();
}

bool close_keeps_running(AppState& state) {
    bool background = false;
    {
        std::lock_guard guard(state.settings_lock);
        background = state.settings.background == true;
    }
    return background && state.running_count() > 0;
}

void prune_ended(RunningMap& running) {
    std::erase_if(running, [](const auto& entry) { return !entry.second || entry.second->ended(); });
}

void stop_source_pipeline(AppState& state, std::int64_t source_id) {
    std::unique_ptr<RunningSource> source;
    {
        std::lock_guard guard(state.running_lock);
        auto it = state.running.find(source_id);
        if (it == state.running.end()) return;
        source = std::move(it->second);
        state.running.erase(it);
    }
    if (source) source->stop();
    state.previews->remove(source_id);
}

void stop_all_sources(AppState* state, std::chrono::milliseconds stop_thread_wait) {
    if (state == nullptr) return;
    RunningMap taken;
    {
        std::lock_guard guard(state->running_lock);
        taken.swap(state->running);
    }
    for (auto& [id, source] : taken) {
        if (source) source->stop();
        source.reset();
    }
    // Sources being stopped on stop threads may be finishing a clip; give them a bounded time.
    const auto deadline = std::chrono::steady_clock::now() + stop_thread_wait;
    for (;;) {
        {
            std::lock_guard guard(state->stopping->lock);
            if (state->stopping->ids.empty()) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state->stop_threads->join_finished_or_detach();
    if (state->telemetry) telemetry::telemetry_shutdown(*state->telemetry);
}

}  // namespace vistrel::app
