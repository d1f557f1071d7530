/*
 * Checks the filter and Sort labels of the preview tracks on a hand-built list, and the preview
 * schedule on made-up frame times. No test sleeps: the clock is read once for a start time and
 * each frame time is computed from it. The rate cases share one body and differ in capture rate,
 * jitter and the accepted previews per second.
 */
#include "pipeline/preview.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel {
namespace {

Track track(std::uint32_t id, TrackState state, std::uint32_t misses = 0, std::uint16_t class_id = 0) {
    Track t;
    t.id = id;
    t.label = "person";
    t.class_id = class_id;
    t.state = state;
    t.misses = misses;
    t.box = {0.1F, 0.2F, 0.3F, 0.4F};
    t.score = 0.7F;
    t.peak = 0.9F;
    return t;
}

TEST(PreviewTracks, ShowConfirmedAndBrieflyLostTracksWithTheirSortLabels) {
    Track region = track(6, TrackState::Confirmed, 0, kNoClass);
    region.label = "apple";
    region.score = 0.8F;
    // Tracks 1 and 4 must go, one for being tentative and one for its 3 misses; the other four
    // must come out in this order.
    const std::vector<Track> tracks{
        track(1, TrackState::Tentative), track(2, TrackState::Confirmed), track(3, TrackState::Lost, 2),
        track(4, TrackState::Lost, 3),   track(5, TrackState::Confirmed), region,
    };
    SortBook book;
    // The entries' times stay at their default, as the preview shows a result whatever its age.
    // Track 5 gets no entry, to stand for a track that has not been classified yet.
    book.results[2] = SortEntry{{}, SortVerdict{std::nullopt, "unsure", 0.4F, 0.0F, true}};
    book.results[3] = SortEntry{{}, SortVerdict{1, "pear", 0.95F, 0.3F, false}};

    const auto shown = build_preview_tracks(tracks, &book);
    struct Expected {
        std::uint32_t id;
        TrackState state;
        std::optional<std::string> sort;
        std::optional<float> similarity;
    };
    const std::vector<Expected> expected{{2, TrackState::Confirmed, "unsure", 0.4F},
                                         {3, TrackState::Lost, "pear", 0.95F},
                                         {5, TrackState::Confirmed, std::nullopt, std::nullopt},
                                         {6, TrackState::Confirmed, "apple", 0.8F}};
    // An ASSERT, so that a wrong count ends the test before the loop indexes past the shorter
    // list.
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].id, expected[i].id);
        EXPECT_EQ(shown[i].state, expected[i].state);
        EXPECT_EQ(shown[i].sort, expected[i].sort) << shown[i].id;
        EXPECT_EQ(shown[i].sort_similarity, expected[i].similarity) << shown[i].id;
    }
    EXPECT_EQ(shown[0].label, "person");
    EXPECT_FLOAT_EQ(shown[0].score, 0.7F);
    EXPECT_FLOAT_EQ(shown[0].peak, 0.9F);
    EXPECT_EQ(shown[0].bbox, (Box{0.1F, 0.2F, 0.3F, 0.4F}));

    // Without Sort no track has a Sort label.
    for (const PreviewTrack& t : build_preview_tracks(std::vector<Track>{track(2, TrackState::Confirmed)}, nullptr)) {
        EXPECT_FALSE(t.sort);
        EXPECT_FALSE(t.sort_similarity);
    }
}

}  // namespace
}  // namespace vistrel

namespace vistrel {
namespace {

struct PreviewRateCase {
    const char* name;
    float capture_fps;
    double jitter_ms;  // each frame time moves by up to this much, either way, around its regular time
    double min_per_second;
    double max_per_second;
};

// Found by GoogleTest through the argument's namespace, so a failing case is printed by its name
// instead of its raw bytes.
void PrintTo(const PreviewRateCase& c, std::ostream* os) { *os << c.name; }

class PreviewRate : public ::testing::TestWithParam<PreviewRateCase> {};

// A minute of idle capture (nothing detected) with jittered frame times: about ten previews a second
// whatever the jitter, never more.
TEST_P(PreviewRate, StaysNearTenASecondDespiteJitter) {
    const auto& c = GetParam();
    const FrameTime start = FrameClock::now();
    // The last preview is put a second back, so the first frame is already due.
    PreviewSchedule schedule(c.capture_fps, start - std::chrono::seconds(1));
    // A fixed seed makes the jitter the same on every run; it must not be zero, as the shifts and
    // xors below would then give zero for ever.
    std::uint32_t noise = 2463534242U;
    const double period_ms = 1000.0 / static_cast<double>(c.capture_fps);
    const int frames = static_cast<int>(60.0F * c.capture_fps);
    int previews = 0;
    for (int i = 0; i < frames; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The remainder is 0 to 2000, so the factor runs from -1 to 1: with 25 ms of jitter, 0
        // gives -25 ms, 1000 gives 0 and 2000 gives +25 ms.
        const double offset = (static_cast<double>(noise % 2001) / 1000.0 - 1.0) * c.jitter_ms;
        // The offset is added to the regular time i * period_ms, not to the previous frame's time,
        // so the jitter does not add up over the minute.
        const auto at = start + std::chrono::duration_cast<FrameClock::duration>(
                                    std::chrono::duration<double, std::milli>(i * period_ms + offset));
        if (schedule.due(false, at)) ++previews;
    }
    // Over the 60 seconds, a range of 9.95 to 10.05 allows 597 to 603 previews; a lower bound of
    // 9.5 allows as few as 570.
    EXPECT_GE(previews / 60.0, c.min_per_second);
    EXPECT_LE(previews / 60.0, c.max_per_second);
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewRate,
                         ::testing::Values(PreviewRateCase{"ten_steady", 10.0F, 0.0, 9.95, 10.05},
                                           PreviewRateCase{"ten_jitter_10ms", 10.0F, 10.0, 9.95, 10.05},
                                           PreviewRateCase{"ten_jitter_25ms", 10.0F, 25.0, 9.5, 10.05},
                                           PreviewRateCase{"fifteen_jitter_10ms", 15.0F, 10.0, 9.5, 10.05}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PreviewSchedule, EveryDetectedFrameIsPreviewedOffTheBeat) {
    const FrameTime start = FrameClock::now();
    PreviewSchedule schedule(10.0F, start - std::chrono::seconds(1));
    EXPECT_TRUE(schedule.due(false, start));
    // At 10 fps half a capture period is 50 ms, so a frame is due from 50 ms before its beat; 20
    // ms after a preview is too early.
    EXPECT_FALSE(schedule.due(false, start + std::chrono::milliseconds(20)));
    EXPECT_TRUE(schedule.due(true, start + std::chrono::milliseconds(30)));
    // The detected frame did not move the beat: the next regular frame is still due.
    EXPECT_TRUE(schedule.due(false, start + std::chrono::milliseconds(96)));
}

}  // namespace
}  // namespace vistrel
