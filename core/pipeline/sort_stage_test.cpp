/*
 * These tests drive the Sort stage from plain counting up to a stored example. Counting and
 * relabelling run on hand-made verdicts in a SortBook, so they need no embedder. The fixture tests
 * load a real embedder, teach it two plain colours and pass frames through the region step, the
 * track step or the example request. State, stats and rule states live in the fixture and carry
 * over from call to call within a test, so the order of the calls and their frame times decide
 * what is expected.
 */
#include "pipeline/sort_stage.hpp"

#include "db/sort_tables.hpp"
#include "detect/test_frames.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::jpeg_size;
using testing::kGreen;
using testing::kRed;
using testing::make_frame;
using testing::Rect;
using testing::ScratchDir;

// Times start 1000 hours after the clock's epoch, so at(0) is not equal to a default FrameTime.
// Fractions finer than the clock's tick are cut off by the cast.
FrameTime at(double seconds) {
    return FrameTime{} + std::chrono::hours(1000) +
           std::chrono::duration_cast<FrameClock::duration>(std::chrono::duration<double>(seconds));
}

// Sure verdicts carry label id 1 whatever their text, so two labels in these tests differ by text
// alone.
SortVerdict sure(std::string label, float similarity = 0.9F) {
    return SortVerdict{1, std::move(label), similarity, 0.2F, false};
}
// An unsure verdict has no label id, and its text is the word "unsure" rather than a taught label.
SortVerdict unsure(float similarity = 0.3F) { return SortVerdict{std::nullopt, "unsure", similarity, 0.0F, true}; }

// Class 0 makes an ordinary track; passing kNoClass instead makes it stand for the Sort region's
// track.
Track confirmed(std::uint32_t id, Box box = {0.1F, 0.1F, 0.3F, 0.3F}, std::uint16_t class_id = 0) {
    Track t;
    t.id = id;
    t.label = "person";
    t.class_id = class_id;
    t.state = TrackState::Confirmed;
    t.box = box;
    t.score = 0.8F;
    t.peak = 0.9F;
    return t;
}

using Counts = std::vector<std::pair<std::string, std::uint32_t>>;

// Each step stores one result per key, then counts with the given live track ids.
struct CountStep {
    // A key left out here keeps its verdict from the step before, as long as its track is still
    // live.
    std::vector<std::pair<std::uint32_t, SortVerdict>> results;
    // Region steps can leave this empty, because key 0 does not depend on a track.
    std::vector<std::uint32_t> live_tracks;
};

// One book serves all the steps, so each step is counted against what the earlier ones left
// behind.
Counts run_counting(const std::vector<CountStep>& steps) {
    SortBook book;
    for (const CountStep& step : steps) {
        for (const auto& [key, verdict] : step.results) book.results[key] = SortEntry{at(0), verdict};
        std::vector<Track> tracks;
        for (const std::uint32_t id : step.live_tracks) tracks.push_back(confirmed(id));
        // Drops the results of departed tracks before counting, as track mode does. Key 0 has to
        // be exempt: no track has that id, so a region result would be erased before it could be
        // counted.
        std::erase_if(book.results, [&](const auto& e) {
            return e.first != kSortRegionKey &&
                   std::none_of(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == e.first; });
        });
        count_sort_results(book, tracks);
    }
    return sort_count_list(book);
}

