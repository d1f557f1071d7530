#pragma once

// The action runner: carries out the actions of recorded events away from the pipeline thread.
//
// One runner serves every source that uses the same storage folder. It owns a queue of 64 jobs and
// three worker threads ("vistrel-actions-0" to "vistrel-actions-2"). The pipeline offers each event's
// actions as one ActionJob and never waits (enqueue_actions); a worker saves the annotated snapshot
// when the actions need one, runs the actions in rule order and hands the outcomes of the job to the
// context's `on_result`.
//
// A job whose event records a clip carries a receiver of the clip's outcome. Its program actions that
// use "{clip}" wait for the clip, and so does the clip's own outcome ("recording" until then): after
// the other actions have run and been reported, the job is parked on its receiver, holding no
// worker, and queued again (past the queue's bound: it was admitted once) when the clip settles. The
// second part runs those programs with the clip's path, replaces "recording" by the clip's path or
// its failure, and reports the job's outcomes again, all of them.
//
// Lifetime: the runner is shared (the shell's cache and every running pipeline hold a reference).
// Dropping the last reference closes the queue; the workers finish the jobs still queued, then end
// and release the context. Nothing joins them.
//
// Threads: enqueue_actions from any thread; `notifier` and `on_result` are called on worker threads,
// possibly by several workers at once.

#include "actions/action.hpp"
#include "actions/bounded_queue.hpp"
#include "clips/clip_channel.hpp"
#include "geometry/geometry.hpp"
#include "image/source_frame.hpp"
#include "track/tracker.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// A desktop notification asked for by a notify action.
struct ActionNotification {
    std::string title;
    std::string body;
    std::optional<std::filesystem::path> image;  // the job's annotated snapshot, when one was saved
};

// Everything an action may need of its event, copied out of the pipeline so the job owns it.
struct EventInfo {
    std::int64_t event_id = 0;  // 0 for a test run
    std::string time;           // local time, "%Y-%m-%dT%H:%M:%S"
    std::string source;         // source name
    std::int64_t source_id = 0;
    std::string rule;  // rule name
    std::int64_t rule_id = 0;
    // The event kind's name (event_kind_name), or whatever text a stored event holds.
    std::string kind;
    std::string label;
    float score = 0.0F;
    std::uint32_t count = 0;
    std::optional<std::uint32_t> track_id;
    std::optional<Box> bbox;
    std::optional<std::string> direction;
    // The rule was in its cooldown: notify, sound, webhook and program are recorded as quiet.
    bool throttled = false;
    std::vector<Track> tracks;  // drawn on the annotated snapshot
    std::optional<SourceFrame> frame;
};

// The results of one job, handed to `on_result` once per job, or twice for a job that waited for its
// clip (the second time with every outcome).
struct ActionResults {
    std::int64_t event_id = 0;
    std::vector<ActionOutcome> outcomes;  // in run order
    std::optional<std::filesystem::path> snapshot;
};

// The path of the clip the results report saved, if they do: it is stored with the outcomes.
[[nodiscard]] std::optional<std::string> saved_clip(const ActionResults& results);

// Shows a notification. Answers nothing when it was shown (or the desktop took it without
// answering in time), else the reason it could not be shown, which becomes the notify outcome.
using ActionNotifier = std::function<std::optional<std::string>(const ActionNotification&)>;
using ActionResultSink = std::function<void(const ActionResults&)>;

// The shared settings of one runner; never changed after creation.
struct ActionContext {
    std::filesystem::path storage_dir;  // snapshots, chime.wav, relative log paths
    ActionNotifier notifier;
    ActionResultSink on_result;
};

// The jobs a runner has taken and not finished yet: queued, running, or parked for their clip. The
// program's exit waits for them (within its bound), so an event's last outcomes are recorded.
class ActionJobCount {
public:
    // One job's share of the count; given back when the job is done or dropped.
    class Token {
    public:
        Token() = default;
        explicit Token(std::shared_ptr<ActionJobCount> count) : count_(std::move(count)) {}
        Token(Token&& other) noexcept = default;
        Token& operator=(Token&& other) noexcept {
            if (this != &other) {
                release();
                count_ = std::move(other.count_);
            }
            return *this;
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { release(); }

    private:
        void release() {
            if (count_) count_->done();
            count_.reset();
        }
        std::shared_ptr<ActionJobCount> count_;
    };

