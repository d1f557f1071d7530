// The pipeline thread with the real capture (ffmpeg on the generated videos), the fixture detector
// and a real store.
#include "pipeline/pipeline_handle.hpp"

#include "actions/action_runner.hpp"
#include "db/event_store.hpp"
#include "detect/test_frames.hpp"
#include "embed/embedder.hpp"
#include "pipeline/pipeline_test_util.hpp"
#include "pipeline/waiting_events.hpp"
#include "platform/thread_name.hpp"
#include "support/scratch_dir.hpp"
#include "../../telemetry/test_server.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::fixture_dir;
using testing::is_stopped;
using testing::RecordingObserver;
using testing::Report;
using testing::ScratchDir;

// The tests choose `seconds` by purpose: 3600 can only fire through a failed capture, 0.3 matures
// during idle passes, and 0 fires without delay.
Rule feed_lost_rule(std::int64_t id, float seconds) {
    Rule r;
    r.id = id;
    r.name = "feed watch";
    r.condition = Condition::FeedLost{seconds};
    return r;
}

// Each test has its own directory, with the store and the storage folder below it, and its own
// observer. Handles are locals of the test body, so they are gone before the fixture's members are
// destroyed.
class PipelineTest : public ::testing::Test {
protected:
    // The id 42 comes back in the thread name and in the reports that the tests check.
    PipelineConfig config(SourceKind kind, float fps = 5.0F) {
        PipelineConfig c;
        c.source_id = 42;
        c.source_name = "Yard";
        c.kind = std::move(kind);
        c.config.fps = fps;
        c.config.width = 320;
        c.config.processor = Processor::Cpu;
        c.config.size = 320;
        c.models_folder = fixture_dir();
        c.db_path = dir_ / "vistrel.db";
        c.storage_dir = dir_ / "storage";
        c.detector_threads = 1;
        return c;
    }

    // Starts without an action runner and without a Sort set; the Sort test calls spawn_pipeline
    // itself to pass one.
    PipelineHandle spawn(PipelineConfig c) {
        auto handle = spawn_pipeline(std::move(c), observer_, nullptr, std::nullopt);
        EXPECT_TRUE(handle) << handle.error();
        return std::move(*handle);
    }

    // With `realtime` false the source is unpaced: frames are picked by sequence number and timed
    // by computation, so counts and rates can be checked exactly.
    SourceKind file(const std::string& name, bool realtime) {
        return SourceKind::File{(fixture_dir() / name).string(), realtime};
    }
    // Nothing accepts the connection, yet the capture does not end by itself. The loop stays in
    // its idle passes until it is stopped, which is what the tests using this source need.
    SourceKind closed_stream() {
        return SourceKind::Stream{telemetry::testing::refused_base() + "/live"};
    }

    // Opens a connection of its own, so it sees only what was really written to the database file,
    // and can also be called while the pipeline is running.
    std::vector<EventRecord> stored_events() {
        auto store = db::open_event_store(dir_ / "vistrel.db");
        EXPECT_TRUE(store);
        auto rows = db::query_events(*store, {});
        EXPECT_TRUE(rows);
        return *rows;
    }

    ScratchDir dir_;
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(PipelineTest, MissingModelReportsLoadingErrorStoppedOnItsOwnThread) {
    std::size_t stack_seen = 0;
    // The hook runs on the thread that reports, so pthread_self here is the pipeline's thread and
    // not the test's.
    observer_->on_phase_hook = [&](const SourcePhase&) {
        pthread_attr_t attr;
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &stack_seen);
            ::pthread_attr_destroy(&attr);
        }
    };
    PipelineConfig c = config(file("moving_box_320x240.mkv", false));
    c.models_folder = dir_ / "no-models";
    PipelineHandle handle = spawn(std::move(c));
    ASSERT_TRUE(observer_->wait_stopped());
    // The thread has already reported its end; this joins it, so the hook's last write to
    // stack_seen comes before the read below.
    stop_pipeline(handle);

    // LoadingModels is reported before any model file is opened, so it precedes the error even
    // though nothing could be loaded.
    const std::vector<SourcePhase> expected{
        SourcePhase::LoadingModels{},
        SourcePhase::Error{"model not installed: " + (dir_ / "no-models" / "detector_coco_s.onnx").string()},
        SourcePhase::Stopped{"error"}};
    EXPECT_EQ(observer_->phases(), expected);
    const auto reports = observer_->reports();
    ASSERT_EQ(reports.size(), 3U);
    for (const Report& r : reports) EXPECT_EQ(r.thread, "vistrel-pipeline-42");
    // A lower bound only, as the system may grant more stack than was asked for.
    EXPECT_GE(stack_seen, kPipelineStackBytes);
    EXPECT_FALSE(latest_frame(handle));
}

