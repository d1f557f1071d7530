/*
 * Checks how pipeline reports become page events, how the bounded queue in front of the page
 * behaves, and how AppState starts, prunes and stops its sources up to quit. Sinks and states
 * write into a RecordingEmitter, whose list is then compared whole, so order and extra events
 * count too. Fake sources are put straight into the `running` map, which leaves the code that
 * removes and stops them as the part tested. The quit tests all go through stop_all_sources, each
 * with different work still open: stop threads, a late clip, slow stops or events waiting for the
 * store.
 */
#include "app/state/app_state.hpp"
#include "actions/action_runner.hpp"
#include "app/state/emit_queue.hpp"
#include "db/events_table.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistrel::app {
namespace {

struct RecordingEmitter : EventEmitter {
    std::mutex lock;
    // Event name and payload in order of arrival. Reports can come from several threads, so emit
    // locks; a test may read without the lock once no thread can emit any more.
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard guard(lock);
        events.emplace_back(event, std::move(payload));
    }
};

// A pipeline stand-in: a thread that runs until stopped (or ends by itself), with the ended flag
// set as the thread's last statement.
class FakeRunningSource : public RunningSource {
public:
    // `stops` may be null. The thread starts in the body, when both flags are already initialised,
    // because it reads them through `this` at once.
    explicit FakeRunningSource(std::atomic<int>* stops, bool end_at_once = false) : stops_(stops) {
        thread_ = std::thread([this, end_at_once] {
            while (!end_at_once && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A source that ended by itself still has a joinable thread, so it counts as a stop
            // only when stop() is called.
            ended_.store(true);
        });
    }
    // Destroying a joinable std::thread terminates the program, so an entry that is simply erased
    // from the map must join here first.
    ~FakeRunningSource() override { stop(); }
    bool ended() const override { return ended_.load(); }
    void stop() override {
        // Makes a second call harmless: the destructor runs stop() again after an explicit stop,
        // and the counter still rises by one per source.
        if (!thread_.joinable()) return;
        stop_.store(true);
        thread_.join();
        // Counted after the join, so a test that reads 3 knows that three threads have really
        // finished.
        if (stops_) stops_->fetch_add(1);
    }
    std::chrono::steady_clock::time_point started_at() const override { return started_; }

private:
    std::atomic<int>* stops_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::thread thread_;
};

// The marker repeated three times: jpeg_of(2) holds 2, 2, 2. Each call allocates anew, so
// comparing two JpegBytes tells whether they are the same buffer, not just equal bytes.
JpegBytes jpeg_of(std::uint8_t marker) { return std::make_shared<const std::vector<std::uint8_t>>(3, marker); }

TEST(PipelineSink, PayloadsAreByteExact) {
    auto emitter = std::make_shared<RecordingEmitter>();
    auto previews = std::make_shared<PreviewStore>();
    AppPipelineSink sink(emitter, previews);

    sink.on_event_new(1, 5);
    sink.on_event_updated(1, 5, std::nullopt);
    // The quotes in the path must arrive escaped in the JSON, while the missing clip above becomes
    // null instead of leaving its key out.
    sink.on_event_updated(2, 6, std::string("/c/clip \"1\".mp4"));
    sink.on_phase(3, SourcePhase(SourcePhase::Error{"boom"}));
    sink.on_phase(3, SourcePhase(SourcePhase::Stopped{"user"}));
    sink.on_phase(4, SourcePhase(SourcePhase::LoadingModels{}));
    PreviewFrame frame;
    frame.source_id = 7;
    frame.seq = 9;
    frame.width = 640;
    frame.height = 480;
    frame.jpeg = jpeg_of(1);
    sink.on_preview(frame);
    sink.on_store_trouble(2, StoreTrouble{"database or disk is full", 3, 1});
    // Trouble that is over: no error and nothing waiting, yet the count of dropped events is still
    // passed on.
    sink.on_store_trouble(2, StoreTrouble{std::nullopt, 0, 1});

    // Keys are in alphabetical order, whatever order the fields were set in. The preview entry is
    // built by the serializer itself, so it only proves that the payload is passed through; its
    // text is checked separately at index 6, after one new, two updated and three phase events.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"event:new", R"({"eventId":5,"sourceId":1})"},
        {"event:updated", R"({"clip":null,"eventId":5,"sourceId":1})"},
        {"event:updated", R"({"clip":"/c/clip \"1\".mp4","eventId":6,"sourceId":2})"},
        {"source:phase", R"({"phase":{"message":"boom","phase":"error"},"sourceId":3})"},
        {"source:phase", R"({"phase":{"phase":"stopped","reason":"user"},"sourceId":3})"},
        {"source:phase", R"({"phase":{"phase":"loadingModels"},"sourceId":4})"},
        {"preview", serialize_preview_frame(frame)},
        {"store:trouble", R"({"dropped":1,"error":"database or disk is full","sourceId":2,"waiting":3})"},
        {"store:trouble", R"({"dropped":1,"error":null,"sourceId":2,"waiting":0})"},
    };
    EXPECT_EQ(emitter->events, expected);
    // The preview record keeps its declared order.
    EXPECT_TRUE(emitter->events[6].second.starts_with(R"({"sourceId":7,"seq":9,"width":640,"height":480,"tracks":)"));
    // Compares pointers: the store must hand out the very buffer of the frame, not a copy.
    EXPECT_EQ(previews->get(7), frame.jpeg);
}

