#include "pipeline/event_recording.hpp"

#include "actions/action_runner.hpp"
#include "db/event_store.hpp"
#include "detect/test_frames.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "pipeline/recording_outlets.hpp"
#include "platform/log.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingObserver;
using testing::ScratchDir;

TEST(ClipNames, KeepTheFirst24AsciiLettersAndDigits) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Front door!", "Frontdoor"},
        {"!!! ---", ""},
        {"", ""},
        {"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
        {"Caf\xc3\xa9 7 \xe2\x82\xac", "Caf7"},
        {"a_b-c d.e", "abcde"},
    };
    for (const auto& [text, part] : cases) EXPECT_EQ(clip_name_part(text), part) << text;
}

TEST(ClipNames, PathUnderTheDateFolder) {
    EXPECT_EQ(clip_file_path("/st", "2026-03-01T08:05:09", "Front door!", 42),
              std::filesystem::path("/st/clips/2026-03-01/080509_Frontdoor_42.mp4"));
    EXPECT_EQ(clip_file_path("/st", "2026-03-01T08:05:09", "?!", 42),
              std::filesystem::path("/st/clips/2026-03-01/080509__42.mp4"));
}

RuleFiring firing(std::int64_t rule_id, EventKind kind, std::uint32_t track) {
    RuleFiring f;
    f.rule_id = rule_id;
    f.rule_name = "Front door!";
    f.kind = kind;
    f.label = "person";
    f.track_id = track;
    f.bbox = Box{0.1F, 0.2F, 0.3F, 0.4F};
    f.score = 0.75F;
    f.count = 1;
    return f;
}

// A firing told apart from the others by its label alone.
RuleFiring tagged(std::int64_t rule_id, std::string tag, std::uint32_t track) {
    RuleFiring f = firing(rule_id, EventKind::Appears, track);
    f.label = std::move(tag);
    return f;
}

Rule rule_with(std::int64_t id, std::vector<Action> actions) {
    Rule r;
    r.id = id;
    r.name = "Front door!";
    r.actions = std::move(actions);
    return r;
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::open_event_store(dir_ / "vistrel.db");
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(*opened));
        config_.source_id = 7;
        config_.source_name = "Yard";
        config_.storage_dir = dir_.path();
        clips_.emplace(ClipState{ClipRecorder(dir_ / "no-ffmpeg", ClipRecorderHooks{{}, [](std::function<void()>) {
                                                  return std::expected<void, platform::Error>{};
                                              }}),
                                 PreRecordBuffer{}, {}});
    }

    // A runner without workers, so the queued jobs stay to be looked at.
    std::shared_ptr<ActionRunner> idle_runner(std::size_t capacity) {
        queue_ = std::make_shared<BoundedQueue<ActionJob>>(capacity);
        return std::make_shared<ActionRunner>(queue_, std::make_shared<const ActionContext>());
    }

    void record(ActionRunner* runner, std::vector<RuleFiring> firings, const std::vector<Rule>& rules,
                const std::optional<SourceFrame>& frame = std::nullopt) {
        RecordingContext context{*store_, config_, observer_, runner, &*clips_, stats_};
        record_event(context, std::move(firings), frame, {}, rules, FrameClock::now());
    }

    std::vector<EventRecord> rows() {
        auto found = db::query_events(*store_, {});
        EXPECT_TRUE(found);
        std::vector<EventRecord> out(found->rbegin(), found->rend());
        return out;
    }

    ScratchDir dir_;
    std::optional<db::StoreConnection> store_;
    PipelineConfig config_;
    RecordingObserver observer_;
    PipelineStats stats_;
    std::optional<ClipState> clips_;
    std::shared_ptr<BoundedQueue<ActionJob>> queue_;
};