TEST_F(PipelineTest, UnexpectedFailureEndsWithErrorThenStopped) {
    // Throws on the very first report, the first statement of run_pipeline. The exception has to
    // be caught on the pipeline's thread, since one that escapes a thread ends the whole program.
    observer_->on_phase_hook = [](const SourcePhase& phase) {
        if (std::holds_alternative<SourcePhase::LoadingModels>(phase.value)) throw std::runtime_error("observer broke");
    };
    PipelineHandle handle = spawn(config(file("moving_box_320x240.mkv", false)));
    ASSERT_TRUE(observer_->wait_stopped());
    stop_pipeline(handle);
    // LoadingModels is absent because the hook threw before the observer had recorded it.
    const std::vector<SourcePhase> expected{SourcePhase::Error{"observer broke"}, SourcePhase::Stopped{"error"}};
    EXPECT_EQ(observer_->phases(), expected);
}

TEST_F(PipelineTest, HandOverFileAnalysesEveryStepthFrameAndEnds) {
    // The video is captured at 10 frames per second and analysed at 5, which makes the step 2.
    // Analysed frames are then 0.2 s apart in frame time, hence the rate of 5 checked below.
    PipelineHandle handle = spawn(config(file("moving_box_320x240.mkv", false), 5.0F));
    ASSERT_TRUE(observer_->wait_stopped());
    stop_pipeline(handle);

    const auto phases = observer_->phases();
    ASSERT_GE(phases.size(), 3U);
    EXPECT_EQ(phases.front(), SourcePhase{SourcePhase::LoadingModels{}});
    EXPECT_TRUE(is_stopped(phases.back(), "ended"));
    EXPECT_EQ(phases[phases.size() - 2], (SourcePhase{SourcePhase::Source{SourceStatus::Ended{}}}));

    // 30 frames, step 2: frames 2, 4, ... 30 are analysed, and only those become previews.
    const auto previews = observer_->all<PreviewFrame>();
    // An unpaced source previews only frames on which the detector ran, so 15 also shows that the
    // motion gate held none of the analysed frames back.
    ASSERT_EQ(previews.size(), 15U);
    for (std::size_t i = 0; i < previews.size(); ++i) EXPECT_EQ(previews[i].seq, 2 * (i + 1));
    const PipelineStats& last = previews.back().stats;
    // Frames passed over by the step are counted here too, unlike in `analysed`.
    EXPECT_EQ(last.frames, 30U);
    EXPECT_EQ(last.analysed, 15U);
    EXPECT_EQ(last.processor, "cpu");
    EXPECT_GT(last.detect_ms, 0.0F);
    // Frame times advance 0.1 s per frame whatever the wall clock, so the rate is exact.
    EXPECT_FLOAT_EQ(last.analyze_fps, 5.0F);
    ASSERT_FALSE(previews.back().tracks.empty());
    EXPECT_EQ(previews.back().tracks[0].label, "person");
    EXPECT_EQ(previews.back().tracks[0].state, TrackState::Confirmed);
    ASSERT_TRUE(previews.back().jpeg);
    // A JPEG begins with the marker bytes FF D8, so the first byte tells an encoded picture from
    // raw pixels.
    EXPECT_EQ((*previews.back().jpeg)[0], 0xFF);
    ASSERT_TRUE(latest_frame(handle));
    // The newest frame can still be read through the handle after the pipeline has ended.
    EXPECT_EQ(latest_frame(handle)->seq, 30U);
}