// Pipelines report from their own threads while a command reads the records: each source ends with
// its own last phase and the failure it reported.
TEST(PipelineSink, PhaseRecordsFollowReportsFromManyThreads) {
    auto emitter = std::make_shared<RecordingEmitter>();
    AppPipelineSink sink(emitter, std::make_shared<PreviewStore>());
    constexpr int kSources = 4;
    std::atomic<bool> reporting{true};
    // Its results are thrown away. It only keeps phases() overlapping with the writers, so that
    // unsynchronised access has a chance to show.
    std::thread reader([&] {
        while (reporting.load()) (void)sink.phases();
    });
    std::vector<std::thread> pipelines;
    for (int id = 1; id <= kSources; ++id) {
        // `id` is captured by value because the loop changes it while earlier threads still run.
        pipelines.emplace_back([&sink, id] {
            for (int run = 0; run < 50; ++run) {
                sink.on_phase(id, SourcePhase(SourcePhase::LoadingModels{}));
                sink.on_phase(id, SourcePhase(SourcePhase::Source{SourceStatus{SourceStatus::Failed{"gone " + std::to_string(run)}}}));
                // Ends each run after the failure, so the two kept values differ: after run 49 the
                // last phase is Stopped while the failure is still "gone 49".
                sink.on_phase(id, SourcePhase(SourcePhase::Stopped{"failed"}));
            }
        });
    }
    for (auto& pipeline : pipelines) pipeline.join();
    // Cleared only after the pipelines are joined, so the reader overlaps with all their reports;
    // without it the reader would never end.
    reporting = false;
    reader.join();
    const auto records = sink.phases();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kSources));
    for (const auto& [id, record] : records) {
        EXPECT_EQ(record.last, SourcePhase(SourcePhase::Stopped{"failed"})) << id;
        EXPECT_EQ(record.failure, SourcePhase(SourcePhase::Source{SourceStatus{SourceStatus::Failed{"gone 49"}}})) << id;
    }
    // Forgetting a source removes its whole record, not just its failure.
    sink.forget(2);
    EXPECT_FALSE(sink.phases().contains(2));
}

TEST(PipelineSink, NewestPreviewPerSource) {
    auto previews = std::make_shared<PreviewStore>();
    AppPipelineSink sink(nullptr, previews);  // no page to emit to: storing still works
    auto first = jpeg_of(1), second = jpeg_of(2), other = jpeg_of(3);
    PreviewFrame frame;
    frame.source_id = 1;
    frame.jpeg = first;
    sink.on_preview(frame);
    JpegBytes held = previews->get(1);  // a reader holding the old frame keeps it valid
    frame.jpeg = second;
    sink.on_preview(frame);
    frame.source_id = 2;
    frame.jpeg = other;
    sink.on_preview(frame);
    // Pointer comparison again: the second frame replaced the first for source 1 and left source 2
    // alone.
    EXPECT_EQ(previews->get(1), second);
    EXPECT_EQ(previews->get(2), other);
    // Compares the bytes, read through the reader's own pointer after the store let go of that
    // frame.
    EXPECT_EQ(*held, *first);
    EXPECT_EQ(previews->get(3), nullptr);
}