TEST_F(RecordingTest, EachFiringBecomesARowAJobAndAReportInOrder) {
    auto runner = idle_runner(64);
    const std::vector<Rule> rules{rule_with(3, {Action::Log{}}), rule_with(5, {Action::Snapshot{}}),
                                  rule_with(3, {Action::Notify{}})};
    const auto frame = testing::make_frame(32, 32, std::vector<testing::Rect>{});
    RuleFiring crossed = firing(5, EventKind::Crossed, 9);
    crossed.direction = "with_arrow";
    crossed.throttled = true;
    record(runner.get(), {firing(3, EventKind::Appears, 4), crossed, firing(11, EventKind::Appears, 2)}, rules, frame);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(stats_.events, 3U);
    EXPECT_EQ(stored[0].kind, "appears");
    EXPECT_EQ(stored[0].source_id, 7);
    EXPECT_EQ(stored[0].source_name, "Yard");
    EXPECT_EQ(stored[0].rule_name, "Front door!");
    EXPECT_EQ(stored[0].track_id, 4U);
    EXPECT_EQ(stored[0].bbox, (Box{0.1F, 0.2F, 0.3F, 0.4F}));
    EXPECT_EQ(stored[0].time.size(), 19U);
    EXPECT_EQ(stored[1].kind, "crossed");
    EXPECT_TRUE(stored[1].throttled);
    EXPECT_FALSE(stored[0].actions);

    const auto reported = observer_.all<testing::EventNew>();
    ASSERT_EQ(reported.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reported[i].source_id, 7);
        EXPECT_EQ(reported[i].event_id, stored[i].id);
    }

    // Jobs: the first rule with the id gives the actions; an unknown rule queues an empty job. Only a
    // job that draws a snapshot carries the frame.
    std::vector<ActionJob> jobs;
    while (queue_->size() > 0) jobs.push_back(std::move(*queue_->pop()));
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[0].actions, (std::vector<Action>{Action::Log{}}));
    EXPECT_FALSE(jobs[0].event.frame);
    EXPECT_EQ(jobs[0].event.event_id, stored[0].id);
    EXPECT_EQ(jobs[0].event.time, stored[0].time);
    EXPECT_FALSE(jobs[0].clip);
    EXPECT_EQ(jobs[1].actions, (std::vector<Action>{Action::Snapshot{}}));
    ASSERT_TRUE(jobs[1].event.frame);
    EXPECT_EQ(jobs[1].event.frame->pixels, frame.pixels);  // shared, not copied
    EXPECT_EQ(jobs[1].event.direction, "with_arrow");
    EXPECT_TRUE(jobs[1].event.throttled);
    EXPECT_EQ(jobs[1].event.source, "Yard");
    EXPECT_TRUE(jobs[2].actions.empty());
}

// Remembers every store trouble report besides the usual ones, by source.
class TroubleObserver : public RecordingObserver {
public:
    void on_store_trouble(std::int64_t source_id, const StoreTrouble& trouble) override {
        std::lock_guard guard(lock_);
        reports.emplace_back(source_id, trouble);
        if (source_id == 7) troubles.push_back(trouble);
    }
    // Source 7's reports.
    std::vector<StoreTrouble> troubles;
    std::vector<std::pair<std::int64_t, StoreTrouble>> reports;

private:
    std::mutex lock_;
};

class PendingRecordingTest : public RecordingTest {
protected:
    void record_pending(std::vector<RuleFiring> firings, const std::vector<Rule>& rules = {}) {
        RecordingContext context{*store_, config_, trouble_, runner_.get(), &*clips_, stats_, &*waiting_};
        record_event(context, std::move(firings), std::nullopt, {}, rules, FrameClock::now());
    }
    std::int64_t count_rows() {
        auto stats = db::event_stats(*store_);
        EXPECT_TRUE(stats);
        return stats ? stats->events : -1;
    }
    std::vector<ActionJob> jobs() {
        std::vector<ActionJob> out;
        while (queue_->size() > 0) out.push_back(std::move(*queue_->pop()));
        return out;
    }

    TroubleObserver trouble_;
    std::optional<WaitingEvents> waiting_{std::in_place, WaitingEvents::Bounds{1000, 0ms}};
    std::shared_ptr<ActionRunner> runner_ = idle_runner(64);
};

// Two ways the real store file refuses rows: out of space, and read-only.
struct StoreFault {
    const char* name;
    std::function<void(db::StoreConnection&)> make;
    std::function<void(db::StoreConnection&)> mend;
    std::string error;
};