TEST_F(PipelineTest, SortRegionClassifiesCountsAndStoresAGrabbedExample) {
    // The static video holds a green box at [0.1, 0.1, 0.35, 0.35]; the region is that box. "green" is
    // taught from the region with the box, "empty" from the bare region.
    auto embedder = load_embedder(fixture_dir(), Processor::Cpu, 1);
    ASSERT_TRUE(embedder);
    const Box region{0.1F, 0.1F, 0.35F, 0.35F};
    // Embeds the region's crop instead of the whole picture, so the two taught vectors differ by
    // what lies in the region.
    const auto embed_region = [&](const SourceFrame& frame) {
        auto crop = crop_region(*frame_to_image(frame), region, 0.0F);
        return *embed_image(*embedder, *crop);
    };
    // The labels and examples go into the same database file that the pipeline opens. The set must
    // be reloadable from there once the grabbed example has been added.
    auto store = db::open_event_store(dir_ / "vistrel.db");
    ASSERT_TRUE(store);
    const std::int64_t green = *db::insert_sort_label(*store, "green");
    const std::int64_t nothing = *db::insert_sort_label(*store, "empty");
    // The rectangle covers the region exactly: 32/320 and 24/240 are both 0.1, and 80/320 and
    // 60/240 are both 0.25, which puts the far corner at 0.35.
    const auto with_box = testing::make_frame(320, 240, {testing::Rect{32, 24, 80, 60, testing::kGreen}});
    const auto bare = testing::make_frame(320, 240, std::vector<testing::Rect>{});
    ASSERT_TRUE(db::insert_sort_example(*store, green, embed_region(with_box), std::nullopt));
    ASSERT_TRUE(db::insert_sort_example(*store, nothing, embed_region(bare), std::nullopt));
    SortSet set{*db::list_sort_labels(*store), *db::load_example_vectors(*store)};

    PipelineConfig c = config(file("static_box_320x240.mkv", false));
    c.config.sort = SortSettings{true, region, 0, 0.0F};
    auto handle = spawn_pipeline(std::move(c), observer_, nullptr, std::move(set));
    ASSERT_TRUE(handle);
    // Stays pending until an analysed frame takes it, so it can be posted while the models are
    // still loading. Without a box of its own, the request falls back to the source's Sort region.
    handle->shared()->put_example_request({green, std::nullopt});
    ASSERT_TRUE(observer_->wait_stopped());
    stop_pipeline(*handle);

    const auto previews = observer_->all<PreviewFrame>();
    ASSERT_FALSE(previews.empty());
    const PreviewFrame& last = previews.back();
    ASSERT_TRUE(last.sort_region);
    EXPECT_EQ(last.sort_region->label, "green");
    EXPECT_EQ(last.sort_region->bbox, region);
    EXPECT_TRUE(last.stats.sort_ready);
    using Counts = std::vector<std::pair<std::string, std::uint32_t>>;
    // A box that stands still through the whole video counts once, not once for each analysed
    // frame.
    EXPECT_EQ(last.stats.sort_counts, (Counts{{"green", 1}}));
    // The region's track carries the Sort label in the preview.
    const auto region_track = std::find_if(last.tracks.begin(), last.tracks.end(),
                                           [](const PreviewTrack& t) { return t.label == "green"; });
    ASSERT_NE(region_track, last.tracks.end());
    EXPECT_EQ(region_track->sort, "green");
    // The grabbed example was stored with its thumbnail, and the pipeline took the reloaded set.
    const auto examples = db::list_sort_examples(*store, green);
    ASSERT_TRUE(examples);
    // One taught above and one grabbed by the pipeline. Only the grabbed one can have a thumbnail,
    // because the taught ones were inserted with none.
    ASSERT_EQ(examples->size(), 2U);
    ASSERT_TRUE(examples->front().thumb);
    EXPECT_TRUE(std::filesystem::exists(*examples->front().thumb));
    // Two taught examples, one for each label, and the grabbed one make three.
    EXPECT_EQ(handle->shared()->current_sort_set()->examples.size(), 3U);
}

