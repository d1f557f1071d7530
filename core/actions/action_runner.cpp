/*
 * Takes jobs from a bounded queue and runs each on a detached worker, in one pass or two.
 * enqueue_actions counts and offers a job; a worker pops it, and run_event_actions runs its
 * actions, reports, and parks the job if its clip is still to come. The clip receiver's wake-up
 * puts the job back on the queue, where finish_after_clip completes it from the results kept from
 * the first pass. The count token travels inside the job, so wait_idle sees a parked job as
 * unfinished. Workers share ownership of the queue and context with the runner, and so can outlast
 * it.
 */
#include "actions/action_runner.hpp"

#include <algorithm>
#include <exception>

#include "actions/action_kinds.hpp"
#include "actions/snapshot.hpp"
#include "json/tagged_union.hpp"
#include "platform/log.hpp"
#include "platform/thread_guard.hpp"

namespace vistrel {

std::atomic<bool> quiet_mode{false};

namespace {

using Queue = BoundedQueue<ActionJob>;

// Whether the action needs the event's clip path, so waits for the clip to settle. One answer per kind
// and no generic one: a new kind does not compile until it says.
bool waits_for_clip(const Action& action) {
    return std::visit(json::Overloaded{
                          [](const Action::Notify&) { return false; },
                          [](const Action::Sound&) { return false; },
                          [](const Action::Snapshot&) { return false; },
                          // Reports "recording" at once; the runner fills in the clip afterwards.
                          [](const Action::Clip&) { return false; },
                          [](const Action::Webhook&) { return false; },  // its "clip" is always null
                          [](const Action::Program& program) {
                              return std::any_of(program.args.begin(), program.args.end(), [](const std::string& arg) {
                                  // Matches anywhere in an argument, so "--in={clip}" counts; the
                                  // match is case-sensitive, and the exe is not searched.
                                  return arg.find("{clip}") != std::string::npos;
                              });
                          },
                          [](const Action::Log&) { return false; },
                      },
                      action.value);
}

// Whether the action draws the annotated snapshot; the others only pass on its path when one was saved.
bool wants_snapshot(const Action& action) {
    return std::visit(json::Overloaded{
                          [](const Action::Notify&) { return true; },  // the notification's image
                          [](const Action::Sound&) { return false; },
                          [](const Action::Snapshot&) { return true; },
                          [](const Action::Clip&) { return false; },
                          [](const Action::Webhook& webhook) { return webhook.include_snapshot; },
                          [](const Action::Program&) { return false; },
                          [](const Action::Log&) { return false; },
                      },
                      action.value);
}

bool has_clip_action(const std::vector<Action>& actions) {
    return std::any_of(actions.begin(), actions.end(),
                       [](const Action& a) { return std::holds_alternative<Action::Clip>(a.value); });
}

// Waits for the clip without a thread: the job rides on the receiver's wake-up.
void park(ActionJob job, const ActionRequeue& requeue) {
    // The callback shares ownership of the job, and the job holds the receiver, so both stay alive
    // after this function returns. A shared pointer is also needed because std::function requires
    // a copyable callable and the job, with its token, can only be moved.
    auto parked = std::make_shared<ActionJob>(std::move(job));
    ClipReplyReceiver& receiver = *parked->clip;
    receiver.when_settled([requeue, parked] { requeue(std::move(*parked)); });
}

// The second part of a job that waited for its clip.
void finish_after_clip(const ActionContext& context, ActionJob& job) {
    // This error stands unless a reply has really arrived, so a receiver that settled without one
    // still gives the clip a failure text.
    ClipReply reply = std::unexpected(std::string("no clip was recorded"));
    if (auto got = job.clip->try_receive(); got.state == ClipReplyReceiver::State::Replied) reply = std::move(got.reply);
    ActionResults results = std::move(*job.before_clip);
    // Replaces the clip outcomes in place, which keeps their position in the list; several clip
    // actions would all get the same reply.
    for (ActionOutcome& outcome : results.outcomes) {
        if (outcome.action != "clip") continue;
        outcome = reply ? ActionOutcome{"clip", true, "saved", reply->string()}
                        : ActionOutcome{"clip", false, reply.error(), std::nullopt};
    }
    std::optional<std::filesystem::path> clip;
    if (reply) clip = *reply;
    ActionJobState state{context, job.event, results.snapshot, results.outcomes};
    // Picks the held-back programs again with the same test as the first pass, so the two passes
    // must agree on waits_for_clip or an action would run twice or not at all. After a failed clip
    // they still run, with no path.
    for (const Action& action : job.actions) {
        if (waits_for_clip(action)) run_action(state, action, clip);
    }
    if (context.on_result) context.on_result(results);
}

void action_worker_loop(const std::shared_ptr<Queue>& queue, const std::shared_ptr<const ActionContext>& context) {
    // A weak pointer, so that a job parked for its clip doesn't keep the queue alive once the
    // runner and workers are gone.
    const ActionRequeue requeue = [weak = std::weak_ptr<Queue>(queue)](ActionJob job) {
        auto target = weak.lock();
        if (!target || !target->push_past_bound(job)) {
            log::warn("actions", "actions of event {} that waited for its clip were dropped: the runner has ended",
                      job.event.event_id);
        }
    };
    while (auto job = queue->pop()) {
        run_event_actions(*context, std::move(*job), requeue);
    }
}

}  // namespace

ActionJobCount::Token ActionJobCount::take(const std::shared_ptr<ActionJobCount>& count) {
    {
        std::lock_guard lock(count->mutex_);
        // Counted before the token exists, because the token's release takes the count down again.
        ++count->jobs_;
    }
    return Token(count);
}

bool ActionJobCount::wait_idle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    // Returns at once when the count is already zero; at the deadline it answers with the count as
    // it is then.
    return idle_.wait_until(lock, until, [&] { return jobs_ == 0; });
}