std::vector<StoreFault> store_faults() {
    return {
        {"full",
         [](db::StoreConnection& store) {
             // No page beyond those the file has, then fill the free space they still hold.
             auto pages = db::count_rows(store, "PRAGMA page_count");
             ASSERT_TRUE(pages);
             ASSERT_TRUE(store.execute_batch(fmt::format("PRAGMA max_page_count = {};", *pages)));
             for (int i = 0; i < 10'000; ++i) {
                 EventRecord filler;
                 filler.time = "2026-01-01T00:00:00";
                 filler.kind = "filler";
                 if (!db::insert_event(store, filler)) return;
             }
             FAIL() << "the store never filled up";
         },
         [](db::StoreConnection& store) { ASSERT_TRUE(store.execute_batch("PRAGMA max_page_count = 1000000;")); },
         "database or disk is full"},
        {"read-only", [](db::StoreConnection& store) { ASSERT_TRUE(store.execute_batch("PRAGMA query_only = ON;")); },
         [](db::StoreConnection& store) { ASSERT_TRUE(store.execute_batch("PRAGMA query_only = OFF;")); },
         "readonly"},
    };
}

TEST_F(PendingRecordingTest, RowsTheStoreRefusesWaitInMemoryAndAreStoredWhenItTakesThemAgain) {
    for (const StoreFault& fault : store_faults()) {
        SCOPED_TRACE(fault.name);
        trouble_.troubles.clear();
        stats_.events = 0;
        fault.make(*store_);
        const std::int64_t before = count_rows();
        const std::size_t reported_before = trouble_.all<testing::EventNew>().size();
        const std::size_t jobs_before = queue_->size();
        record_pending({firing(3, EventKind::Appears, 4), firing(3, EventKind::Leaves, 4)},
                       {rule_with(3, {Action::Log{}})});
        record_pending({});  // a pass while it still fails: nothing new to tell
        EXPECT_EQ(count_rows(), before);
        EXPECT_EQ(waiting_->waiting(), 2U);
        EXPECT_EQ(stats_.events, 2U);
        // The actions run now all the same.
        EXPECT_EQ(queue_->size(), jobs_before + 2);
        EXPECT_EQ(trouble_.all<testing::EventNew>().size(), reported_before);
        ASSERT_EQ(trouble_.troubles.size(), 1U);
        ASSERT_TRUE(trouble_.troubles[0].error);
        EXPECT_NE(trouble_.troubles[0].error->find(fault.error), std::string::npos) << *trouble_.troubles[0].error;
        EXPECT_EQ(trouble_.troubles[0].dropped, 0U);

        fault.mend(*store_);
        record_pending({firing(3, EventKind::Crossed, 5)});
        EXPECT_EQ(count_rows(), before + 3);
        EXPECT_EQ(waiting_->waiting(), 0U);
        EXPECT_EQ(stats_.events, 3U);
        ASSERT_EQ(trouble_.troubles.size(), 2U);
        EXPECT_EQ(trouble_.troubles[1], (StoreTrouble{std::nullopt, 0, 0}));
        // Stored in firing order, each reported once.
        auto stored = rows();
        ASSERT_GE(stored.size(), 3U);
        stored.erase(stored.begin(), stored.end() - 3);
        EXPECT_EQ(stored[0].kind, "appears");
        EXPECT_EQ(stored[1].kind, "leaves");
        EXPECT_EQ(stored[2].kind, "crossed");
        const auto reported = trouble_.all<testing::EventNew>();
        ASSERT_EQ(reported.size(), reported_before + 3);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reported[reported_before + i].event_id, stored[i].id);
    }
}

// The page hears of dropped rows as soon as dropping starts, not only once the store works again.
TEST_F(PendingRecordingTest, TheMemoryBoundDropsTheOldestAndCountsThem) {
    waiting_.emplace(WaitingEvents::Bounds{2, 0ms});
    ASSERT_TRUE(store_->execute_batch("PRAGMA query_only = ON;"));
    record_pending({tagged(3, "a", 1), tagged(3, "b", 2), tagged(3, "c", 3)});
    ASSERT_FALSE(trouble_.troubles.empty());
    EXPECT_EQ(trouble_.troubles.back().dropped, 1U);
    EXPECT_TRUE(trouble_.troubles.back().error);
    record_pending({tagged(3, "d", 4)});
    EXPECT_EQ(waiting_->waiting(), 2U);
    EXPECT_EQ(waiting_->dropped(), 2U);
    EXPECT_EQ(trouble_.troubles.back().dropped, 2U);
    ASSERT_TRUE(store_->execute_batch("PRAGMA query_only = OFF;"));
    record_pending({});
    ASSERT_EQ(rows().size(), 2U);
    EXPECT_EQ(rows()[0].label, "c");
    EXPECT_EQ(trouble_.troubles.back(), (StoreTrouble{std::nullopt, 0, 2}));
}