TEST_F(PipelineTest, MissingFileFailsAndFiresFeedLost) {
    PipelineConfig c = config(SourceKind::File{(dir_ / "missing.mkv").string(), false});
    // An hour cannot pass within the test, so the event can only come from final_pass, which
    // checks for a lost feed when the capture has failed.
    c.rules = {feed_lost_rule(1, 3600.0F)};
    PipelineHandle handle = spawn(std::move(c));
    ASSERT_TRUE(observer_->wait_stopped());
    stop_pipeline(handle);

    const auto phases = observer_->phases();
    EXPECT_TRUE(is_stopped(phases.back(), "failed"));
    EXPECT_TRUE(std::holds_alternative<SourceStatus::Failed>(
        std::get<SourcePhase::Source>(phases[phases.size() - 2].value).state.value));
    const auto events = stored_events();
    // Exactly one: the ordinary evaluation in the same pass must not fire the rule a second time.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, "feed_lost");
    EXPECT_EQ(observer_->all<testing::EventNew>().size(), 1U);
}

// The store refuses the event of the final pass: the row outlives the pipeline in the program's
// queue and is saved once the store takes rows again.
TEST_F(PipelineTest, AnEventTheStoreRefusesOutlivesItsPipeline) {
    {
        // Opening the store first creates the events table that the trigger needs. The block
        // closes this connection before the pipeline opens its own.
        auto store = db::open_event_store(dir_ / "vistrel.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->execute_batch(
            "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    }
    auto waiting = std::make_shared<WaitingEvents>();
    PipelineConfig c = config(SourceKind::File{(dir_ / "missing.mkv").string(), false});
    c.rules = {feed_lost_rule(1, 3600.0F)};
    // The test keeps a reference to the queue. Without one the loop would create its own, and the
    // refused row would be lost together with the pipeline.
    c.waiting = waiting;
    PipelineHandle handle = spawn(std::move(c));
    ASSERT_TRUE(observer_->wait_stopped());
    stop_pipeline(handle);
    // The pipeline has been joined, so this row is held by the queue alone.
    EXPECT_EQ(waiting->waiting(), 1U);
    EXPECT_TRUE(stored_events().empty());
    EXPECT_TRUE(observer_->all<testing::EventNew>().empty());

    {
        auto store = db::open_event_store(dir_ / "vistrel.db");
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->execute_batch("DROP TRIGGER refuse;"));
    }
    // No pipeline runs any more: the flush itself writes the row and reports it to the observer
    // given here.
    EXPECT_EQ(waiting->flush_at_exit(*observer_), 0U);
    const auto events = stored_events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, "feed_lost");
    ASSERT_EQ(observer_->all<testing::EventNew>().size(), 1U);
    // The reported id must be that of the stored row, and the source id must have been kept with
    // the waiting row.
    EXPECT_EQ(observer_->all<testing::EventNew>()[0].event_id, events[0].id);
    EXPECT_EQ(observer_->all<testing::EventNew>()[0].source_id, 42);
}