TEST(EmitQueue, DropsOnlyTheOldestPreviewWhenFull) {
    // The capacity counts all entries, not only previews: p1, a, p2 and b fill it, so p3 is the
    // first push that has to drop something.
    EmitQueue queue(4);
    // True means that the queue was empty before this push. The later pushes answer false because
    // a drain is already due.
    EXPECT_TRUE(queue.push({"preview", "p1"}));
    EXPECT_FALSE(queue.push({"source:phase", "a"}));
    EXPECT_FALSE(queue.push({"preview", "p2"}));
    EXPECT_FALSE(queue.push({"event:new", "b"}));
    EXPECT_FALSE(queue.push({"preview", "p3"}));   // drops p1
    EXPECT_FALSE(queue.push({"event:new", "c"}));  // drops p2
    EXPECT_FALSE(queue.push({"event:new", "d"}));  // drops p3
    // The queue holds a, b, c and d here, so this push takes it to five entries, past its capacity
    // of four.
    EXPECT_FALSE(queue.push({"event:new", "e"}));  // no preview left: nothing dropped, nothing lost
    std::vector<std::string> order;
    for (auto& e : queue.take_all()) order.push_back(e.payload);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The count covers the queue's whole life: taking the entries out does not reset it.
    EXPECT_EQ(queue.dropped_previews(), 3U);
    EXPECT_TRUE(queue.push({"preview", "p4"}));  // empty again: the caller schedules a drain
}

TEST(EmitQueue, ManyProducersKeepEachProducersOrder) {
    // The 16000 events far exceed the capacity of 256, but none is a preview, so not one may be
    // lost however slow the consumer is.
    EmitQueue queue(256);
    constexpr int kProducers = 8, EACH = 2000;
    std::vector<std::thread> threads;
    // One list per producer, filled by the consumer thread alone and read here after its join, so
    // it needs no lock.
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (true) {
            // Read before the queue is emptied, not after. Once the flag is seen set, every push
            // has happened, so the take that follows gets the rest; checked afterwards, entries
            // pushed between the take and the flag would be left behind.
            const bool finished = done.load();
            for (auto& e : queue.take_all()) {
                // A payload "3|17" is item 17 of producer 3.
                const auto bar = e.payload.find('|');
                seen[static_cast<std::size_t>(std::stoi(e.payload.substr(0, bar)))].push_back(
                    std::stoi(e.payload.substr(bar + 1)));
            }
            if (finished) break;
            std::this_thread::yield();
        }
    });
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i) queue.push({"event:new", std::to_string(p) + "|" + std::to_string(i)});
        });
    }
    for (auto& t : threads) t.join();
    done.store(true);
    consumer.join();
    // Each list must be exactly 0 to 1999 in order; how the producers mix with each other is left
    // open.
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(EACH));
        for (int i = 0; i < EACH; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
    }
}

TEST(AppState, CloseHidesOnlyWithBackgroundAndAnEntry) {
    // Declared before the states, because the fake sources count into it even from their
    // destructors.
    std::atomic<int> stops{0};
    struct Case {
        std::optional<bool> background;
        bool entry;
        bool entry_ended;
        bool hides;
    };
    // An entry that has ended but was not yet pruned still keeps the program running, and an unset
    // background setting counts as off.
    for (const Case& c : {Case{true, true, false, true}, Case{true, true, true, true}, Case{true, false, false, false},
                          Case{false, true, false, false}, Case{std::nullopt, true, false, false}}) {
        Settings settings;
        settings.background = c.background;
        AppState state(std::nullopt, nullptr, settings);
        // The lock is a temporary that ends with this statement, so it is free again before the
        // call below.
        if (c.entry) state.running.lock()->sources[1] = std::make_unique<FakeRunningSource>(&stops, c.entry_ended);
        EXPECT_EQ(close_keeps_running(state), c.hides);
    }
}

