// The runner: its queue and workers, the order of a job's outcomes, snapshots, jobs parked for their
// clip, and log lines appended by several workers at once.

#include "actions/action_runner.hpp"
#include "actions/action_kinds.hpp"
#include "actions/action_test_events.hpp"
#include "actions/snapshot.hpp"
#include "clips/clip_encoder.hpp"
#include "platform/log.hpp"
#include "platform/thread_name.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::grey_frame;
using testing::sample_event;

// Collects what the runner reports, from any worker. The state is shared with the callback, so a
// worker still leaving it when the test ends touches nothing that is gone.
class Results {
public:
    // The callback holds its own reference to the state, not to this object, so it may outlive
    // Results. It can run on several workers at once; the lock puts their reports in one order of
    // arrival.
    ActionResultSink sink() {
        return [state = state_](const ActionResults& r) {
            std::lock_guard lock(state->mutex);
            state->results.push_back(r);
            state->changed.notify_all();
        };
    }
    // Returns a copy of what has arrived once there are count reports or the limit runs out. A
    // timeout is not signalled, and more than count may come back, so callers check the size
    // themselves.
    std::vector<ActionResults> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(state_->mutex);
        // The predicate is tested before the first sleep, so reports that came in before the call
        // are counted and no wakeup is missed.
        state_->changed.wait_for(lock, limit, [&] { return state_->results.size() >= count; });
        return state_->results;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ActionResults> results;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A notifier that holds every worker that calls it until released; shared with the callback like
// Results.
class Gate {
public:
    // Each call is counted and its thread name kept before it blocks, all under one lock, so a
    // test that sees the count also sees the names. Once the gate is open, later calls pass
    // straight through.
    ActionNotifier notifier() {
        return [state = state_](const ActionNotification&) -> std::optional<std::string> {
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            state->threads.insert(platform::current_thread_name());
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
            return std::nullopt;
        };
    }
    // Gives up after 10 seconds and returns false. The number counts calls made so far, not those
    // blocked right now, since it is never lowered.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 10s, [&] { return state_->waiting >= count; });
    }
    // Being a set, a worker that calls twice appears once, so three names mean three different
    // threads.
    std::set<std::string> threads() {
        std::lock_guard lock(state_->mutex);
        return state_->threads;
    }
    // There is no way to close the gate again: every held worker wakes, and jobs still in the
    // queue find it open.
    void open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool open = false;
        std::set<std::string> threads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A failed start is thrown, since the ASSERT macros only work in functions returning void; gtest
// turns the exception into a failure of the calling test.
std::shared_ptr<ActionRunner> start(const std::filesystem::path& storage, Results& results,
                                    ActionNotifier notifier = {}) {
    auto runner = start_action_runner(storage, std::move(notifier), results.sink());
    if (!runner) throw std::runtime_error(runner.error());
    return *runner;
}

// A file that cannot be opened gives an empty list. The newline is stripped from each line, and
// one at the very end of the file adds no empty entry.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Blocks all workers in the notifier, fills the queue behind them, and then offers one job too
// many, which must be refused without waiting.
TEST(ActionQueue, FullQueueRefusesAtOnceAndLogs) {
    testing::ScratchDir dir;
    std::vector<std::string> warnings;
    std::mutex warnings_mutex;
    log::to_sink(
        [&](log::Level level, std::string_view module, std::string_view text) {
            // Workers may log from their own threads while the test thread logs the refusal, so
            // the list needs a lock.
            std::lock_guard lock(warnings_mutex);
            if (level == log::Level::Warn) warnings.push_back(std::string(module) + ": " + std::string(text));
        },
        false);
    Results results;
    Gate gate;
    auto runner = start(dir.path(), results, gate.notifier());
    auto event = sample_event();  // no frame: the snapshot fails fast, the notify blocks
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(enqueue_actions(*runner, {Action::Notify{}}, event));
    // The three jobs must have left the queue before it is filled. Otherwise they would still take
    // up places and one of the enqueues below would be refused early.
    ASSERT_TRUE(gate.wait_for_waiting(3));
    EXPECT_EQ(gate.threads(), (std::set<std::string>{"vistrel-actions-0", "vistrel-actions-1", "vistrel-actions-2"}));
    // With every worker held nothing leaves the queue, so exactly its capacity fits, and the next
    // offer is the first to fail.
    for (std::size_t i = 0; i < kActionQueueCapacity; ++i) {
        ASSERT_TRUE(enqueue_actions(*runner, {Action::Notify{}}, event)) << i;
    }
    // The gate is still shut here, so an enqueue that waited for a free place would hang or run
    // over the limit of one second.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(enqueue_actions(*runner, {Action::Notify{}}, event));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    gate.open();
    // Three held jobs and 64 queued ones make 67 reports; the refused job makes none.
    EXPECT_EQ(results.wait_for(67).size(), 67U);
    log::to_stderr();
    std::lock_guard lock(warnings_mutex);
    // Comparing the whole list also shows that the refusal warned once and that the 67 failed
    // snapshots added no warnings.
    EXPECT_EQ(warnings, std::vector<std::string>{"actions: action queue full; actions for one event were skipped"});
}

// The integer stands in for whatever the context owns: the sink holds it, so it can only go away
// when the last copy of the sink does.
TEST(ActionQueue, DroppingTheRunnerDrainsTheQueueAndReleasesTheContext) {
    testing::ScratchDir dir;
    Results results;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    ActionResultSink sink = [inner = results.sink(), alive](const ActionResults& r) { inner(r); };
    // From here on the test keeps only the weak pointer. A strong one left over would stop it from
    // ever expiring.
    alive.reset();
    auto runner = start_action_runner(dir.path(), {}, std::move(sink));
    ASSERT_TRUE(runner);
    // Thirty jobs stay below the queue's 64 places, so none is refused even if no worker has
    // started yet.
    for (int i = 0; i < 30; ++i) {
        auto e = sample_event();
        e.event_id = i + 1;
        ASSERT_TRUE(enqueue_actions(**runner, {Action::Log{"events.csv", LogFormat::Csv}}, e));
    }
    std::weak_ptr<ActionRunner> weak = *runner;
    // This clears the shared pointer inside the result, not the result itself. Jobs may still be
    // queued or running, and the check below shows that they do not keep the runner alive.
    runner->reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(results.wait_for(30).size(), 30U);
    // The workers end once the queue is empty, and the last one releases the context.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
    // One header and 30 rows: the jobs still queued when the runner went were written too.
    EXPECT_EQ(lines_of(dir / "events.csv").size(), 31U);
}

// The rule lists its actions out of order on purpose, to tell apart what is moved and what keeps
// its place.
TEST(ActionRunner, SnapshotFirstThenRuleOrderThenClipPrograms) {
    testing::ScratchDir dir;
    Results results;
    std::vector<ActionNotification> shown;
    std::mutex shown_mutex;
    auto runner = start(dir.path(), results, [&](const ActionNotification& n) -> std::optional<std::string> {
        std::lock_guard lock(shown_mutex);
        shown.push_back(n);
        return std::nullopt;
    });
    auto event = sample_event();
    event.event_id = 0;  // a test run: never waits for the clip
    event.frame = grey_frame(64, 48);
    const std::vector<Action> actions{
        Action::Program{"/nonexistent/recorder", {"{clip}"}},  // waits: the rule has a clip action
        Action::Log{"a.csv", LogFormat::Csv},
        Action::Clip{},
        Action::Notify{},
        Action::Snapshot{},
        Action::Program{"", {}},
    };
    ASSERT_TRUE(enqueue_actions(*runner, actions, event));
    const auto got = results.wait_for(1);
    ASSERT_EQ(got.size(), 1U);
    // The path depends only on the storage directory and the event, so the test can work it out
    // without asking the runner.
    const auto expected_path = snapshot_path(dir.path(), event);
    EXPECT_EQ(got[0].event_id, 0);
    EXPECT_EQ(got[0].snapshot, expected_path);
    // The snapshot moves from fifth place to first, and the program with the clip placeholder from
    // first to last. The rest keep the rule's order, including the second program, which has no
    // placeholder and fails in its place.
    const std::vector<ActionOutcome> expected{
        {"snapshot", true, "saved", expected_path.string()},
        {"log", true, "written", "a.csv"},
        {"clip", true, "recording", std::nullopt},
        {"notify", true, "shown", std::nullopt},
        {"program", false, "no program set", std::nullopt},
        {"program", false, "could not start /nonexistent/recorder", std::nullopt},
    };
    EXPECT_EQ(got[0].outcomes, expected);
    std::lock_guard lock(shown_mutex);
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].title, "Person spotted");
    EXPECT_EQ(shown[0].body, "Front door on Garage (93% sure)");
    // The notification can carry the image only because the snapshot was saved before it, although
    // the rule lists the snapshot later.
    EXPECT_EQ(shown[0].image, expected_path);
    // The file is a JPEG.
    const auto bytes = vistrel::testing::read_file(expected_path);
    ASSERT_GE(bytes.size(), 2U);
    // FF D8 is the start-of-image marker that opens every JPEG file.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
}