TEST_F(PipelineTest, ClosedStreamFiresFeedLostOnIdlePassesAndStopsPromptly) {
    PipelineConfig c = config(closed_stream());
    // Longer than one 200 ms wait, so the rule has to mature over several passes that have no
    // frame.
    c.rules = {feed_lost_rule(1, 0.3F)};
    PipelineHandle handle = spawn(std::move(c));
    // An event is reported only after its row is stored, so once this returns the query below
    // finds it although the pipeline is still running.
    ASSERT_TRUE(observer_->wait_until([](const std::vector<Report>& reports) {
        return std::any_of(reports.begin(), reports.end(),
                           [](const Report& r) { return std::holds_alternative<testing::EventNew>(r.value); });
    }));
    EXPECT_FALSE(latest_frame(handle));
    EXPECT_EQ(stored_events().at(0).kind, "feed_lost");

    // The loop sits in its 200 ms wait: the stop is seen at the next iteration.
    const auto asked = std::chrono::steady_clock::now();
    stop_pipeline(handle);
    // Much wider than the 200 ms wait, to leave time for ending the capture on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_TRUE(is_stopped(observer_->phases().back(), "stopped"));
    // A second stop returns at once and reports nothing more.
    const auto count = observer_->reports().size();
    stop_pipeline(handle);
    EXPECT_EQ(observer_->reports().size(), count);
}

TEST_F(PipelineTest, ReplacedRulesApplyFromTheNextPass) {
    PipelineHandle handle = spawn(config(closed_stream()));
    // Wait for the capture's first status: the loop is running its idle passes.
    ASSERT_TRUE(observer_->wait_until([](const std::vector<Report>& reports) {
        return std::any_of(reports.begin(), reports.end(), [](const Report& r) {
            const auto* p = std::get_if<testing::PhaseReport>(&r.value);
            return p != nullptr && std::holds_alternative<SourcePhase::Source>(p->phase.value);
        });
    }));
    // The source started without rules, so an event seen later must come from the replacement.
    EXPECT_TRUE(observer_->all<testing::EventNew>().empty());
    // Zero seconds lets the rule fire on the first pass that sees it, and the id 9 ties the stored
    // event to this rule.
    replace_rules(handle, {feed_lost_rule(9, 0.0F)});
    ASSERT_TRUE(observer_->wait_until([](const std::vector<Report>& reports) {
        return std::any_of(reports.begin(), reports.end(),
                           [](const Report& r) { return std::holds_alternative<testing::EventNew>(r.value); });
    }));
    stop_pipeline(handle);
    EXPECT_EQ(stored_events().at(0).rule_id, 9);
}

TEST_F(PipelineTest, DroppingTheHandleStopsAndJoins) {
    {
        PipelineHandle handle = spawn(config(closed_stream()));
        // The second report follows LoadingModels and is the capture's first status, so the loop
        // is already running when the handle goes out of scope.
        ASSERT_TRUE(observer_->wait_until([](const std::vector<Report>& r) { return r.size() >= 2; }));
    }
    // Nothing waits for the stop here: the closing report is certain to be present only if the
    // handle's destructor joined the thread.
    const auto phases = observer_->phases();
    EXPECT_TRUE(is_stopped(phases.back(), "stopped"));
}

TEST_F(PipelineTest, HandleDroppedOnItsOwnThreadDetaches) {
    // The last handle is dropped by a report on the pipeline thread itself: no self-join, no abort.
    std::mutex holder_lock;
    std::optional<PipelineHandle> holder;
    std::atomic<bool> dropped{false};
    // Called for LoadingModels too, where it blocks on the lock until the test thread has filled
    // `holder`.
    observer_->on_phase_hook = [&](const SourcePhase& phase) {
        const std::lock_guard lock(holder_lock);
        if (std::holds_alternative<SourcePhase::Source>(phase.value) && holder.has_value()) {
            // Destroys the handle on the thread it stands for. Joining here would mean a thread
            // waiting for itself, so the destructor has to detach; the loop then sees the stop
            // flag at its next iteration.
            holder.reset();
            dropped = true;
        }
    };
    {
        // Held across spawn and emplace. Otherwise the first capture status could arrive while
        // `holder` is still empty, and the handle would not be dropped by that report.
        const std::lock_guard lock(holder_lock);
        holder.emplace(spawn(config(closed_stream())));
    }
    // The handle is gone, so the closing report is the only sign left to wait for.
    ASSERT_TRUE(observer_->wait_stopped());
    EXPECT_TRUE(dropped.load());
    EXPECT_TRUE(is_stopped(observer_->phases().back(), "stopped"));
}

}  // namespace
}  // namespace vistrel