    [[nodiscard]] static Token take(const std::shared_ptr<ActionJobCount>& count);
    // Waits until no job is left or `until` has come; answers whether none is left.
    [[nodiscard]] bool wait_idle(std::chrono::steady_clock::time_point until);

private:
    void done();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t jobs_ = 0;  // guarded by mutex_
};

// One event's work.
struct ActionJob {
    std::vector<Action> actions;  // in rule order
    EventInfo event;
    // The outcome of the event's clip, when one is being recorded for it.
    std::optional<ClipReplyReceiver> clip;
    // What the job did before it was parked for its clip; set when it comes back.
    std::optional<ActionResults> before_clip;    // Counts the job as unfinished while it lives (enqueue_actions sets it).
    ActionJobCount::Token unfinished{};
};

// Queues a parked job again once its clip settled.
using ActionRequeue = std::function<void(ActionJob)>;

inline constexpr std::size_t kActionQueueCapacity = 64;
inline constexpr std::size_t kActionWorkers = 3;

// The runner: the sending side of the job queue and the shared context.
class ActionRunner {
public:
    ActionRunner(std::shared_ptr<BoundedQueue<ActionJob>> queue, std::shared_ptr<const ActionContext> context);
    // Closes the queue: the workers drain it and end.
    ~ActionRunner();
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    [[nodiscard]] const ActionContext& context() const { return *context_; }
    [[nodiscard]] BoundedQueue<ActionJob>& queue() { return *queue_; }
    [[nodiscard]] const std::shared_ptr<ActionJobCount>& jobs() const { return jobs_; }
    // Waits until every job offered so far is done (parked ones included) or `until` has come;
    // answers whether they all are. Any thread.
    [[nodiscard]] bool wait_idle(std::chrono::steady_clock::time_point until) { return jobs_->wait_idle(until); }

private:
    std::shared_ptr<BoundedQueue<ActionJob>> queue_;
    std::shared_ptr<const ActionContext> context_;
    std::shared_ptr<ActionJobCount> jobs_ = std::make_shared<ActionJobCount>();
};

// Set while the user asked for quiet: notify, sound, webhook and program actions that start
// afterwards are recorded as "quiet (cooldown)". False at start. Read and written relaxed.
extern std::atomic<bool> quiet_mode;

// Creates the queue and the context and starts the three workers. A worker that cannot be started
// is an error ("spawn action worker: {cause}"); workers already started then end by themselves.
[[nodiscard]] std::expected<std::shared_ptr<ActionRunner>, std::string> start_action_runner(
    std::filesystem::path storage_dir, ActionNotifier notifier, ActionResultSink on_result);

// Whether the actions draw the annotated snapshot (snapshot, notify, or a webhook that sends it); a
// job needs the event's frame only then.
[[nodiscard]] bool needs_snapshot(const std::vector<Action>& actions);

// Offers the job without waiting. False when the queue is full (64 waiting) or closed; the job is
// then dropped and "action queue full; actions for one event were skipped" is logged.
// `clip` is the event's clip outcome when one is being recorded for it.
bool enqueue_actions(ActionRunner& runner, std::vector<Action> actions, EventInfo event,
                     std::optional<ClipReplyReceiver> clip = std::nullopt);

// One worker step. A new job: snapshot, the actions that need no clip, `on_result`; then, when it has
// a clip action and a clip receiver, it is parked and `requeue` gets it back once the clip settled
// (without `requeue`, or for a test run, the programs that use "{clip}" run at once without one). A
// job that comes back: its waiting programs with the clip's path, the clip's outcome, `on_result`.
// Never throws.
void run_event_actions(const ActionContext& context, ActionJob job, const ActionRequeue& requeue = {});

}  // namespace vistrel
