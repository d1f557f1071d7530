#include "actions/action_runner.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "actions/action_kinds.hpp"
#include "actions/snapshot.hpp"
#include "db/event_store.hpp"
#include "platform/log.hpp"
#include "platform/thread_guard.hpp"

namespace vistrel {

std::atomic<bool> quiet_mode{false};

namespace {

constexpr std::chrono::milliseconds CLIP_POLL{300};

using Queue = BoundedQueue<ActionJob>;

bool waits_for_clip(const Action& action) {
    const auto* program = std::get_if<Action::Program>(&action.value);
    return program != nullptr && std::any_of(program->args.begin(), program->args.end(), [](const std::string& arg) {
               return arg.find("{clip}") != std::string::npos;
           });
}

// Polls a fresh store connection until the event's row names its clip or the deadline passes.
std::optional<std::filesystem::path> wait_for_clip(const std::filesystem::path& db_path, std::int64_t event_id,
                                                   std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + std::min(wait, kMaxClipWait);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (auto conn = db::open_event_store(db_path)) {
            if (auto row = db::get_event_row(*conn, event_id); row && *row && (*row)->clip) {
                return std::filesystem::path(*(*row)->clip);
            }
        }
        std::this_thread::sleep_for(CLIP_POLL);
    }
}

void action_worker_loop(const std::shared_ptr<Queue>& queue, const std::shared_ptr<const ActionContext>& context) {
    while (auto job = queue->pop()) {
        run_event_actions(*context, std::move(*job));
    }
}

}  // namespace

bool needs_snapshot(const std::vector<Action>& actions) {
    return std::any_of(actions.begin(), actions.end(), [](const Action& a) {
        if (std::holds_alternative<Action::Snapshot>(a.value) || std::holds_alternative<Action::Notify>(a.value)) {
            return true;
        }
        const auto* webhook = std::get_if<Action::Webhook>(&a.value);
        return webhook != nullptr && webhook->include_snapshot;
    });
}

ActionRunner::ActionRunner(std::shared_ptr<Queue> queue, std::shared_ptr<const ActionContext> context)
    : queue_(std::move(queue)), context_(std::move(context)) {}

ActionRunner::~ActionRunner() { queue_->close(); }

std::expected<std::shared_ptr<ActionRunner>, std::string> start_action_runner(
    std::filesystem::path storage_dir, std::optional<std::filesystem::path> db_path, ActionNotifier notifier,
    ActionResultSink on_result) {
    auto context = std::make_shared<const ActionContext>(
        ActionContext{std::move(storage_dir), std::move(db_path), std::move(notifier), std::move(on_result)});
    auto queue = std::make_shared<Queue>(kActionQueueCapacity);
    auto runner = std::make_shared<ActionRunner>(queue, context);
    for (std::size_t i = 0; i < kActionWorkers; ++i) {
        auto thread = platform::NamedThread::start({.name = "vistrel-actions-" + std::to_string(i)},
                                                   [queue, context] { action_worker_loop(queue, context); });
        // Dropping the runner closes the queue, so the workers already started end by themselves.
        if (!thread) return std::unexpected("spawn action worker: " + thread.error().message);
        thread->detach();
    }
    return runner;
}

bool enqueue_actions(ActionRunner& runner, std::vector<Action> actions, EventInfo event,
                     std::chrono::milliseconds clip_wait) {
    ActionJob job{std::move(actions), std::move(event), clip_wait};
    if (runner.queue().try_push(job)) return true;
    log::warn("actions", "action queue full; actions for one event were skipped");
    return false;
}

void run_event_actions(const ActionContext& context, ActionJob job) {
    try {
        ActionResults results;
        results.event_id = job.event.event_id;
        std::optional<std::filesystem::path> snapshot;
        if (needs_snapshot(job.actions)) {
            auto saved = save_snapshot(context.storage_dir, job.event);
            if (saved) {
                snapshot = *saved;
                results.outcomes.push_back({"snapshot", true, "saved", saved->string()});
            } else {
                results.outcomes.push_back({"snapshot", false, saved.error(), std::nullopt});
            }
        }
        const bool has_clip_action = std::any_of(job.actions.begin(), job.actions.end(), [](const Action& a) {
            return std::holds_alternative<Action::Clip>(a.value);
        });
        ActionJobState state{context, job.event, snapshot, results.outcomes};
        std::vector<const Action*> waiting;
        for (const Action& action : job.actions) {
            if (has_clip_action && waits_for_clip(action)) {
                waiting.push_back(&action);
            } else {
                run_action(state, action, std::nullopt);
            }
        }
        if (!waiting.empty()) {
            std::optional<std::filesystem::path> clip;
            if (job.event.event_id > 0 && context.db_path) clip = wait_for_clip(*context.db_path, job.event.event_id, job.clip_wait);
            for (const Action* action : waiting) run_action(state, *action, clip);
        }
        results.snapshot = std::move(snapshot);
        if (context.on_result) context.on_result(results);
    } catch (const std::exception& e) {
        log::error("actions", "actions of event {} failed: {}", job.event.event_id, e.what());
    } catch (...) {
        log::error("actions", "actions of event {} failed", job.event.event_id);
    }
}

}  // namespace vistrel