// Checks which actions call for a snapshot and what is reported when there is no frame to make it
// from.
TEST(ActionRunner, SnapshotNeedAndFailure) {
    struct Case {
        const char* name;
        std::vector<Action> actions;
        bool with_frame;
        bool throttled;
        std::vector<ActionOutcome> outcomes;
    };
    const ActionOutcome no_frame{"snapshot", false, "no frame", std::nullopt};
    const ActionOutcome quiet_notify{"notify", true, "quiet (cooldown)", std::nullopt};
    const ActionOutcome clip{"clip", true, "recording", std::nullopt};
    // The cases that need no snapshot are given a frame. A snapshot taken by mistake would then
    // succeed and show up as an extra outcome, instead of being mistaken for a missing frame. The
    // ftp address is refused for its scheme, so no server is involved.
    const Case cases[] = {
        {"notify without frame", {Action::Notify{}}, false, false, {no_frame, {"notify", true, "shown", std::nullopt}}},
        {"snapshot alone without frame", {Action::Snapshot{}}, false, false, {no_frame}},
        {"clip only needs none", {Action::Clip{}}, true, false, {clip}},
        {"webhook without snapshot needs none",
         {Action::Webhook{"ftp://x", false, {}}},
         true,
         false,
         {{"webhook", false, "the webhook address must start with http:// or https://", std::nullopt}}},
        {"webhook with snapshot needs one", {Action::Webhook{"ftp://x", true, {}}}, false, false,
         {no_frame, {"webhook", false, "the webhook address must start with http:// or https://", std::nullopt}}},
        {"throttled still asks for it", {Action::Notify{}}, false, true, {no_frame, quiet_notify}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        ActionContext context{dir.path(), {}, {}};
        std::optional<ActionResults> got;
        context.on_result = [&](const ActionResults& r) { got = r; };
        auto event = sample_event();
        if (c.with_frame) event.frame = grey_frame(8, 8);
        event.throttled = c.throttled;
        // Called directly, without queue or workers, the job runs on this thread. The result is
        // therefore set when the call returns, and needs no lock.
        run_event_actions(context, {c.actions, event, {}, {}});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->outcomes, c.outcomes);
        // Holds for every case: either no snapshot was asked for, or there was no frame to save.
        EXPECT_FALSE(got->snapshot);
    }
}

