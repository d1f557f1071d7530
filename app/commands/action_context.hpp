#pragma once

// The shell's side of the action runner: one shared runner per storage folder, the notifier and
// the result callback that records an event's outcomes and tells the page.

#include "actions/action_runner.hpp"
#include "app/state/app_env.hpp"
#include "app/state/app_state.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vistrel::app {

// Whether two folders name the same place as written: repeated or trailing "/" and "." components
// make no difference, ".." is not resolved, letter case matters.
[[nodiscard]] bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The runner of the current storage folder: the cached one when the folder is the same, else a new
// one (folder created with its parents, quiet_mode set from the settings) that replaces the cache.
// Its notifier is the state's `notifier` (else the desktop's notification service) and shows nothing
// while quiet_mode is set; its callbacks hold no reference to the state.
// Takes the settings lock, then the action-runner lock, never both at once.
[[nodiscard]] std::expected<std::shared_ptr<ActionRunner>, std::string> build_action_context(AppState& state,
                                                                                            const AppEnv& env);
// The same for a start, which holds `running` meanwhile: the runner is reached through
// `lock_action_runner`, the one order in which the two are held together.
[[nodiscard]] std::expected<std::shared_ptr<ActionRunner>, std::string> build_action_context(
    AppState& state, const AppEnv& env, const Guarded<RunningSources>::Locked& running_held);

// A job's results: a test run (event id ≤ 0) emits "action:test" {"results": [...]}; otherwise the
// event's actions (and its snapshot, when the job saved one) are stored and then "event:updated"
// {"eventId": id} is emitted; a store that cannot be opened or written is logged and nothing is
// emitted. The results of an event that waits for the store (`waiting`) are kept with its row and
// stored with it, and the page hears of them with the event itself.
void on_action_result(const std::shared_ptr<EventEmitter>& emitter, const AppEnv& env, const ActionResults& results,
                      WaitingEvents* waiting = nullptr);

}  // namespace vistrel::app