TEST(AppState, StopSourcePipelineJoinsOutsideTheLockAndDropsThePreview) {
    std::atomic<int> stops{0};
    AppState state(std::nullopt, nullptr, Settings{});
    state.running.lock()->sources[1] = std::make_unique<FakeRunningSource>(&stops);
    state.previews->put(1, jpeg_of(1));
    state.previews->put(2, jpeg_of(2));
    // Source 2 has a preview but no entry in `running`, so the call must leave everything as it
    // is.
    stop_source_pipeline(state, 2);  // not running: its preview stays
    EXPECT_NE(state.previews->get(2), nullptr);
    stop_source_pipeline(state, 1);
    // Exactly one, though the entry is both stopped and destroyed.
    EXPECT_EQ(stops.load(), 1);
    EXPECT_EQ(state.previews->get(1), nullptr);
    EXPECT_EQ(state.running_count(), 0U);
}

TEST(AppState, PruneDropsOnlyEndedEntries) {
    std::atomic<int> stops{0};
    AppState state(std::nullopt, nullptr, Settings{});
    // Held to the end of the test. prune_ended gets the bare map and not the state, so its caller
    // has to own the lock.
    auto running = state.running.lock();
    // Ends by itself, but a moment after construction, so the test waits for its flag before
    // pruning.
    running->sources[1] = std::make_unique<FakeRunningSource>(&stops, true);
    running->sources[2] = std::make_unique<FakeRunningSource>(&stops);
    while (!running->sources[1]->ended()) std::this_thread::yield();
    prune_ended(running->sources);
    EXPECT_EQ(running->sources.count(1), 0U);
    EXPECT_EQ(running->sources.count(2), 1U);
}

TEST(AppState, StopAllStopsEverythingAndWaitsForStopThreadsBoundedly) {
    std::atomic<int> stops{0};
    AppState state(std::nullopt, nullptr, Settings{});
    for (std::int64_t id = 1; id <= 3; ++id) state.running.lock()->sources[id] = std::make_unique<FakeRunningSource>(&stops);
    state.previews->put(1, jpeg_of(1));
    // A stop thread that finishes after a moment: stop_all waits for it.
    std::atomic<bool> earlier_stop_done{false};
    // The 50 ms make it likely that the job is still running when quit begins; the flag checked
    // below is set only if quit waited for it.
    state.stop_threads->start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        earlier_stop_done = true;
    });
    stop_all_sources(&state);
    EXPECT_EQ(stops.load(), 3);
    EXPECT_EQ(state.running_count(), 0U);
    EXPECT_TRUE(earlier_stop_done.load());
    EXPECT_FALSE(state.stop_threads->busy());
    EXPECT_NE(state.previews->get(1), nullptr);  // previews are not cleared at quit

    // A stop thread that never finishes holds up the quit only for the bound.
    AppState other(std::nullopt, nullptr, Settings{});
    // Shared with the job and captured by value, since stop_all_sources gives up on the job while
    // it is still reading this flag.
    auto release = std::make_shared<std::atomic<bool>>(false);
    other.stop_threads->start([release] {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const auto start = std::chrono::steady_clock::now();
    stop_all_sources(&other, std::chrono::milliseconds(100));
    // Far looser than the 100 ms bound, so a slow machine does not fail the test, yet finite,
    // while the job would never end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Lets the abandoned job finish now that the time has been measured.
    release->store(true);
    stop_all_sources(nullptr);  // before the state exists: nothing
}

// A clip settled at the end of quit (given up, or written in the last moment) still reaches its
// event's actions: quit waits, within its bound, for the runner's jobs to report.
TEST(AppState, QuitWaitsForTheActionsOfClipsThatSettleLate) {
    testing::ScratchDir dir;
    struct Reports {
        std::mutex lock;
        std::vector<ActionResults> results;
    };
    // The callback keeps its own reference, so the list stays valid for as long as the runner can
    // report, and the lock covers reports from another thread.
    auto reports = std::make_shared<Reports>();
    auto runner = start_action_runner(dir.path(), {}, [reports](const ActionResults& r) {
        std::lock_guard guard(reports->lock);
        reports->results.push_back(r);
    });
    ASSERT_TRUE(runner);
    AppState state(std::nullopt, nullptr, Settings{});
    *state.action_runner.lock() = CachedActionRunner{dir.path(), *runner};
    // The receiver goes with the job and the sender with the thread below, so the action stays
    // open until that thread settles the clip.
    auto [sender, receiver] = make_clip_channel();
    EventInfo event;
    event.event_id = 4;
    ASSERT_TRUE(enqueue_actions(**runner, {Action::Clip{}}, event, std::move(receiver)));
    std::thread encoder([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)s.send(std::unexpected(std::string("the clip was given up")));
    });
    // Called while the clip is still about 200 ms from being settled. The bound of 30 seconds
    // leaves ample room, so returning early would mean that quit did not wait.
    stop_all_sources(&state, std::chrono::seconds(30));
    {
        std::lock_guard guard(reports->lock);
        // An ASSERT, because the next check reads index 1. That second report carries the clip
        // action as failed, with the text sent through the channel as its reason.
        ASSERT_EQ(reports->results.size(), 2U) << "quit ended before the event's last outcome";
        EXPECT_EQ(reports->results[1].outcomes,
                  (std::vector<ActionOutcome>{{"clip", false, "the clip was given up", std::nullopt}}));
    }
    encoder.join();
}

