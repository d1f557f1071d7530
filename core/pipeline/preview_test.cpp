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
    Track region = track(6, TrackState::Confirmed, 0, NO_CLASS);
    region.label = "apple";
    region.score = 0.8F;
    const std::vector<Track> tracks{
        track(1, TrackState::Tentative), track(2, TrackState::Confirmed), track(3, TrackState::Lost, 2),
        track(4, TrackState::Lost, 3),   track(5, TrackState::Confirmed), region,
    };
    SortBook book;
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
