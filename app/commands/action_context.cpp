#include "app/commands/action_context.hpp"

#include "actions/action.hpp"
#include "app/state/program_folders.hpp"
#include "db/events_table.hpp"
#include "platform/folders.hpp"
#include "platform/log.hpp"
#include "platform/notifier.hpp"

#include <fmt/format.h>

#include <vector>

namespace vistrel::app {

namespace {

std::vector<std::string> folder_components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

// `take_runner` locks the cached runner once the settings have been read (their lock released).
template <typename TakeRunner>
std::expected<std::shared_ptr<ActionRunner>, std::string> runner_for_storage(AppState& state, const AppEnv& env,
                                                                            TakeRunner take_runner) {
    const Settings settings = state.settings_copy();
    auto folder = captures_dir(env, settings);
    if (!folder) return std::unexpected(folder.error());

    auto cached = take_runner();
    if (*cached && same_folder((*cached)->folder, *folder)) return (*cached)->runner;

    if (auto made = platform::ensure_private_dir(*folder); !made) return std::unexpected(made.error().message);

    // The callbacks hold copies, never the state: a worker may finish its last job while the program
    // is tearing the state down.
    auto notifier = state.notifier;
    auto runner = start_action_runner(
        *folder,
        [notifier](const ActionNotification& notification) -> std::optional<std::string> {
            // The user may have asked for quiet after the job started.
            if (quiet_mode.load(std::memory_order_relaxed)) return std::nullopt;
            if (notifier) return notifier(notification);
            static platform::DesktopNotifier desktop("Velmora Vistrel");
            return desktop.notify(notification.title, notification.body);
        },
        [emitter = state.emitter, env, waiting = state.waiting_events](const ActionResults& results) {
            on_action_result(emitter, env, results, waiting.get());
        });
    if (!runner) return std::unexpected(runner.error());
    quiet_mode.store(settings_in_effect(settings).quiet, std::memory_order_relaxed);
    *cached = CachedActionRunner{*folder, *runner};
    return *runner;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return folder_components(a) == folder_components(b);
}

std::expected<std::shared_ptr<ActionRunner>, std::string> build_action_context(AppState& state, const AppEnv& env) {
    return runner_for_storage(state, env, [&state] { return state.action_runner.lock(); });
}

std::expected<std::shared_ptr<ActionRunner>, std::string> build_action_context(
    AppState& state, const AppEnv& env, const Guarded<RunningSources>::Locked& running_held) {
    return runner_for_storage(state, env, [&] { return lock_action_runner(state, running_held); });
}

void on_action_result(const std::shared_ptr<EventEmitter>& emitter, const AppEnv& env, const ActionResults& results,
                      WaitingEvents* waiting) {
    const std::string outcomes = action_outcomes_json(results.outcomes);
    if (results.event_id <= 0) {
        if (emitter) emitter->emit("action:test", fmt::format(R"({{"results":{}}})", outcomes));
        return;
    }
    std::optional<std::string> snapshot;
    if (results.snapshot) snapshot = results.snapshot->string();
    // The clip's own report stores the path too, from another thread and at another moment; the
    // outcome that calls it saved must not be readable without it.
    const std::optional<std::string> clip = saved_clip(results);
    std::int64_t event_id = results.event_id;
    if (waiting != nullptr) {
        const auto attached = waiting->attach_actions(event_id, outcomes, snapshot, clip);
        if (attached.kept || attached.id == 0) return;
        event_id = attached.id;
    }
    auto stored = [&]() -> std::expected<void, std::string> {
        auto conn = open_database(env);
        if (!conn) return std::unexpected(conn.error());
        if (auto set = db::set_event_actions(*conn, event_id, outcomes, snapshot, clip); !set) {
            return std::unexpected(set.error().text());
        }
        return {};
    }();
    // The page would reload the event and find the old outcomes: only a stored result is announced.
    if (!stored) {
        log::warn("actions", "event {}: storing the action results failed: {}", event_id, stored.error());
        return;
    }
    if (emitter) emitter->emit("event:updated", fmt::format(R"({{"eventId":{}}})", event_id));
}

}  // namespace vistrel::app