// The first case traced: apple counts 1, the repeat adds nothing, the unsure result ends the
// visit, and the next apple makes 2. For a track the same unsure gap adds nothing, since its id
// still stands for the same object.
TEST(SortCounting, CountsVisitsAndLabelChanges) {
    struct Case {
        std::string name;
        std::vector<CountStep> steps;
        Counts counts;
    };
    // In the case of the reused id, the middle step has neither results nor live tracks, so key 4
    // is forgotten and its return counts as a first result. In the last case the bytes compare as
    // 0x42, 0x61, 0x62, 0xC3; a signed comparison would put 0xC3 first.
    const std::vector<Case> cases{
        {"region: an object, gone (unsure), another of the same label: +2",
         {{{{0, sure("apple")}}, {}},
          {{{0, sure("apple")}}, {}},
          {{{0, unsure()}}, {}},
          {{{0, sure("apple")}}, {}}},
         {{"apple", 2}}},
        {"region: sure label changes without unsure in between: no new count",
         {{{{0, sure("apple")}}, {}}, {{{0, sure("pear")}}, {}}},
         {{"apple", 1}}},
        {"track: sure A, then sure B: each +1",
         {{{{4, sure("apple")}}, {4}}, {{{4, sure("apple")}}, {4}}, {{{4, sure("pear")}}, {4}}},
         {{"apple", 1}, {"pear", 1}}},
        {"track: unsure between two sure results of one label counts once",
         {{{{4, sure("apple")}}, {4}}, {{{4, unsure()}}, {4}}, {{{4, sure("apple")}}, {4}}},
         {{"apple", 1}}},
        {"unsure results alone count nothing", {{{{0, unsure()}, {3, unsure()}}, {3}}}, {}},
        {"a track that left and an id used again counts again",
         {{{{4, sure("apple")}}, {4}}, {{}, {}}, {{{4, sure("apple")}}, {4}}},
         {{"apple", 2}}},
        {"labels come out in byte order",
         {{{{1, sure("b")}, {2, sure("B")}, {3, sure("a")}, {5, sure("\xc3\xa9")}}, {1, 2, 3, 5}}},
         {{"B", 1}, {"a", 1}, {"b", 1}, {"\xc3\xa9", 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_counting(c.steps), c.counts) << c.name;
}

// The bound is inclusive: with a result at 1.0 s and an interval of 500 ms, 499 ms later is too
// early and 500 ms later is due. Key 4 is due at 1.1 s because another key's result does not hold
// it back.
TEST(SortCounting, KeyIsDueAfterTheInterval) {
    SortBook book;
    EXPECT_TRUE(sort_key_due(book, 3, at(0), 500));
    book.results[3] = SortEntry{at(1.0), sure("apple")};
    EXPECT_FALSE(sort_key_due(book, 3, at(1.499), 500));
    EXPECT_TRUE(sort_key_due(book, 3, at(1.5), 500));
    EXPECT_TRUE(sort_key_due(book, 4, at(1.1), 500));
}

// Starts in region mode; a test that needs track mode resets `state_->region` first.
class SortRegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so the bodies may dereference
        // `state_` without checking it.
        auto embedder = load_embedder(fixture_dir(), Processor::Cpu, 1);
        ASSERT_TRUE(embedder) << embedder.error().text();
        SortSettings settings{true, Box{0.25F, 0.25F, 0.75F, 0.75F}, 500, 0.0F};
        state_.emplace(make_sort_state(std::move(*embedder), settings));
    }

    // Uses the embedder of the state under test, so taught vectors and classified crops come from
    // the same model.
    std::vector<float> embed(const SourceFrame& frame) {
        auto image = frame_to_image(frame);
        auto v = embed_image(state_->embedder, *image);
        EXPECT_TRUE(v);
        return *v;
    }

    // "red" and "green" taught from whole frames of one colour.
    SortSet red_and_green() {
        SortSet set;
        // The last field is the number of examples of the label. Ids 1 and 2 must match the first
        // members of the example pairs below, which tie each vector to its label.
        set.labels = {SortLabel{1, "red", 1}, SortLabel{2, "green", 1}};
        set.examples.emplace_back(1, embed(make_frame(64, 64, {Rect{0, 0, 64, 64, kRed}})));
        set.examples.emplace_back(2, embed(make_frame(64, 64, {Rect{0, 0, 64, 64, kGreen}})));
        return set;
    }

    // Empty until SetUp has loaded the embedder that the state is built around.
    std::optional<SortState> state_;
    RuleStateTable rules_;
    PipelineStats stats_;
    std::optional<PreviewSortRegion> shown_;
};

TEST_F(SortRegionTest, ClassifiesTheRegionIntoAnExtraDetection) {
    const SortSet set = red_and_green();
    // The region [0.25, 0.75] holds a red square; outside it, green.
    const auto frame = make_frame(200, 200, {Rect{0, 0, 200, 200, kGreen}, Rect{50, 50, 100, 100, kRed}});
    // The red square runs from pixel 50 to 150 of 200, which is 0.25 to 0.75, so it fills the
    // region exactly and no green enters the box itself.
    auto detection = sort_region_step(*state_, &set, frame, at(0), {}, rules_, stats_, shown_);
    ASSERT_TRUE(detection);
    EXPECT_EQ(detection->label, "red");
    EXPECT_EQ(detection->class_id, kNoClass);
    EXPECT_EQ(detection->bbox, (Box{0.25F, 0.25F, 0.75F, 0.75F}));
    EXPECT_GE(detection->score, 0.5F);
    EXPECT_TRUE(stats_.sort_ready);
    ASSERT_TRUE(shown_);
    EXPECT_EQ(shown_->label, "red");
    EXPECT_FALSE(shown_->unsure);

    // Within the interval the region keeps its result even though the frame changed.
    const auto green = make_frame(200, 200, {Rect{0, 0, 200, 200, kGreen}});
    // The first result is from 0 s. After 400 ms the stored red is answered again without a look
    // at the green frame; at 500 ms the region is due and is classified anew.
    EXPECT_EQ(sort_region_step(*state_, &set, green, at(0.4), {}, rules_, stats_, shown_)->label, "red");
    EXPECT_EQ(sort_region_step(*state_, &set, green, at(0.5), {}, rules_, stats_, shown_)->label, "green");
}

TEST_F(SortRegionTest, SetWithOneTaughtLabelClassifiesNothing) {
    SortSet set = red_and_green();
    // Only the count is set to 0 and green's vector stays in the set, so readiness has to follow
    // the labels' example counts rather than the vectors present.
    set.labels[1].examples = 0;
    const auto frame = make_frame(200, 200, {Rect{50, 50, 100, 100, kRed}});
    // Without a first result there is no detection to hand to the tracker and nothing to show in
    // the preview.
    EXPECT_FALSE(sort_region_step(*state_, &set, frame, at(0), {}, rules_, stats_, shown_));
    EXPECT_FALSE(stats_.sort_ready);
    EXPECT_FALSE(shown_);
    EXPECT_TRUE(state_->book.results.empty());

    // Track mode likewise.
    state_->region.reset();
    // The track is confirmed and has no result yet, so it would be due; the set alone holds it
    // back.
    sort_stage(*state_, &set, frame, at(0), std::vector<Track>{confirmed(1)}, stats_);
    EXPECT_TRUE(state_->book.results.empty());
    EXPECT_FALSE(stats_.sort_ready);
}

// Verdicts are written straight into the book, which tests the scoring apart from the classifier.
// Track 7 stands for the region through its class kNoClass, and track 1 is an ordinary bystander.
TEST_F(SortRegionTest, ScoresAndForgetsTheRegionTrackOnANewObject) {
    const std::vector<Track> tracks{confirmed(1), confirmed(7, {0.25F, 0.25F, 0.75F, 0.75F}, kNoClass)};
    struct Step {
        SortVerdict verdict;
        float score;
        bool forgets;
    };
    // Unsure scores 0.11; sure scores its similarity, at least 0.5; the rules forget the region track
    // when a sure result follows an unsure one (the start counts as unsure).
    const std::vector<Step> steps{{sure("red", 0.3F), 0.5F, true},
                                  {sure("red", 0.8F), 0.8F, false},
                                  {unsure(), 0.11F, false},
                                  {sure("green", 0.9F), 0.9F, true}};
    for (const Step& step : steps) {
        // Both marks are set anew for each step, because an earlier step may have erased track 7.
        // Without this the second step would find it missing and look as if it had forgotten it.
        rules_[1].tracks[7].appeared_fired = true;
        rules_[1].tracks[1].appeared_fired = true;
        state_->book.results[kSortRegionKey] = SortEntry{at(0), step.verdict};
        auto detection = sort_region_detection(*state_, tracks, rules_, shown_);
        ASSERT_TRUE(detection);
        EXPECT_FLOAT_EQ(detection->score, step.score) << step.verdict.label;
        EXPECT_EQ(detection->label, step.verdict.label);
        EXPECT_EQ(!rules_[1].tracks.contains(7), step.forgets) << step.verdict.label;
        // Forgetting is limited to the region's track; an ordinary track keeps its fired state, or
        // its rules could fire again for an object already seen.
        EXPECT_TRUE(rules_[1].tracks.contains(1));
        EXPECT_EQ(shown_->unsure, step.verdict.unsure);
    }
}

TEST_F(SortRegionTest, TrackModeClassifiesConfirmedTracksAndForgetsDepartedOnes) {
    state_->region.reset();
    const SortSet set = red_and_green();
    // The squares cover pixels 20 to 60 and 120 to 160 of 200, matching the track boxes 0.1 to 0.3
    // and 0.6 to 0.8.
    const auto frame = make_frame(200, 200, {Rect{20, 20, 40, 40, kRed}, Rect{120, 120, 40, 40, kGreen}});
    // It shares the green box of track 2, so it would get a green result if tentative tracks were
    // classified. The expected size of 2 rules that out.
    Track tentative = confirmed(3, {0.6F, 0.6F, 0.8F, 0.8F});
    tentative.state = TrackState::Tentative;
    std::vector<Track> tracks{confirmed(1, {0.1F, 0.1F, 0.3F, 0.3F}), confirmed(2, {0.6F, 0.6F, 0.8F, 0.8F}),
                              tentative};
    sort_stage(*state_, &set, frame, at(0), tracks, stats_);
    ASSERT_EQ(state_->book.results.size(), 2U);
    EXPECT_EQ(state_->book.results.at(1).result.label, "red");
    EXPECT_EQ(state_->book.results.at(2).result.label, "green");
    EXPECT_EQ(stats_.sort_counts, (Counts{{"green", 1}, {"red", 1}}));
    EXPECT_TRUE(stats_.sort_ready);

    // Rules see the Sort labels, the tracker keeps its own.
    std::vector<Track> copy = tracks;
    // Works on a copy because the labels are replaced in place. The tentative track has no result
    // and keeps "person".
    apply_sort_labels(copy, state_->book);
    EXPECT_EQ(copy[0].label, "red");
    EXPECT_EQ(copy[1].label, "green");
    EXPECT_EQ(copy[2].label, "person");

    tracks.erase(tracks.begin());
    // Only 100 ms have passed, so track 2 is not yet due. Track 1 is gone and loses its result,
    // while the red it was counted under stays in the totals.
    sort_stage(*state_, &set, frame, at(0.1), tracks, stats_);
    EXPECT_FALSE(state_->book.results.contains(1));
    EXPECT_EQ(stats_.sort_counts, (Counts{{"green", 1}, {"red", 1}}));
}

// Track 3 has a sure result under its own id and is still passed over, because its class marks it
// as the region's track. Track 2 is held back by an unsure result and track 4 by having none.
TEST(SortLabels, OnlySureResultsOfOrdinaryTracksRelabel) {
    SortBook book;
    book.results[1] = SortEntry{at(0), sure("apple")};
    book.results[2] = SortEntry{at(0), unsure()};
    book.results[3] = SortEntry{at(0), sure("pear")};
    std::vector<Track> tracks{confirmed(1), confirmed(2), confirmed(3, {}, kNoClass), confirmed(4)};
    tracks[2].label = "region label";
    apply_sort_labels(tracks, book);
    EXPECT_EQ(tracks[0].label, "apple");
    EXPECT_EQ(tracks[1].label, "person");
    EXPECT_EQ(tracks[2].label, "region label");
    EXPECT_EQ(tracks[3].label, "person");
}

// The areas are 0.01 for `small`, 0.25 for `big` and `big_too`, and 1.0 for the tentative track,
// which would win by size if its state were ignored.
TEST(ExampleRegion, RequestThenSortRegionThenLargestConfirmedTrack) {
    const Box own{0.0F, 0.0F, 0.1F, 0.1F};
    const Box region{0.2F, 0.2F, 0.4F, 0.4F};
    const Box small{0.5F, 0.5F, 0.6F, 0.6F};
    const Box big{0.0F, 0.0F, 0.5F, 0.5F};
    const Box big_too{0.5F, 0.5F, 1.0F, 1.0F};
    Track tentative_huge = confirmed(9, {0.0F, 0.0F, 1.0F, 1.0F});
    tentative_huge.state = TrackState::Tentative;
    const std::vector<Track> tracks{confirmed(1, small), confirmed(2, big), confirmed(3, big_too), tentative_huge};

    EXPECT_EQ(example_region({5, own}, region, tracks), own);
    EXPECT_EQ(example_region({5, std::nullopt}, region, tracks), region);
    EXPECT_EQ(example_region({5, std::nullopt}, std::nullopt, tracks), big_too);  // equal areas: the later wins
    // A tentative track alone gives no region, so the caller has nothing to cut from.
    EXPECT_EQ(example_region({5, std::nullopt}, std::nullopt, std::vector<Track>{tentative_huge}), std::nullopt);
}

TEST_F(SortRegionTest, ExampleRequestStoresCropThumbnailAndReloadsTheSet) {
    ScratchDir dir;
    auto store = db::open_event_store(dir / "vistrel.db");
    ASSERT_TRUE(store);
    const auto red_id = db::insert_sort_label(*store, "red");
    const auto green_id = db::insert_sort_label(*store, "green");
    ASSERT_TRUE(red_id && green_id);
    // The fixture's region would otherwise serve as the fallback, and the first request below
    // would store an example.
    state_->region.reset();

    const auto frame = make_frame(800, 400, {Rect{0, 0, 400, 400, kRed}});
    // No region, no Sort region, no confirmed track: nothing stored.
    EXPECT_FALSE(serve_example_request(*state_, {*red_id, std::nullopt}, frame, {}, dir.path(), *store));
    EXPECT_TRUE(db::load_example_vectors(*store)->empty());

    // The requested box is the red left half, 400 × 400 pixels. The returned set is read back from
    // the store, so the checks on it cover the insert as well.
    const auto set = serve_example_request(*state_, {*red_id, Box{0.0F, 0.0F, 0.5F, 1.0F}}, frame, {}, dir.path(),
                                           *store);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->examples.size(), 1U);
    EXPECT_EQ(set->examples[0].first, *red_id);
    // Green has no example and still appears, since the reloaded set lists labels whether taught
    // or not.
    ASSERT_EQ(set->labels.size(), 2U);
    EXPECT_EQ(set->labels[0].examples, 1U);
    const auto examples = db::list_sort_examples(*store, *red_id);
    ASSERT_TRUE(examples);
    ASSERT_EQ(examples->size(), 1U);
    // Padding adds 0.05 × 400 = 20 pixels on the right, while the left, top and bottom already
    // touch the frame's edge. Scaling 420 to 192 turns 400 into 182.86, which is cut to 182.
    ASSERT_TRUE(examples->front().thumb);
    // The crop is 420 × 400 (padding 0.05 on the left and right, clamped); its thumbnail 192 × 182.
    EXPECT_EQ(jpeg_size(testing::read_bytes(*examples->front().thumb)), (std::pair<std::uint32_t, std::uint32_t>{192, 182}));
}

}  // namespace
}  // namespace vistrel