void ActionJobCount::done() {
    std::lock_guard lock(mutex_);
    // The count is unsigned, so going below zero would wrap to a huge number and wait_idle would
    // not see it idle.
    if (jobs_ > 0) --jobs_;
    if (jobs_ == 0) idle_.notify_all();
}

std::optional<std::string> saved_clip(const ActionResults& results) {
    for (const ActionOutcome& outcome : results.outcomes) {
        // A failed clip has no path and is passed over. The first match is enough, since
        // finish_after_clip gives each clip outcome the same path.
        if (outcome.action == "clip" && outcome.ok && outcome.path) return outcome.path;
    }
    return std::nullopt;
}

bool needs_snapshot(const std::vector<Action>& actions) {
    return std::any_of(actions.begin(), actions.end(), wants_snapshot);
}

ActionRunner::ActionRunner(std::shared_ptr<Queue> queue, std::shared_ptr<const ActionContext> context)
    : queue_(std::move(queue)), context_(std::move(context)) {}

ActionRunner::~ActionRunner() { queue_->close(); }

std::expected<std::shared_ptr<ActionRunner>, std::string> start_action_runner(std::filesystem::path storage_dir,
                                                                              ActionNotifier notifier,
                                                                              ActionResultSink on_result) {
    auto context = std::make_shared<const ActionContext>(
        ActionContext{std::move(storage_dir), std::move(notifier), std::move(on_result)});
    auto queue = std::make_shared<Queue>(kActionQueueCapacity);
    auto runner = std::make_shared<ActionRunner>(queue, context);
    for (std::size_t i = 0; i < kActionWorkers; ++i) {
        // The thread captures the shared pointers by value: it is detached and may still be
        // draining the queue after the runner is destroyed.
        auto thread = platform::NamedThread::start({.name = "vistrel-actions-" + std::to_string(i)},
                                                   [queue, context] { action_worker_loop(queue, context); });
        // Dropping the runner closes the queue, so the workers already started end by themselves.
        if (!thread) return std::unexpected("spawn action worker: " + thread.error().message);
        thread->detach();
    }
    return runner;
}

bool enqueue_actions(ActionRunner& runner, std::vector<Action> actions, EventInfo event,
                     std::optional<ClipReplyReceiver> clip) {
    // The token is taken before the push. Otherwise a worker could already hold the job while
    // wait_idle still saw a count of zero.
    ActionJob job{std::move(actions), std::move(event), std::move(clip), std::nullopt,
                  ActionJobCount::take(runner.jobs())};
    // A job that is not taken is dropped here, and with it its share of the count.
    if (runner.queue().try_push(job)) return true;
    log::warn("actions", "action queue full; actions for one event were skipped");
    return false;
}

void run_event_actions(const ActionContext& context, ActionJob job, const ActionRequeue& requeue) {
    // An exception leaving a detached thread would end the whole program, so it stops here and the
    // worker goes on to its next job.
    try {
        // Earlier results together with a receiver mark a job that has come back from parking.
        if (job.before_clip && job.clip) {
            finish_after_clip(context, job);
            return;
        }
        ActionResults results;
        results.event_id = job.event.event_id;
        std::optional<std::filesystem::path> snapshot;
        // The snapshot is saved once, before the actions, so they can share its path. A failure is
        // recorded as an outcome and the actions still run.
        if (needs_snapshot(job.actions)) {
            auto saved = save_snapshot(context.storage_dir, job.event);
            if (saved) {
                snapshot = *saved;
                results.outcomes.push_back({"snapshot", true, "saved", saved->string()});
            } else {
                results.outcomes.push_back({"snapshot", false, saved.error(), std::nullopt});
            }
        }
        const bool with_clip = has_clip_action(job.actions);
        // Only a recorded event with a clip on its way waits; a test run never does.
        const bool parks = with_clip && job.clip && job.event.event_id > 0 && requeue;
        ActionJobState state{context, job.event, snapshot, results.outcomes};
        std::vector<const Action*> waiting;
        // Take clip, a program using "{clip}", then log. The clip and log run now and the program
        // is held back: until the clip settles if the job parks, else until just after this loop.
        // Without a clip action, such a program runs in its turn.
        for (const Action& action : job.actions) {
            if (with_clip && waits_for_clip(action)) {
                waiting.push_back(&action);
            } else {
                run_action(state, action, std::nullopt);
            }
        }
        if (!parks) {
            for (const Action* action : waiting) run_action(state, *action, std::nullopt);
        }
        results.snapshot = std::move(snapshot);
        // Reported before parking: once parked, another worker may pick up the job, and its second
        // report must not come first.
        if (context.on_result) context.on_result(results);
        if (parks) {
            // A parked job keeps no pixels: its second part needs only the snapshot's path.
            job.event.frame.reset();
            job.event.tracks.clear();
            job.before_clip = std::move(results);
            park(std::move(job), requeue);
        }
    } catch (const std::exception& e) {
        log::error("actions", "actions of event {} failed: {}", job.event.event_id, e.what());
    } catch (...) {
        log::error("actions", "actions of event {} failed", job.event.event_id);
    }
}

}  // namespace vistrel