// Each source's stop ends its clip and waits for its encoder: at quit they wait side by side, and the
// page hears that clips are being finished.
TEST(AppState, QuitStopsEverySourceAtOnceAndTellsThePage) {
    struct Overlap {
        std::mutex lock;
        std::condition_variable changed;
        // Only ever goes up, so a stop that wakes late still sees 3.
        int stopping = 0;
        int saw_all = 0;
    };
    // Its stop succeeds only if all three overlap. Run one after another, the first two would each
    // time out after 5 seconds having seen 1 and 2, and only the third would see 3, leaving
    // saw_all at 1.
    class SlowStop : public RunningSource {
    public:
        explicit SlowStop(std::shared_ptr<Overlap> overlap) : overlap_(std::move(overlap)) {}
        bool ended() const override { return false; }
        void stop() override {
            // A unique_lock, because the wait must release the mutex for the other stops to come
            // in and count themselves.
            std::unique_lock lock(overlap_->lock);
            ++overlap_->stopping;
            overlap_->changed.notify_all();
            if (overlap_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return overlap_->stopping == 3; })) {
                ++overlap_->saw_all;
            }
        }
        std::chrono::steady_clock::time_point started_at() const override { return {}; }

    private:
        std::shared_ptr<Overlap> overlap_;
    };
    auto overlap = std::make_shared<Overlap>();
    auto emitter = std::make_shared<RecordingEmitter>();
    AppState state(std::nullopt, emitter, Settings{});
    for (std::int64_t id = 1; id <= 3; ++id) state.running.lock()->sources[id] = std::make_unique<SlowStop>(overlap);
    stop_all_sources(&state);
    {
        std::lock_guard guard(overlap->lock);
        EXPECT_EQ(overlap->saw_all, 3) << "every stop ran while the others did";
    }
    std::lock_guard guard(emitter->lock);
    // One event in all, with 0 unsaved because no event was waiting for the store.
    EXPECT_EQ(emitter->events, (std::vector<std::pair<std::string, std::string>>{{"app:quitting", R"({"unsaved":0})"}}));
}