TEST_F(PendingRecordingTest, AFailingStoreIsNotTriedOnEveryPass) {
    waiting_.emplace(WaitingEvents::Bounds{1000, std::chrono::hours(1)});
    ASSERT_TRUE(store_->execute_batch("PRAGMA query_only = ON;"));
    record_pending({tagged(3, "a", 1)});
    ASSERT_TRUE(store_->execute_batch("PRAGMA query_only = OFF;"));
    // Not due yet: the new row queues behind the waiting one instead of overtaking it.
    record_pending({tagged(3, "b", 2)});
    EXPECT_EQ(count_rows(), 0);
    EXPECT_EQ(waiting_->waiting(), 2U);
    EXPECT_TRUE(waiting_->flush(*store_, config_.db_path, trouble_, true));
    ASSERT_EQ(rows().size(), 2U);
    EXPECT_EQ(rows()[0].label, "a");
}

// The data folder removed under a running pipeline: the next row goes into a new file at the same
// path, not into the deleted one that nobody will read, under an id the page has not seen.
TEST_F(PendingRecordingTest, ADeletedStoreFileIsCreatedAgain) {
    const std::filesystem::path data = dir_ / "data";
    config_.db_path = data / "vistrel.db";
    auto opened = db::open_event_store(config_.db_path);
    ASSERT_TRUE(opened);
    store_.emplace(std::move(*opened));
    record_pending({tagged(3, "before", 1), tagged(3, "before", 2), tagged(3, "before", 3)});
    ASSERT_EQ(count_rows(), 3);
    EXPECT_FALSE(store_->file_moved());
    const std::int64_t last_announced = trouble_.all<testing::EventNew>().back().event_id;

    std::filesystem::remove_all(data);
    EXPECT_TRUE(store_->file_moved());
    record_pending({tagged(3, "after", 2)});
    auto fresh = db::open_event_store(config_.db_path);
    ASSERT_TRUE(fresh);
    auto found = db::query_events(*fresh, {});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ((*found)[0].label, "after");
    EXPECT_EQ(trouble_.all<testing::EventNew>().back().event_id, (*found)[0].id);
    // The page has seen the old file's ids: the new file's start above them.
    EXPECT_GT((*found)[0].id, last_announced);
    EXPECT_TRUE(trouble_.troubles.empty());
}