// The cooldown silences the notification but not the picture, so the event still has its image on
// disk.
TEST(ActionRunner, ThrottledEventStillSavesTheSnapshot) {
    testing::ScratchDir dir;
    ActionContext context{dir.path(), {}, {}};
    std::optional<ActionResults> got;
    context.on_result = [&](const ActionResults& r) { got = r; };
    auto event = sample_event();
    event.frame = grey_frame(16, 16);
    event.throttled = true;
    run_event_actions(context, {{Action::Snapshot{}, Action::Notify{}}, event, {}, {}});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->outcomes.size(), 2U);
    EXPECT_TRUE(got->outcomes[0].ok);
    EXPECT_EQ(got->outcomes[1].message, "quiet (cooldown)");
    ASSERT_TRUE(got->snapshot);
    EXPECT_TRUE(std::filesystem::exists(*got->snapshot));
}

TEST(ActionRunner, AnnotatedFrameBoxes) {
    auto event = sample_event();
    // Level 0 makes the frame black, so any other colour found below was drawn.
    event.frame = grey_frame(100, 100, 0);
    Track other;
    other.id = 9;
    other.box = {0.1F, 0.1F, 0.3F, 0.3F};
    Track own;
    // The same id as the sample event's track, which makes this the event's own box and the other
    // one an ordinary track.
    own.id = 5;
    own.box = {0.5F, 0.5F, 0.9F, 0.9F};
    event.tracks = {other, own};
    // Pixels lie row by row, three bytes each, without padding. In this image, 100 wide, pixel
    // (10, 20) starts at byte (20 * 100 + 10) * 3 = 6030.
    auto pixel = [](const RgbImage& image, std::uint32_t x, std::uint32_t y) {
        const auto* p = &image.pixels[(std::size_t{y} * image.width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    const Rgb black{0, 0, 0};
    {
        auto image = annotate_frame(event);
        ASSERT_TRUE(image);
        // The left edge is at 0.1 * 100 = 10 and the line grows inwards, covering columns 10 and
        // 11. Row 20 lies between the box's top at 10 and bottom at 30, so only the vertical edge
        // is probed.
        EXPECT_EQ(pixel(*image, 10, 20), kTrackColour);
        EXPECT_EQ(pixel(*image, 11, 20), kTrackColour);  // width 2
        EXPECT_EQ(pixel(*image, 12, 20), black);
        // The left edge is at 0.5 * 100 = 50, and a width of 4 covers columns 50 to 53.
        EXPECT_EQ(pixel(*image, 53, 70), kEventColour);  // the event's track: width 4
        EXPECT_EQ(pixel(*image, 54, 70), black);
        EXPECT_EQ(pixel(*image, 30, 70), black);  // the bbox is not drawn while a track id is set
        // The frame others share is left alone.
        EXPECT_EQ((*event.frame->pixels)[0], 0);
    }
    // Without a track id no track belongs to the event, so its own bbox is drawn in the event
    // colour instead.
    event.track_id.reset();
    {
        auto image = annotate_frame(event);
        ASSERT_TRUE(image);
        // The edge still starts at column 50 but is now two wide, so 51 is the last coloured
        // column.
        EXPECT_EQ(pixel(*image, 51, 70), kTrackColour);  // now an ordinary track, width 2
        EXPECT_EQ(pixel(*image, 52, 70), black);
        // 0.25 * 100 = 25, and a width of 4 covers columns 25 to 28.
        EXPECT_EQ(pixel(*image, 25, 70), kEventColour);  // bbox (0.25, 0.5, 0.75, 1.0), left edge
        EXPECT_EQ(pixel(*image, 28, 70), kEventColour);
        EXPECT_EQ(pixel(*image, 29, 70), black);
    }
}

// A program that writes its arguments, one a line, to `args_file` (whole, by a rename).
std::filesystem::path args_recorder(const testing::ScratchDir& dir, const std::filesystem::path& args_file) {
    // The shell's printf repeats its format for each argument, which gives one line apiece. The
    // final name appears only with the mv, so a reader that waits for the file to exist never sees
    // half of it.
    const auto script = testing::write_file(dir / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                                   args_file.string() + ".part\"\nmv \"" +
                                                                   args_file.string() + ".part\" \"" +
                                                                   args_file.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// If the file never appears, the list comes back empty after 30 seconds and the caller's
// comparison fails.
std::vector<std::string> wait_for_lines(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return lines_of(file);
}

// Jobs that wait for a clip hold no worker: with every worker's worth of them parked (and more), other
// events' actions still run at once.
TEST(ActionRunner, JobsWaitingForTheirClipLeaveTheWorkersFree) {
    testing::ScratchDir dir;
    Results results;
    auto runner = start(dir.path(), results);
    std::vector<ClipReplySender> clips;
    // Two more than there are workers: if a waiting job held its worker, the last of these and the
    // log job below would never get to run.
    for (std::size_t i = 0; i < kActionWorkers + 2; ++i) {
        auto [sender, receiver] = make_clip_channel();
        // The senders must live on, because dropping one also settles its clip and would bring the
        // job back early.
        clips.push_back(std::move(sender));
        auto event = sample_event();
        event.event_id = static_cast<std::int64_t>(i + 1);
        ASSERT_TRUE(enqueue_actions(*runner, {Action::Clip{}, Action::Program{"", {"{clip}"}}}, event, std::move(receiver)));
    }
    auto other = sample_event();
    other.event_id = 100;
    ASSERT_TRUE(enqueue_actions(*runner, {Action::Log{"l.csv", LogFormat::Csv}}, other));
    // One first report per parked job (the clip still "recording", the program not yet run), and the
    // other event's.
    auto got = results.wait_for(kActionWorkers + 3);
    ASSERT_EQ(got.size(), kActionWorkers + 3);
    for (const auto& r : got) {
        if (r.event_id == 100) continue;
        EXPECT_EQ(r.outcomes, (std::vector<ActionOutcome>{{"clip", true, "recording", std::nullopt}}));
    }
    for (auto& clip : clips) (void)clip.send(std::filesystem::path("/clips/c.mp4"));
    // Each of the five parked jobs reports a second time and the log job does not: 5 + 5 + 1 = 11.
    got = results.wait_for(2 * kActionWorkers + 5);
    ASSERT_EQ(got.size(), 2 * kActionWorkers + 5);
}

// When the clip settles the job comes back: its "{clip}" programs run with the path, and the clip's
// "recording" becomes the file, or why there is none; the job reports all its outcomes again.
TEST(ActionRunner, AParkedJobFinishesWithItsClipsOutcome) {
    struct Case {
        const char* name;
        std::function<void(ClipReplySender&)> settle;
        ActionOutcome clip_outcome;
        std::string clip_arg;
    };
    // The three ways a clip can settle: a path, an error, or a sender destroyed without a word. In
    // the last case assigning an empty sender drops the real one, and the runner supplies the
    // message itself.
    const Case cases[] = {
        {"a file", [](ClipReplySender& s) { (void)s.send(std::filesystem::path("/clips/c.mp4")); },
         {"clip", true, "saved", "/clips/c.mp4"}, "--clip=/clips/c.mp4"},
        {"a failed clip",
         [](ClipReplySender& s) { (void)s.send(std::unexpected(std::string("ffmpeg could not encode the clip"))); },
         {"clip", false, "ffmpeg could not encode the clip", std::nullopt}, "--clip="},
        {"a recorder that went away", [](ClipReplySender& s) { s = ClipReplySender{}; },
         {"clip", false, "no clip was recorded", std::nullopt}, "--clip="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        const auto args_file = dir / "args.txt";
        const auto script = args_recorder(dir, args_file);
        Results results;
        auto runner = start(dir.path(), results);
        auto [sender, receiver] = make_clip_channel();
        auto event = sample_event();
        event.event_id = 7;
        // The program comes first in the rule but needs the clip, so the log must not wait behind
        // it.
        ASSERT_TRUE(enqueue_actions(*runner,
                                    {Action::Program{script.string(), {"--clip={clip}"}}, Action::Clip{},
                                     Action::Log{"l.csv", LogFormat::Csv}},
                                    event, std::move(receiver)));
        auto got = results.wait_for(1);
        ASSERT_EQ(got.size(), 1U);
        // The first report leaves the program out altogether, rather than listing it as pending.
        EXPECT_EQ(got[0].outcomes, (std::vector<ActionOutcome>{{"clip", true, "recording", std::nullopt},
                                                               {"log", true, "written", "l.csv"}}));
        EXPECT_FALSE(std::filesystem::exists(args_file)) << "the program waits for the clip";
        c.settle(sender);
        got = results.wait_for(2);
        ASSERT_EQ(got.size(), 2U);
        EXPECT_EQ(got[1].event_id, 7);
        // The clip's outcome is replaced in its old place, the log's is carried over, and the
        // program is added at the end.
        EXPECT_EQ(got[1].outcomes, (std::vector<ActionOutcome>{c.clip_outcome,
                                                               {"log", true, "written", "l.csv"},
                                                               {"program", true, "started", std::nullopt}}));
        // The placeholder is replaced inside a longer argument. Without a file it becomes empty,
        // and the program is started all the same.
        EXPECT_EQ(wait_for_lines(args_file), std::vector<std::string>{c.clip_arg});
    }
}

// The exit waits for the runner's jobs: one parked for its clip counts until its last outcome is
// reported, so a clip given up at quit is recorded as failed instead of left at "recording".
TEST(ActionRunner, WaitIdleCountsParkedJobsUntilTheirLastReport) {
    testing::ScratchDir dir;
    Results results;
    auto runner = start(dir.path(), results);
    // The deadline has already come, so this passes only if a runner without jobs counts as idle
    // straight away.
    EXPECT_TRUE(runner->wait_idle(std::chrono::steady_clock::now()));
    auto [sender, receiver] = make_clip_channel();
    auto event = sample_event();
    event.event_id = 9;
    ASSERT_TRUE(enqueue_actions(*runner, {Action::Clip{}}, event, std::move(receiver)));
    // Waiting for the first report makes sure the worker has dealt with the job's first part, so
    // that only the clip is outstanding.
    ASSERT_EQ(results.wait_for(1).size(), 1U);
    EXPECT_FALSE(runner->wait_idle(std::chrono::steady_clock::now() + 50ms)) << "the parked job is not done";
    (void)sender.send(std::unexpected(std::string(kClipGivenUp)));
    ASSERT_TRUE(runner->wait_idle(std::chrono::steady_clock::now() + testing::scaled(10s)));
    // A limit of zero takes what is there without waiting. The second report must have been
    // delivered before wait_idle returned, or it is missing here.
    const auto got = results.wait_for(2, 0ms);
    ASSERT_EQ(got.size(), 2U) << "idle before the last report";
    EXPECT_EQ(got[1].outcomes, (std::vector<ActionOutcome>{{"clip", false, std::string(kClipGivenUp), std::nullopt}}));
}

// A clip that settled before the worker got to the job: no parking, the second part follows at once.
TEST(ActionRunner, AClipAlreadySettledFinishesTheJobAtOnce) {
    testing::ScratchDir dir;
    Results results;
    auto runner = start(dir.path(), results);
    auto [sender, receiver] = make_clip_channel();
    (void)sender.send(std::filesystem::path("/clips/early.mp4"));
    auto event = sample_event();
    event.event_id = 3;
    ASSERT_TRUE(enqueue_actions(*runner, {Action::Clip{}}, event, std::move(receiver)));
    // The job still reports twice, first with the clip as "recording" and then with its file, just
    // as a parked one does.
    const auto got = results.wait_for(2);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[1].outcomes, (std::vector<ActionOutcome>{{"clip", true, "saved", "/clips/early.mp4"}}));
}

// Without a clip on its way, or for a test run, nothing waits: one report, "{clip}" empty.
TEST(ActionRunner, NoClipToWaitForRunsEverythingAtOnce) {
    // Two separate reasons not to wait: no receiver was handed over, or the event id is 0 although
    // there is one.
    struct Case {
        const char* name;
        std::int64_t event_id;
        bool with_receiver;
    } cases[] = {{"no clip recorded", 7, false}, {"a test run", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        Results results;
        auto runner = start(dir.path(), results);
        auto [sender, receiver] = make_clip_channel();
        auto event = sample_event();
        event.event_id = c.event_id;
        std::optional<ClipReplyReceiver> clip;
        // In the test run the sender stays alive and never sends, so a job that waited for it
        // would never report the program's outcome.
        if (c.with_receiver) clip = std::move(receiver);
        ASSERT_TRUE(enqueue_actions(*runner, {Action::Clip{}, Action::Program{"", {"{clip}"}}}, event, std::move(clip)));
        const auto got = results.wait_for(1);
        ASSERT_EQ(got.size(), 1U);
        // The program's outcome is already in the first report, which shows that it was not put
        // off.
        EXPECT_EQ(got[0].outcomes, (std::vector<ActionOutcome>{{"clip", true, "recording", std::nullopt},
                                                               {"program", false, "no program set", std::nullopt}}));
    }
}

// The placeholder alone does not delay a program. With no clip action in the rule it keeps its
// place ahead of the log.
TEST(ActionRunner, WithoutClipActionClipProgramsRunInRuleOrder) {
    testing::ScratchDir dir;
    ActionContext context{dir.path(), {}, {}};
    std::optional<ActionResults> got;
    context.on_result = [&](const ActionResults& r) { got = r; };
    run_event_actions(context, {{Action::Program{"", {"{clip}"}}, Action::Log{"l.csv", LogFormat::Csv}}, sample_event(), {}, {}});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->outcomes.size(), 2U);
    EXPECT_EQ(got->outcomes[0].action, "program");
    EXPECT_EQ(got->outcomes[1].action, "log");
}

// Six hundred jobs append to one file from several threads. Each row carries a number and a label
// length derived from it, so lost, doubled or mixed rows can be told apart.
TEST(ActionLog, ThreeWorkersAppendWholeLinesAndOneHeader) {
    testing::ScratchDir dir;
    Results results;
    auto runner = start(dir.path(), results);
    constexpr int kJobs = 200 * 3;
    int queued = 0;
    for (int i = 0; i < kJobs; ++i) {
        auto e = sample_event();
        e.event_id = i + 1;
        e.count = static_cast<std::uint32_t>(i);
        // The length follows from the count: job 17 gets 117 letters and job 120 gets 100 + 20 =
        // 120. Varying it makes pieces of different rows unlikely to fit together.
        e.label = std::string(static_cast<std::size_t>(100 + i % 50), 'a');
        // Offer until taken: the queue holds 64.
        while (!enqueue_actions(*runner, {Action::Log{"logs/shared.csv", LogFormat::Csv}}, e)) {
            std::this_thread::sleep_for(1ms);
        }
        ++queued;
    }
    EXPECT_EQ(results.wait_for(kJobs, 30s).size(), static_cast<std::size_t>(queued));
    const auto lines = lines_of(dir / "logs" / "shared.csv");
    // 601 lines, one header and 600 rows. A second header or a split row would raise the number.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kJobs + 1));
    // The constant ends in a newline, which reading by line has removed.
    EXPECT_EQ(lines[0] + "\n", kCsvHeader);
    std::vector<bool> seen(kJobs, false);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& line = lines[i];
        ASSERT_TRUE(line.starts_with("2026-03-01T08:05:09,\"Garage\",\"Front door\",appears,\"a")) << line;
        // The marker is six characters long, so the rest of the line starts at the count, and
        // reading the number stops at the comma behind it.
        std::istringstream fields(line.substr(line.find(",0.93,") + 6));
        int count = -1;
        fields >> count;
        ASSERT_GE(count, 0);
        ASSERT_LT(count, kJobs);
        // With 600 rows, every count in range and none seen twice, each job must have written
        // exactly one row.
        EXPECT_FALSE(seen[static_cast<std::size_t>(count)]);
        seen[static_cast<std::size_t>(count)] = true;
        // Rebuilt from the count just read. The quotes and commas around it in the search make the
        // length exact, so a label cut short or run together with another is not found.
        const std::string label(static_cast<std::size_t>(100 + count % 50), 'a');
        EXPECT_NE(line.find(",\"" + label + "\","), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vistrel