// A store that refuses every insert as a full disk would, and a program state whose queue holds what
// it refused: where the waiting-event tests start.
struct RefusingStore {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed open
    // leaves `store` empty and each test asserts on it before going on.
    RefusingStore() {
        auto opened = db::open_event_store(path);
        EXPECT_TRUE(opened);
        if (!opened) return;
        store.emplace(std::move(*opened));
        // The trigger fails each insert with this text and leaves the table unchanged, while reads
        // and dropping the trigger still work.
        EXPECT_TRUE(store->execute_batch(
            "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    }
    // Records one event of source 4: true when the store took it at once.
    bool place_one() {
        EventRecord row;
        row.time = "2026-01-01T00:00:00";
        row.source_id = 4;
        row.kind = "appears";
        testing::NoReports reports;
        // False means that the row was refused and now waits in the state's queue, which is what
        // the tests build on.
        return state.waiting_events->place(*store, path, row, reports).stored;
    }
    // The store takes inserts again.
    bool mend() { return store->execute_batch("DROP TRIGGER refuse;").has_value(); }

    // The order of the members matters: the path is built from the directory and the state from
    // the emitter. Destruction runs backwards, so the state goes first, then the connection
    // closes, and the directory is removed last.
    testing::ScratchDir dir;
    std::filesystem::path path = dir / "vistrel.db";
    std::optional<db::StoreConnection> store;
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    AppState state{std::nullopt, emitter, Settings{}};
};

// Rows of a source that stopped while the store refused them are saved once it works again, with no
// source running to write them, and the page hears that they are.
TEST(AppState, WaitingEventsAreSavedWhenTheStoreWorksAgainWithNoSourceRunning) {
    RefusingStore refusing;
    ASSERT_TRUE(refusing.store);
    // Binds the members by position, so a member added to RefusingStore or moved within it has to
    // be changed here as well.
    auto& [dir, path, store, emitter, state] = refusing;
    ASSERT_FALSE(refusing.place_one());
    ASSERT_TRUE(refusing.mend());

    // Returns a copy made under the lock, since the save happens on another thread while this one
    // polls.
    const auto told = [&] {
        std::lock_guard guard(emitter->lock);
        return emitter->events;
    };
    // Nothing here triggers the save, so the test polls until both events are in. On a timeout it
    // falls through, and the comparison below shows what did arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (told().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(told(), (std::vector<std::pair<std::string, std::string>>{
                          {"event:new", R"({"eventId":1,"sourceId":4})"},
                          {"store:trouble", R"({"dropped":0,"error":null,"sourceId":4,"waiting":0})"}}));
    EXPECT_EQ(state.waiting_events->waiting(), 0U);
    EXPECT_EQ(db::event_stats(*store)->events, 1);
}

// Events that waited for the store when their source stopped are saved at quit, or the page is told
// how many cannot be, even with no source left running.
TEST(AppState, QuitSavesTheWaitingEventsOrSaysHowManyCannotBeSaved) {
    struct Case {
        const char* name;
        bool mend;
        // The complete list of events expected during quit, in order.
        std::vector<std::pair<std::string, std::string>> told;
        std::int64_t stored;
    };
    // Saved rows are announced one by one, followed by a single all-clear for the source and no
    // quitting event. Refused rows give only the quitting event, with both counted as unsaved.
    const std::vector<Case> cases{
        {"the store works again",
         true,
         {{"event:new", R"({"eventId":1,"sourceId":4})"},
          {"event:new", R"({"eventId":2,"sourceId":4})"},
          {"store:trouble", R"({"dropped":0,"error":null,"sourceId":4,"waiting":0})"}},
         2},
        {"the store still refuses", false, {{"app:quitting", R"({"unsaved":2})"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingStore refusing;
        ASSERT_TRUE(refusing.store);
        auto& [dir, path, store, emitter, state] = refusing;
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(refusing.place_one());
        if (c.mend) {
            ASSERT_TRUE(refusing.mend());
        }

        stop_all_sources(&state);
        // Empty in both cases: rows that cannot be saved leave the queue too, so the row count
        // below is what tells the cases apart.
        EXPECT_EQ(state.waiting_events->waiting(), 0U);
        auto stats = db::event_stats(*store);
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->events, c.stored);
        std::lock_guard guard(emitter->lock);
        EXPECT_EQ(emitter->events, c.told);
    }
}

}  // namespace
}  // namespace vistrel::app