// A store that refuses every connection's inserts until the trigger goes (as a full disk would).
void refuse_inserts(db::StoreConnection& store) {
    ASSERT_TRUE(store.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
}
void take_inserts(db::StoreConnection& store) { ASSERT_TRUE(store.execute_batch("DROP TRIGGER refuse;")); }

// Rows of a source whose pipeline ended (stopped, edited) while they waited are not lost with it: the
// next source that records writes them first, and quit tries them once more and counts what is lost.
TEST_F(PendingRecordingTest, WaitingRowsOutliveTheirPipeline) {
    struct Case {
        const char* name;
        bool mend;
        // Another source records after the first one ended; otherwise the program quits.
        bool next_writer;
        std::vector<std::string> stored;
        std::size_t lost_at_quit;
    };
    const std::vector<Case> cases{
        {"the next writer", true, true, {"a", "b", "c"}, 0},
        {"quit", true, false, {"a", "b"}, 0},
        {"quit, still refused", false, false, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.db_path = dir_ / fmt::format("{}.db", c.name);
        auto opened = db::open_event_store(config_.db_path);
        ASSERT_TRUE(opened);
        store_.emplace(std::move(*opened));
        waiting_.emplace(WaitingEvents::Bounds{1000, 0ms});
        trouble_.reports.clear();
        refuse_inserts(*store_);
        // Source 7 records and ends: its connection, clip state and context are gone.
        record_pending({tagged(3, "a", 1), tagged(3, "b", 2)});
        store_.reset();
        ASSERT_EQ(waiting_->waiting(), 2U);
        ASSERT_EQ(trouble_.reports.size(), 1U);
        EXPECT_EQ(trouble_.reports[0].second.error, "database or disk is full");

        auto other = db::open_event_store(config_.db_path);
        ASSERT_TRUE(other);
        if (c.mend) take_inserts(*other);
        const std::size_t announced = trouble_.all<testing::EventNew>().size();
        if (c.next_writer) {
            PipelineConfig second = config_;
            second.source_id = 8;
            RecordingContext context{*other, second, trouble_, runner_.get(), nullptr, stats_, &*waiting_};
            record_event(context, {tagged(3, "c", 3)}, std::nullopt, {}, {}, FrameClock::now());
        } else {
            EXPECT_EQ(waiting_->flush_at_exit(trouble_), c.lost_at_quit);
        }
        EXPECT_EQ(waiting_->waiting(), 0U);

        auto found = db::query_events(*other, {});
        ASSERT_TRUE(found);
        std::vector<std::string> labels;
        for (auto it = found->rbegin(); it != found->rend(); ++it) labels.push_back(it->label);
        EXPECT_EQ(labels, c.stored);
        // Each stored row announced once, under its own source.
        const auto reported = trouble_.all<testing::EventNew>();
        ASSERT_EQ(reported.size(), announced + c.stored.size());
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(reported[announced + i].source_id, c.stored[i] == "c" ? 8 : 7);
        }
        // Source 7 hears that its rows are saved again; no other source was ever in trouble.
        if (c.mend) {
            ASSERT_EQ(trouble_.reports.size(), 2U);
            EXPECT_EQ(trouble_.reports[1], (std::pair<std::int64_t, StoreTrouble>{7, StoreTrouble{std::nullopt, 0, 0}}));
        }
    }
}

// An event that fires while the store refuses rows still gets its actions and its clip at once,
// under the id it is later stored with; results that come while it waits are stored with it, and
// later ones go to the stored row.
TEST_F(PendingRecordingTest, AWaitingEventRunsItsActionsAndKeepsTheirResults) {
    struct Case {
        const char* name;
        bool results_while_waiting;
    };
    for (const Case& c : {Case{"results while the row waits", true}, Case{"results after it is stored", false}}) {
        SCOPED_TRACE(c.name);
        auto opened = db::open_event_store(dir_ / fmt::format("{}.db", c.name));
        ASSERT_TRUE(opened);
        store_.emplace(std::move(*opened));
        waiting_.emplace(WaitingEvents::Bounds{1000, 0ms});
        record_pending({tagged(3, "earlier", 1)});
        const std::size_t announced = trouble_.all<testing::EventNew>().size();
        const std::size_t updated = trouble_.all<testing::EventUpdated>().size();
        (void)jobs();

        refuse_inserts(*store_);
        keep_clip_frame(*clips_, std::make_shared<const std::vector<std::uint8_t>>(3, 0), FrameClock::now());
        record_pending({tagged(3, "late", 2)}, {rule_with(3, {Action::Log{}, Action::Clip{1, 1}})});
        ASSERT_EQ(waiting_->waiting(), 1U);
        auto queued = jobs();
        ASSERT_EQ(queued.size(), 1U);
        const std::int64_t id = queued[0].event.event_id;
        EXPECT_EQ(id, 2);
        ASSERT_EQ(clips_->pending.size(), 1U);
        EXPECT_EQ(clips_->pending[0].event_id, id);
        auto [sender, receiver] = make_clip_channel();
        clips_->pending[0].reply = std::move(receiver);
        finish_clip(clips_->recorder);

        const auto settle = [&] {
            const auto attached = waiting_->attach_actions(id, R"([{"action":"log","ok":true}])", "/snap/2.jpg");
            EXPECT_EQ(attached.kept, c.results_while_waiting);
            if (!attached.kept) {
                EXPECT_EQ(attached.id, id);
                ASSERT_TRUE(db::set_event_actions(*store_, attached.id, R"([{"action":"log","ok":true}])", "/snap/2.jpg"));
            }
            ASSERT_TRUE(sender.send(std::filesystem::path("/clips/2.mp4")));
            poll_clips(*clips_, *store_, trouble_, config_.source_id, &*waiting_);
            EXPECT_TRUE(clips_->pending.empty());
        };
        if (c.results_while_waiting) settle();
        take_inserts(*store_);
        record_pending({});
        if (!c.results_while_waiting) settle();

        auto row = db::get_event_row(*store_, id);
        ASSERT_TRUE(row);
        ASSERT_TRUE(*row);
        EXPECT_EQ((*row)->label, "late");
        EXPECT_EQ((*row)->actions, R"([{"action":"log","ok":true}])");
        EXPECT_EQ((*row)->snapshot, "/snap/2.jpg");
        EXPECT_EQ((*row)->clip, "/clips/2.mp4");
        const auto reported = trouble_.all<testing::EventNew>();
        ASSERT_EQ(reported.size(), announced + 1);
        EXPECT_EQ(reported.back().event_id, id);
        // The page hears of the clip once it knows the event: with it, or after it.
        EXPECT_EQ(trouble_.all<testing::EventUpdated>().size(), updated + (c.results_while_waiting ? 0 : 1));
    }
}

// The page may know ids from the event list only: a store file created anew starts above them too.
TEST_F(PendingRecordingTest, IdsStayAboveThoseTheEventListShowed) {
    waiting_->note_seen(500);
    record_pending({tagged(3, "first of a new file", 1)});
    ASSERT_EQ(rows().size(), 1U);
    EXPECT_EQ(rows()[0].id, 501);
    EXPECT_EQ(trouble_.all<testing::EventNew>().back().event_id, 501);
}

// Several pipelines share the queue, each with its own connection, while the store refuses rows and
// after: every row is stored and announced once, under a unique id, in each source's firing order.
TEST_F(PendingRecordingTest, SourcesSharingTheQueueLoseNoRowAndKeepTheirOrder) {
    config_.db_path = dir_ / "shared.db";
    auto setup = db::open_event_store(config_.db_path);
    ASSERT_TRUE(setup);
    refuse_inserts(*setup);
    constexpr int kSources = 3;
    constexpr int kRows = 40;
    std::atomic<int> placed{0};
    std::vector<std::thread> pipelines;
    for (int source = 1; source <= kSources; ++source) {
        pipelines.emplace_back([&, source] {
            auto store = db::open_event_store(config_.db_path);
            ASSERT_TRUE(store);
            PipelineConfig config = config_;
            config.source_id = source;
            PipelineStats stats;
            RecordingContext context{*store, config, trouble_, nullptr, nullptr, stats, &*waiting_};
            for (int i = 0; i < kRows; ++i) {
                record_event(context, {tagged(3, fmt::format("{:03}", i), 1)}, std::nullopt, {}, {}, FrameClock::now());
                ++placed;
            }
            // Passes without firings until every row is stored.
            while (waiting_->waiting() > 0) {
                record_event(context, {}, std::nullopt, {}, {}, FrameClock::now());
                std::this_thread::yield();
            }
        });
    }
    while (placed.load() < kSources * kRows / 2) std::this_thread::yield();
    take_inserts(*setup);
    for (auto& pipeline : pipelines) pipeline.join();
    EXPECT_FALSE(trouble_.reports.empty()) << "no row ever waited";

    EventFilter all;
    all.limit = 2000;
    auto stored = db::query_events(*setup, all);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), static_cast<std::size_t>(kSources * kRows));
    std::map<std::int64_t, std::vector<std::string>> labels;
    for (auto it = stored->rbegin(); it != stored->rend(); ++it) labels[it->source_id].push_back(it->label);
    for (const auto& [source, in_order] : labels) {
        EXPECT_EQ(in_order.size(), static_cast<std::size_t>(kRows)) << source;
        EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end())) << source;
    }
    std::set<std::int64_t> announced;
    for (const auto& report : trouble_.all<testing::EventNew>()) EXPECT_TRUE(announced.insert(report.event_id).second);
    EXPECT_EQ(announced.size(), stored->size());
}

TEST_F(RecordingTest, FullQueueRecordsTheSkippedActions) {
    auto runner = idle_runner(0);
    record(runner.get(), {firing(3, EventKind::Appears, 4)}, {rule_with(3, {Action::Log{}})});
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].actions,
              R"([{"action":"all","ok":false,"message":"skipped: too many actions waiting","path":null}])");
    EXPECT_FALSE(stored[0].snapshot);
    EXPECT_EQ(observer_.all<testing::EventNew>().size(), 1U);
}

// Marking the skipped actions is the store's only write after the insert that the pipeline makes
// itself: a store that refuses it costs a log line, never the pipeline.
TEST_F(RecordingTest, SkippedActionsTheStoreRefusesAreLoggedAndRecordingGoesOn) {
    std::vector<std::string> warnings;
    log::to_sink(
        [&](log::Level level, std::string_view module, std::string_view text) {
            if (level == log::Level::Warn) warnings.push_back(fmt::format("{}: {}", module, text));
        },
        false);
    struct Case {
        const char* name;
        std::function<void(std::optional<db::StoreConnection>&, std::int64_t& event_id)> make;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {"missing row", [](std::optional<db::StoreConnection>&, std::int64_t& event_id) { event_id += 100; }, {}},
        {"closed store",
         [](std::optional<db::StoreConnection>& store, std::int64_t&) { db::StoreConnection gone = std::move(*store); },
         {"pipeline: event 1: recording skipped actions failed: bad parameter or other API misuse"}},
        {"read-only store",
         [](std::optional<db::StoreConnection>& store, std::int64_t&) {
             ASSERT_TRUE(store->execute_batch("PRAGMA query_only = ON;"));
         },
         {"pipeline: event 1: recording skipped actions failed: attempt to write a readonly database"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = db::open_event_store(dir_ / fmt::format("{}.db", c.name));
        ASSERT_TRUE(fresh);
        store_.emplace(std::move(*fresh));
        record(nullptr, {firing(3, EventKind::Appears, 4)}, {});
        std::int64_t event_id = 1;
        c.make(store_, event_id);
        warnings.clear();
        mark_actions_skipped(*store_, event_id);
        EXPECT_EQ(warnings, c.logged);
    }
    log::to_stderr();
}

TEST_F(RecordingTest, ClipOnlyWithAClipActionAndBufferedFrames) {
    auto runner = idle_runner(64);
    const std::vector<Rule> rules{rule_with(3, {Action::Log{}, Action::Clip{2, 10}, Action::Clip{1, 99}})};
    // Nothing buffered yet: no clip, and the job has none to wait for.
    record(runner.get(), {firing(3, EventKind::Appears, 4)}, rules);
    EXPECT_TRUE(clips_->pending.empty());
    EXPECT_FALSE(queue_->pop()->clip);

    keep_clip_frame(*clips_, std::make_shared<const std::vector<std::uint8_t>>(3, 0), FrameClock::now());
    record(runner.get(), {firing(3, EventKind::Appears, 5)}, rules);
    const auto stored = rows();
    ASSERT_EQ(clips_->pending.size(), 1U);
    EXPECT_EQ(clips_->pending[0].event_id, stored[1].id);
    ASSERT_TRUE(clips_->recorder.active());
    EXPECT_EQ(clips_->recorder.active()->output,
              clip_file_path(dir_.path(), stored[1].time, "Front door!", stored[1].id));
    // The job hears the same clip's outcome as the pipeline.
    auto job = queue_->pop();
    ASSERT_TRUE(job->clip);
    EXPECT_EQ(job->clip->try_receive().state, ClipReplyReceiver::State::NothingYet);
    finish_clip(clips_->recorder);
    EXPECT_FALSE(clips_->recorder.active());
}

// The page must know an event before anything reports on it: a quick action worker used to announce
// its results before the pipeline announced the event.
TEST_F(RecordingTest, TheEventIsAnnouncedBeforeItsJobIsOffered) {
    auto runner = idle_runner(64);
    std::vector<std::size_t> queued_at_announce;
    observer_.on_event_new_hook = [&] { queued_at_announce.push_back(queue_->size()); };
    record(runner.get(), {firing(3, EventKind::Appears, 4), firing(3, EventKind::Appears, 5)},
           {rule_with(3, {Action::Log{}})});
    EXPECT_EQ(queued_at_announce, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace vistrel
