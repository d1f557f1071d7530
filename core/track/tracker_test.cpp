#include "track/tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using Clock = Track::Clock;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint16_t kCar = 2;
constexpr std::uint16_t kTruck = 7;

Clock::time_point at(int frame) { return Clock::time_point{} + std::chrono::milliseconds(100 * frame); }

Detection det(const Box& box, float score = 0.9F, std::uint16_t class_id = kCar, std::string label = "car") {
    return Detection{std::move(label), box, score, class_id};
}

Box square(float x, float y, float side = 0.2F) { return {x, y, x + side, y + side}; }

// A copy of `b` moved right so that its IoU with `b` is `iou` (same size boxes).
Box shifted_for_iou(const Box& b, float iou) {
    const float w = b[2] - b[0];
    const float d = w * (1.0F - iou) / (1.0F + iou);
    return {b[0] + d, b[1], b[2] + d, b[3]};
}

float iou(const Box& a, const Box& b) { return 1.0F - box_cost(a, b); }

NormPoint centre_of(const Box& b) { return {(b[0] + b[2]) / 2.0F, (b[1] + b[3]) / 2.0F}; }

// A tracker at analysis rate 10 (min hits 3, max age 30) and min score 0.5.
Tracker rate10() { return create_tracker(0.5F, 10.0F); }

// Feeds `frames` one detection list per analysed frame, starting at frame `first`.
void feed(Tracker& t, const std::vector<std::vector<Detection>>& frames, int first = 0) {
    for (std::size_t k = 0; k < frames.size(); ++k) update_tracks(t, frames[k], at(first + static_cast<int>(k)));
}

// A track confirmed at `box` (three matches) in a fresh rate-10 tracker.
Tracker with_confirmed(const Box& box) {
    Tracker t = rate10();
    feed(t, {{det(box)}, {det(box)}, {det(box)}});
    EXPECT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks.at(0).state, TrackState::Confirmed);
    return t;
}

void expect_sound(const Track& tr) {
    for (float v : tr.box) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0F);
        EXPECT_LE(v, 1.0F);
    }
    for (float v : tr.mean) EXPECT_TRUE(std::isfinite(v));
    for (float v : tr.covariance) EXPECT_TRUE(std::isfinite(v));
    for (const NormPoint& p : tr.path) {
        EXPECT_TRUE(std::isfinite(p.x));
        EXPECT_TRUE(std::isfinite(p.y));
    }
}

void expect_box_near(const Box& got, const Box& want, float tol) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coordinate " << i;
}

// --- construction ---

TEST(CreateTracker, Parameters) {
    struct Case {
        std::string name;
        float min_score, rate;
        float high;
        std::uint32_t min_hits, max_age;
    };
    constexpr std::uint32_t u32max = std::numeric_limits<std::uint32_t>::max();
    const std::vector<Case> cases = {
        {"rate 10", 0.5F, 10.0F, 0.5F, 3, 30},
        {"rate 3 is the first with 3 hits", 0.5F, 3.0F, 0.5F, 3, 9},
        {"rate 2.5", 0.5F, 2.5F, 0.5F, 2, 8},
        {"rate 0.5: max age at least 3", 0.5F, 0.5F, 0.5F, 2, 3},
        {"rate 1.1: ceil(3.3)", 0.5F, 1.1F, 0.5F, 2, 4},
        {"rate 0", 0.5F, 0.0F, 0.5F, 2, 3},
        {"negative rate", 0.5F, -4.0F, 0.5F, 2, 3},
        {"rate not a number", 0.5F, kNaN, 0.5F, 2, 3},
        {"huge rate saturates", 0.5F, 1e10F, 0.5F, 3, u32max},
        {"infinite rate saturates", 0.5F, kInf, 0.5F, 3, u32max},
        {"min score below range", 0.05F, 10.0F, 0.15F, 3, 30},
        {"min score above range", 0.99F, 10.0F, 0.95F, 3, 30},
        {"min score not a number", kNaN, 10.0F, 0.15F, 3, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tracker t = create_tracker(c.min_score, c.rate);
        EXPECT_FLOAT_EQ(t.high, c.high);
        EXPECT_FLOAT_EQ(t.low, 0.1F);
        EXPECT_FLOAT_EQ(t.first_stage_max_cost, 0.8F);
        EXPECT_EQ(t.min_hits, c.min_hits);
        EXPECT_EQ(t.max_age, c.max_age);
        EXPECT_EQ(t.next_id, 1U);
        EXPECT_TRUE(t.tracks.empty());
    }
    // The interval motion and lifetime are counted in.
    EXPECT_EQ(create_tracker(0.5F, 10.0F).interval, std::chrono::milliseconds(100));
    EXPECT_EQ(create_tracker(0.5F, 2.5F).interval, std::chrono::milliseconds(400));
    EXPECT_EQ(create_tracker(0.5F, 0.0F).interval, std::chrono::milliseconds(100));
    EXPECT_EQ(create_tracker(0.5F, kNaN).interval, std::chrono::milliseconds(100));
}

TEST(BoxCost, Table) {
    struct Case {
        std::string name;
        Box a, b;
        float cost;
    };
    const std::vector<Case> cases = {
        {"identical", square(0.1F, 0.1F), square(0.1F, 0.1F), 0.0F},
        {"disjoint", square(0.0F, 0.0F), square(0.5F, 0.5F), 1.0F},
        {"touching edges", square(0.0F, 0.0F), square(0.2F, 0.0F), 1.0F},
        {"half shifted: IoU 1/3", {0.0F, 0.0F, 0.2F, 0.2F}, {0.1F, 0.0F, 0.3F, 0.2F}, 2.0F / 3.0F},
        {"contained quarter", {0.0F, 0.0F, 0.4F, 0.4F}, {0.0F, 0.0F, 0.2F, 0.2F}, 0.75F},
        {"two empty boxes", {0.3F, 0.3F, 0.3F, 0.3F}, {0.3F, 0.3F, 0.3F, 0.3F}, 1.0F},
        {"inverted box has no area", {0.4F, 0.4F, 0.2F, 0.2F}, {0.4F, 0.4F, 0.2F, 0.2F}, 1.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(box_cost(c.a, c.b), c.cost, 1e-6F);
        EXPECT_NEAR(box_cost(c.b, c.a), c.cost, 1e-6F);
    }
}

// --- lifecycle ---

TEST(UpdateTracks, LifecycleFromBirthToRemoval) {
    // One object seen three times, then never again: tentative, tentative, confirmed, then lost
    // for max age (30) misses and removed at the 31st.
    Tracker t = rate10();
    const Box b = square(0.3F, 0.3F);
    struct Step {
        bool seen;
        std::size_t tracks;
        TrackState state;
        std::uint32_t hits, misses;
    };
    std::vector<Step> steps = {
        {true, 1, TrackState::Tentative, 1, 0},
        {true, 1, TrackState::Tentative, 2, 0},
        {true, 1, TrackState::Confirmed, 3, 0},
    };
    for (std::uint32_t m = 1; m <= 30; ++m) steps.push_back({false, 1, TrackState::Lost, 3, m});
    steps.push_back({false, 0, TrackState::Lost, 0, 0});

    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const Step& s = steps[k];
        std::vector<Detection> dets;
        if (s.seen) dets.push_back(det(b));
        const auto& tracks = update_tracks(t, dets, at(static_cast<int>(k)));
        EXPECT_EQ(&tracks, &t.tracks);
        ASSERT_EQ(tracks.size(), s.tracks);
        if (s.tracks == 0) continue;
        const Track& tr = tracks[0];
        EXPECT_EQ(tr.id, 1U);
        EXPECT_EQ(tr.state, s.state);
        EXPECT_EQ(tr.hits, s.hits);
        EXPECT_EQ(tr.misses, s.misses);
        EXPECT_EQ(tr.first_seen, at(0));
        EXPECT_EQ(tr.last_seen, at(std::min<int>(static_cast<int>(k), 2)));
        // A still object: the box stays where it was seen.
        expect_box_near(tr.box, b, 1e-4F);
        expect_sound(tr);
    }
}

TEST(UpdateTracks, NewTrackStartsFromTheDetection) {
    Tracker t = rate10();
    const Box b = {0.1F, 0.2F, 0.5F, 0.4F};
    update_tracks(t, std::vector{det(b, 0.8F)}, at(0));
    ASSERT_EQ(t.tracks.size(), 1U);
    const Track& tr = t.tracks[0];
    EXPECT_EQ(tr.box, b);
    EXPECT_EQ(tr.label, "car");
    EXPECT_EQ(tr.class_id, kCar);
    EXPECT_FLOAT_EQ(tr.score, 0.8F);
    EXPECT_FLOAT_EQ(tr.peak, 0.8F);
    // (cx, cy, a, h) in milli-frame units, no velocity.
    EXPECT_FLOAT_EQ(tr.mean[0], 300.0F);
    EXPECT_FLOAT_EQ(tr.mean[1], 300.0F);
    EXPECT_FLOAT_EQ(tr.mean[2], 2.0F);
    EXPECT_FLOAT_EQ(tr.mean[3], 200.0F);
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(tr.mean[i], 0.0F);
    EXPECT_FLOAT_EQ(tr.covariance[0], 400.0F);         // (0.1 h)²
    EXPECT_FLOAT_EQ(tr.covariance[2 * 9], 0.0001F);    // aspect ratio
    EXPECT_FLOAT_EQ(tr.covariance[4 * 9], 156.25F);    // (0.0625 h)²
    EXPECT_FLOAT_EQ(tr.covariance[6 * 9], 1e-10F);
    EXPECT_EQ(tr.covariance[1], 0.0F);
    ASSERT_EQ(tr.path.size(), 1U);
    EXPECT_FLOAT_EQ(tr.path[0].x, 0.3F);
    EXPECT_FLOAT_EQ(tr.path[0].y, 0.3F);
}

TEST(UpdateTracks, TentativeTrackSurvivesOneMissAndHalfASecond) {
    // Seen once, then missed: kept through the first miss and, at a high rate, while unseen for at most
    // half a second; removed after that.
    struct Case {
        std::string name;
        float rate;
        int frame_ms;
        int kept_misses;  // misses it survives
    };
    const std::vector<Case> cases = {
        {"rate 10", 10.0F, 100, 5},
        {"rate 1: one miss only", 1.0F, 1000, 1},
        {"rate 10 under load, 400 ms apart", 10.0F, 400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto when = [&c](int k) { return Clock::time_point{} + std::chrono::milliseconds(c.frame_ms * k); };
        Tracker t = create_tracker(0.5F, c.rate);
        update_tracks(t, std::vector{det(square(0.3F, 0.3F))}, when(0));
        for (int k = 1; k <= c.kept_misses; ++k) {
            update_tracks(t, {}, when(k));
            ASSERT_EQ(t.tracks.size(), 1U) << "miss " << k;
            EXPECT_EQ(t.tracks[0].state, TrackState::Tentative);
        }
        update_tracks(t, {}, when(c.kept_misses + 1));
        EXPECT_TRUE(t.tracks.empty());
    }
}

TEST(UpdateTracks, LowRateConfirmsAfterTwoAndAgesEight) {
    // Rate 2.5: frames 400 ms apart, min hits 2, max age 8 intervals.
    const auto at400 = [](int k) { return Clock::time_point{} + std::chrono::milliseconds(400 * k); };
    Tracker t = create_tracker(0.5F, 2.5F);
    update_tracks(t, std::vector{det(square(0.3F, 0.3F))}, at400(0));
    update_tracks(t, std::vector{det(square(0.3F, 0.3F))}, at400(1));
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
    for (int k = 0; k < 8; ++k) update_tracks(t, {}, at400(2 + k));
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].misses, 8U);
    update_tracks(t, {}, at400(10));
    EXPECT_TRUE(t.tracks.empty());
}

TEST(UpdateTracks, MinHitsBelowTwoConfirmsAtBirth) {
    Tracker t = rate10();
    t.min_hits = 1;
    update_tracks(t, std::vector{det(square(0.3F, 0.3F))}, at(0));
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
}

TEST(UpdateTracks, EmptyFrameAgesEveryStateItsOwnWay) {
    // Oldest first: a lost track, a confirmed one, a tentative one (far apart).
    Tracker t = rate10();
    feed(t, {{det(square(0.0F, 0.0F))}, {det(square(0.0F, 0.0F))}, {det(square(0.0F, 0.0F)), det(square(0.4F, 0.0F))},
             {det(square(0.4F, 0.0F))}, {det(square(0.4F, 0.0F)), det(square(0.7F, 0.7F))}});
    ASSERT_EQ(t.tracks.size(), 3U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Lost);
    EXPECT_EQ(t.tracks[0].misses, 2U);
    EXPECT_EQ(t.tracks[1].state, TrackState::Confirmed);
    EXPECT_EQ(t.tracks[2].state, TrackState::Tentative);

    update_tracks(t, {}, at(5));
    ASSERT_EQ(t.tracks.size(), 3U);
    EXPECT_EQ(t.tracks[0].id, 1U);
    EXPECT_EQ(t.tracks[0].misses, 3U);
    EXPECT_EQ(t.tracks[1].id, 2U);
    EXPECT_EQ(t.tracks[1].state, TrackState::Lost);
    EXPECT_EQ(t.tracks[1].misses, 1U);
    EXPECT_EQ(t.tracks[2].id, 3U);
    EXPECT_EQ(t.tracks[2].state, TrackState::Tentative) << "a tentative track survives its first miss";
    EXPECT_EQ(t.tracks[2].misses, 1U);
}

// --- score split and stages ---

TEST(UpdateTracks, ScoreSplitDecidesWhoStartsTracks) {
    struct Case {
        std::string name;
        float score;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"below low", 0.09F, false},
        {"low", 0.3F, false},
        {"just below high", 0.4999F, false},
        {"exactly high", 0.5F, true},
        {"above high", 0.97F, true},
        {"above one", 1.5F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t = rate10();
        update_tracks(t, std::vector{det(square(0.3F, 0.3F), c.score)}, at(0));
        EXPECT_EQ(t.tracks.size(), c.starts ? 1U : 0U);
    }
}

TEST(UpdateTracks, LowDetectionsKeepTracksAliveButNeverStartOne) {
    const Box b = square(0.3F, 0.3F);
    struct Case {
        std::string name;
        Box low_box;
        bool lost_first; // one empty frame before the low detection
        bool updates;
    };
    const std::vector<Case> cases = {
        {"confirmed, IoU 0.6", shifted_for_iou(b, 0.6F), false, true},
        {"confirmed, IoU 0.4: near", shifted_for_iou(b, 0.4F), false, true},
        {"confirmed, 0.3 away", square(0.6F, 0.3F), false, false},
        {"lost, IoU 0.6 revives", shifted_for_iou(b, 0.6F), true, true},
        {"lost, 0.3 away", square(0.6F, 0.3F), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t = with_confirmed(b);
        int frame = 3;
        if (c.lost_first) update_tracks(t, {}, at(frame++));
        update_tracks(t, std::vector{det(c.low_box, 0.3F)}, at(frame));
        ASSERT_EQ(t.tracks.size(), 1U) << "a low detection never starts a track";
        const Track& tr = t.tracks[0];
        if (c.updates) {
            EXPECT_EQ(tr.state, TrackState::Confirmed);
            EXPECT_EQ(tr.misses, 0U);
            EXPECT_EQ(tr.hits, 4U);
            EXPECT_FLOAT_EQ(tr.score, 0.3F);
            EXPECT_FLOAT_EQ(tr.peak, 0.9F);
            EXPECT_EQ(tr.last_seen, at(frame));
            EXPECT_GT(tr.box[0], b[0]) << "the box moves toward the detection";
        } else {
            EXPECT_EQ(tr.state, TrackState::Lost);
            EXPECT_EQ(tr.misses, c.lost_first ? 2U : 1U);
            EXPECT_EQ(tr.hits, 3U);
        }
    }
}

TEST(UpdateTracks, LowDetectionKeepsATentativeTrackWithoutConfirmingIt) {
    Tracker t = rate10();
    const Box b = square(0.3F, 0.3F);
    update_tracks(t, std::vector{det(b)}, at(0));
    update_tracks(t, std::vector{det(b, 0.3F)}, at(1));
    update_tracks(t, std::vector{det(b, 0.3F)}, at(2));
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Tentative);
    EXPECT_EQ(t.tracks[0].hits, 1U);
    EXPECT_EQ(t.tracks[0].path.size(), 3U) << "where it was seen is kept";
    update_tracks(t, std::vector{det(b)}, at(3));
    EXPECT_EQ(t.tracks[0].state, TrackState::Tentative);
    update_tracks(t, std::vector{det(b)}, at(4));
    EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
    EXPECT_EQ(t.tracks[0].id, 1U);
}

TEST(UpdateTracks, OverlapOrNearnessContinuesATrack) {
    // A confirmed car at [0.3, 0.3, 0.5, 0.5] (diagonal 0.28), seen 100 ms ago, and one detection.
    struct Case {
        std::string name;
        Detection detection;
        bool continues;
    };
    const Box b = square(0.3F, 0.3F);
    const std::vector<Case> cases = {
        {"IoU 0.21: overlap", det(shifted_for_iou(b, 0.21F)), true},
        {"IoU 0.19: near", det(shifted_for_iou(b, 0.19F)), true},
        {"no overlap, 0.15 away: near", det(square(0.45F, 0.3F)), true},
        {"0.3 away: too far for 100 ms", det(square(0.6F, 0.3F)), false},
        {"IoU 0.19, another class", det(shifted_for_iou(b, 0.19F), 0.9F, kTruck, "truck"), false},
        {"IoU 0.75, another class: the detector wavering", det(shifted_for_iou(b, 0.75F), 0.9F, kTruck, "truck"), true},
        {"IoU 0.6, another class: another object", det(shifted_for_iou(b, 0.6F), 0.9F, kTruck, "truck"), false},
        {"IoU 0.19, two and a half times the size", det({0.42F, 0.2F, 0.92F, 0.7F}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t = with_confirmed(b);
        update_tracks(t, std::vector{c.detection}, at(3));
        if (c.continues) {
            ASSERT_EQ(t.tracks.size(), 1U);
            EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
            EXPECT_EQ(t.tracks[0].hits, 4U);
        } else {
            ASSERT_EQ(t.tracks.size(), 2U);
            EXPECT_EQ(t.tracks[0].state, TrackState::Lost);
            EXPECT_EQ(t.tracks[1].state, TrackState::Tentative);
            EXPECT_EQ(t.tracks[1].id, 2U);
        }
    }
}

TEST(UpdateTracks, NearnessPrefersTheClosestAndReachGrowsWithTimeUnseen) {
    // Two cars side by side; the detector misses both for a while, then sees one of them moved on.
    Tracker t = rate10();
    const Box left = square(0.1F, 0.4F, 0.1F);
    const Box right = square(0.5F, 0.4F, 0.1F);
    feed(t, {{det(left), det(right)}, {det(left), det(right)}, {det(left), det(right)}});
    ASSERT_EQ(t.tracks.size(), 2U);
    // 0.25 to the right of the left car's last place (1.8 of its diagonals) 0.2 s later: too far.
    update_tracks(t, std::vector{det(square(0.35F, 0.4F, 0.1F))}, at(5));
    EXPECT_EQ(t.tracks.size(), 3U);
    // After 1 s unseen the reach is two diagonals (0.28): a car 0.15 from the left one's last centre
    // and 0.25 from the right one's continues the left one.
    Tracker u = rate10();
    feed(u, {{det(left), det(right)}, {det(left), det(right)}, {det(left), det(right)}});
    update_tracks(u, std::vector{det(square(0.25F, 0.4F, 0.1F))}, at(12));
    ASSERT_EQ(u.tracks.size(), 2U);
    EXPECT_EQ(u.tracks[0].state, TrackState::Confirmed);
    EXPECT_EQ(u.tracks[0].id, 1U);
    EXPECT_EQ(u.tracks[1].state, TrackState::Lost);
}

TEST(UpdateTracks, FastObjectAtALowRateKeepsOneTrack) {
    // At 2 analyses a second a car 0.1 wide moves 0.15 between analysed frames: its boxes never
    // overlap, yet it is confirmed at its second sighting and keeps its id across the frame, through
    // a missed frame and irregular gaps.
    Tracker t = create_tracker(0.5F, 2.0F);
    const std::vector<int> ms = {0, 500, 1000, 1700, 2100, 2500, 3600, 4000, 4500, 5000};
    for (const int m : ms) {
        if (m == 3600) {
            update_tracks(t, {}, Clock::time_point{} + std::chrono::milliseconds(3100));
        }
        const float x = 0.02F + 0.3F * static_cast<float>(m) / 1000.0F / 2.0F;
        update_tracks(t, std::vector{det(square(x, 0.4F, 0.1F))}, Clock::time_point{} + std::chrono::milliseconds(m));
        ASSERT_EQ(t.tracks.size(), 1U) << "at " << m << " ms";
        EXPECT_EQ(t.tracks[0].id, 1U);
        if (m > 0) {
            EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
        }
    }
    expect_box_near(t.tracks[0].box, square(0.77F, 0.4F, 0.1F), 0.02F);
}

TEST(UpdateTracks, FastPassKeepsOneIdentityAtEveryRate) {
    // A person (tall box) or a car (wide box) crossing the whole frame, coming in and going out clipped
    // at the edges, with a little jitter, moving up to 1.2 of its diagonals between analysed frames: at
    // every rate exactly one track is confirmed for the pass. A track that has not learnt its speed must
    // not lose the object to a new track at each frame, nor confirm a second one.
    struct Shape {
        std::string name;
        float w, h;
    };
    for (const Shape& shape :
         {Shape{"person", 0.06F, 0.3F}, Shape{"far person", 0.03F, 0.12F}, Shape{"car", 0.2F, 0.12F}}) {
        const float diag = std::hypot(shape.w, shape.h);
        for (const float rate : {1.0F, 2.0F, 5.0F, 10.0F, 15.0F}) {
            for (const float per_frame : {0.3F, 0.6F, 0.9F, 1.2F}) {
                const float step = per_frame * diag;
                const int frames = static_cast<int>(std::ceil((1.0F + shape.w) / step));
                if (frames < 6) continue;  // too few sightings to confirm and keep
                SCOPED_TRACE(shape.name + " at rate " + std::to_string(rate) + ", " + std::to_string(per_frame) +
                             " diagonals a frame");
                Tracker t = create_tracker(0.5F, rate);
                std::set<std::uint32_t> confirmed;
                for (int k = 0; k <= frames; ++k) {
                    const float x = -shape.w + step * static_cast<float>(k);
                    const float jitter = 0.004F * std::sin(2.3F * static_cast<float>(k));
                    const float x1 = std::max(x + jitter, 0.0F);
                    const float x2 = std::min(x + shape.w - jitter, 1.0F);
                    std::vector<Detection> d;
                    if (x2 - x1 > 0.005F) d.push_back(det({x1, 0.3F + jitter, x2, 0.3F + shape.h}));
                    const auto now =
                        Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(k / static_cast<double>(rate)));
                    for (const Track& tr : update_tracks(t, d, now)) {
                        if (tr.state == TrackState::Confirmed) confirmed.insert(tr.id);
                    }
                }
                EXPECT_EQ(confirmed.size(), 1U) << "tracks started: " << t.next_id - 1;
            }
        }
    }
}

TEST(UpdateTracks, SecondSightingTeachesTheWholeSpeed) {
    // A car 0.2 wide moving 0.1 a frame: its first two boxes overlap (IoU 1/3), and from them on the
    // track predicts where the car will be, not a quarter of the way there. Lagging, its third box
    // overlaps the prediction too little at a high rate and a second track starts for the same car.
    for (const float rate : {2.0F, 5.0F, 10.0F, 15.0F}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Tracker t = create_tracker(0.5F, rate);
        const auto frame = [&](int k) {
            return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(k / static_cast<double>(rate)));
        };
        update_tracks(t, std::vector{det(square(0.1F, 0.4F))}, frame(0));
        update_tracks(t, std::vector{det(square(0.2F, 0.4F))}, frame(1));
        ASSERT_EQ(t.tracks.size(), 1U);
        predict_tracks(t.tracks);
        EXPECT_NEAR(centre_of(t.tracks[0].box).x, 0.4F, 0.02F);
    }
}

TEST(UpdateTracks, CompanionOfAnotherKindKeepsBothTracks) {
    // A person with a dog walking beside it, the dog's box overlapping the person's legs, crossing the
    // frame at a brisk pace: each keeps one track and both are confirmed, at every rate. By overlap
    // alone the dog's young track took the person's detection (and the other way round) and each frame
    // started new tracks that were never confirmed.
    for (const float rate : {2.0F, 5.0F, 10.0F, 15.0F}) {
        for (const float speed : {0.1F, 0.2F, 0.3F}) {
            for (const float dx : {-0.06F, -0.02F, 0.0F, 0.03F}) {
                for (const float dog_w : {0.04F, 0.08F, 0.12F}) {
                    // Further than 1.2 of the dog's diagonals a frame it cannot be followed at all.
                    if (speed / rate > 1.2F * std::hypot(dog_w, 0.1F)) continue;
                    SCOPED_TRACE("rate " + std::to_string(rate) + ", speed " + std::to_string(speed) + ", dog at " +
                                 std::to_string(dx) + ", " + std::to_string(dog_w) + " wide");
                    Tracker t = create_tracker(0.5F, rate);
                    std::set<std::uint32_t> persons, dogs;
                    const float w = 0.05F;
                    const double length = 1.2 / static_cast<double>(speed);
                    for (double sec = 0.0; sec < length; sec += 1.0 / static_cast<double>(rate)) {
                        std::vector<Detection> d;
                        const auto add_box = [&](float x, float y1, float bw, float y2, std::uint16_t cls,
                                                 const char* label) {
                            const float x1 = std::max(x, 0.0F), x2 = std::min(x + bw, 1.0F);
                            if (x2 - x1 > 0.005F) d.push_back(det({x1, y1, x2, y2}, 0.9F, cls, label));
                        };
                        const float x = -w + speed * static_cast<float>(sec);
                        add_box(x, 0.3F, w, 0.6F, 0, "person");
                        add_box(x + dx, 0.52F, dog_w, 0.62F, 16, "dog");
                        const auto now = Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                                   std::chrono::duration<double>(sec));
                        for (const Track& tr : update_tracks(t, d, now)) {
                            if (tr.state == TrackState::Confirmed)
                                (tr.label == "person" ? persons : dogs).insert(tr.id);
                        }
                    }
                    EXPECT_EQ(persons.size(), 1U) << "tracks started: " << t.next_id - 1;
                    EXPECT_EQ(dogs.size(), 1U) << "tracks started: " << t.next_id - 1;
                }
            }
        }
    }
}

TEST(UpdateTracks, PeopleWalkingOneBehindTheOtherKeepTheirIds) {
    // Two people one behind the other at the same height, each seen whole, moving four times their width between
    // analysed frames (no overlap): the nearness stage pairs them. Both ways of pairing them move the tracks the same
    // total distance; the one that keeps their order is the right one.
    for (const float rate : {1.0F, 2.0F, 5.0F}) {
        for (const float gap : {0.01F, 0.03F}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", gap " + std::to_string(gap));
            Tracker t = create_tracker(0.5F, rate);
            const float w = 0.05F;
            const float step = 0.2F;
            for (int k = 0; k < 4; ++k) {
                const float x = 0.1F + step * static_cast<float>(k);
                const std::vector<Detection> d{det({x + w + gap, 0.3F, x + 2.0F * w + gap, 0.6F}, 0.9F, 0, "A"),
                                               det({x, 0.3F, x + w, 0.6F}, 0.9F, 0, "B")};
                update_tracks(t, d,
                              Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(k / static_cast<double>(rate))));
                ASSERT_EQ(t.tracks.size(), 2U) << "frame " << k;
                EXPECT_EQ(*t.tracks[0].seen, d[0].bbox) << "frame " << k;
                EXPECT_EQ(*t.tracks[1].seen, d[1].bbox) << "frame " << k;
            }
        }
    }
}

TEST(UpdateTracks, PairComingInAtTheEdgeKeepTheirIds) {
    // Two people come in at the left edge one right behind the other, overlapping (by up to 0.4 of
    // their width), and walk on together: the track born for the first stays on it, and the second
    // gets its own. By overlap alone
    // the first track took the second person's sliver at the edge (its box where the first one's had
    // been) and the two swapped identities.
    for (const float rate : {1.0F, 2.0F, 5.0F, 10.0F}) {
        for (const float v : {0.02F, 0.03F, 0.05F}) {
            for (const float lag : {0.6F, 1.0F}) {
                for (const float dy : {0.0F, 0.05F}) {
                    SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(v) + " a frame, " +
                                 std::to_string(lag) + " widths behind, " + std::to_string(dy) + " lower");
                    Tracker t = create_tracker(0.5F, rate);
                    const float w = 0.06F;
                    std::string log;
                    for (int k = 0; k < 10; ++k) {
                        std::vector<Detection> d;
                        const auto person = [&](float x, float y, const char* who) {
                            const float x1 = std::max(x, 0.0F), x2 = std::min(x + w, 1.0F);
                            if (x2 - x1 > 0.005F) d.push_back(det({x1, y, x2, y + 0.3F}, 0.9F, 0, who));
                        };
                        person(-w + v * static_cast<float>(k + 1), 0.3F, "A");
                        person(-w + v * static_cast<float>(k + 1) - lag * w, 0.3F + dy, "B");
                        const auto now = Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                                   std::chrono::duration<double>(k / static_cast<double>(rate)));
                        update_tracks(t, d, now);
                        for (const Track& tr : t.tracks) {
                            if (tr.misses != 0 || !tr.seen) continue;
                            for (const Detection& x : d) {
                                if (x.bbox == *tr.seen) log += std::to_string(tr.id) + x.label + " ";
                            }
                        }
                        log += "| ";
                    }
                    EXPECT_EQ(log.find("1B"), std::string::npos) << log;
                    EXPECT_EQ(log.find("2A"), std::string::npos) << log;
                }
            }
        }
    }
}

TEST(UpdateTracks, PredictionFollowsTheTimeBetweenFrames) {
    // A car moving 0.01 per 100 ms, then analysed only every 300 ms (a pipeline behind): the prediction
    // covers the whole 300 ms, so overlap alone keeps matching it.
    Tracker t = rate10();
    for (int k = 0; k < 10; ++k) update_tracks(t, std::vector{det(square(0.1F + 0.01F * static_cast<float>(k), 0.4F))}, at(k));
    update_tracks(t, {}, at(12));
    ASSERT_EQ(t.tracks.size(), 1U);
    expect_box_near(t.tracks[0].box, square(0.22F, 0.4F), 0.004F);
}

TEST(UpdateTracks, UnseenTracksLiveThreeSecondsWhateverTheFramesAnalysed) {
    // Rate 10 (max age 30 intervals = 3 s), but frames come only every 300 ms: the lost track is
    // removed once unseen for more than 3 s (the 11th miss), not after 30 misses.
    Tracker t = with_confirmed(square(0.3F, 0.3F));
    for (int k = 1; k <= 10; ++k) update_tracks(t, {}, at(2 + 3 * k));
    ASSERT_EQ(t.tracks.size(), 1U) << "unseen for 3.0 s";
    update_tracks(t, {}, at(2 + 33));
    EXPECT_TRUE(t.tracks.empty()) << "unseen for 3.3 s";
}

TEST(UpdateTracks, SeenIsTheMatchedDetectionWhereTheSmoothedBoxRunsOn) {
    // A car moving 0.03 a frame stops abruptly: the smoothed box runs on past the stop by more than a
    // line's dead band (0.008), while `seen` is where the car was seen on each frame.
    Tracker t = rate10();
    Box b{};
    for (int k = 0; k < 12; ++k) {
        b = square(0.1F + 0.03F * static_cast<float>(std::min(k, 8)), 0.4F, 0.1F);
        update_tracks(t, std::vector{det(b)}, at(k));
        ASSERT_EQ(t.tracks.size(), 1U);
        ASSERT_TRUE(t.tracks[0].seen);
        EXPECT_EQ(*t.tracks[0].seen, b);
    }
    EXPECT_GT(centre_of(t.tracks[0].box).x - centre_of(b).x, 0.008F) << "the smoothed box overshoots";
    // Unmatched, the track keeps where it was last seen.
    update_tracks(t, {}, at(12));
    EXPECT_EQ(*t.tracks.at(0).seen, b);
}

TEST(UpdateTracks, TrackMissedForExactlyItsLifetimeKeepsItsId) {
    // A car hidden for max age analysed frames at each rate, the frames coming a few milliseconds late
    // as captured frames do: at its last permitted miss it is still there (lost), it keeps its id when
    // seen again, and without a sighting it goes at the next miss.
    for (const float rate : {1.0F, 2.0F, 5.0F, 10.0F, 15.0F}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / static_cast<double>(rate)));
        const auto late = std::chrono::milliseconds(3);
        const auto frame = [&](std::uint32_t k) {
            return Clock::time_point{} + interval * k + (k % 2 == 1 ? late : Clock::duration{});
        };
        const Box b = square(0.3F, 0.3F);
        for (const bool seen_again : {true, false}) {
            Tracker t = create_tracker(0.5F, rate);
            for (std::uint32_t k = 0; k < 3; ++k) update_tracks(t, std::vector{det(b)}, frame(k));
            ASSERT_EQ(t.tracks.at(0).state, TrackState::Confirmed);
            for (std::uint32_t m = 1; m <= t.max_age; ++m) update_tracks(t, {}, frame(2 + m) + late);
            ASSERT_EQ(t.tracks.size(), 1U) << "missed " << t.max_age << " times";
            EXPECT_EQ(t.tracks[0].state, TrackState::Lost);
            std::vector<Detection> last;
            if (seen_again) last.push_back(det(b));
            update_tracks(t, last, frame(3 + t.max_age));
            if (seen_again) {
                ASSERT_EQ(t.tracks.size(), 1U);
                EXPECT_EQ(t.tracks[0].id, 1U);
                EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
            } else {
                EXPECT_TRUE(t.tracks.empty()) << "missed " << t.max_age + 1 << " times";
            }
        }
    }
}

TEST(UpdateTracks, LostTrackIsFoundAgainByALowDetectionAfterSeveralMisses) {
    // A car is hidden for three frames and comes back faintly (score 0.3 < high 0.5) where it was.
    const Box b = square(0.3F, 0.3F);
    Tracker t = with_confirmed(b);
    feed(t, {{}, {}, {}}, 3);
    ASSERT_EQ(t.tracks[0].state, TrackState::Lost);
    update_tracks(t, std::vector{det(b, 0.3F)}, at(6));
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].id, 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
    EXPECT_EQ(t.tracks[0].misses, 0U);
}

TEST(UpdateTracks, TwoTracksCompetingForOneDetection) {
    // Track A sits on the detection, track B overlaps it less; A gets it, B counts a miss.
    Tracker t = rate10();
    const Box a = square(0.30F, 0.3F);
    const Box b = square(0.38F, 0.3F);
    feed(t, {{det(a), det(b)}, {det(a), det(b)}, {det(a), det(b)}});
    ASSERT_EQ(t.tracks.size(), 2U);
    update_tracks(t, std::vector{det(square(0.31F, 0.3F))}, at(3));
    ASSERT_EQ(t.tracks.size(), 2U);
    EXPECT_EQ(t.tracks[0].misses, 0U);
    EXPECT_EQ(t.tracks[1].misses, 1U);
    EXPECT_EQ(t.tracks[1].state, TrackState::Lost);
}

TEST(UpdateTracks, OptimalAssignmentBeatsGreedy) {
    // Track 0 overlaps both detections and the right one best; track 1 overlaps only the right one.
    // Greedy (track 0 takes its best) would leave track 1 unmatched; the optimum matches both.
    Tracker t = rate10();
    const Box a = square(0.30F, 0.3F);
    const Box b = square(0.45F, 0.3F);
    feed(t, {{det(a), det(b)}, {det(a), det(b)}, {det(a), det(b)}});
    ASSERT_EQ(t.tracks.size(), 2U);
    const Box left = square(0.22F, 0.3F);
    const Box right = square(0.33F, 0.3F);
    ASSERT_GT(iou(t.tracks[0].box, right), iou(t.tracks[0].box, left));
    ASSERT_GE(iou(t.tracks[0].box, left), 0.2F);
    ASSERT_GE(iou(t.tracks[1].box, right), 0.2F);
    ASSERT_LT(iou(t.tracks[1].box, left), 0.2F);
    update_tracks(t, std::vector{det(right), det(left)}, at(3));
    ASSERT_EQ(t.tracks.size(), 2U);
    EXPECT_EQ(t.tracks[0].misses, 0U);
    EXPECT_EQ(t.tracks[1].misses, 0U);
    EXPECT_LT(t.tracks[0].box[0], 0.30F) << "track 0 follows the left detection";
    EXPECT_LT(t.tracks[1].box[0], 0.45F) << "track 1 follows the right detection";
}

// --- motion ---

TEST(UpdateTracks, ConstantMotionIsFollowedAndCarriedThroughAMiss) {
    Tracker t = rate10();
    constexpr float kStep = 0.01F;
    Box last{};
    for (int k = 0; k < 20; ++k) {
        last = square(0.1F + kStep * static_cast<float>(k), 0.4F);
        update_tracks(t, std::vector{det(last)}, at(k));
    }
    ASSERT_EQ(t.tracks.size(), 1U);
    expect_box_near(t.tracks[0].box, last, 0.003F);
    EXPECT_NEAR(t.tracks[0].mean[4], kStep * 1000.0F, 1.0F) << "velocity in milli-frame units per frame";

    // Unseen for two frames, the lost track keeps moving at its velocity.
    feed(t, {{}, {}}, 20);
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Lost);
    const Box expected = square(0.1F + kStep * 21.0F, 0.4F);
    expect_box_near(t.tracks[0].box, expected, 0.005F);
    expect_sound(t.tracks[0]);
}

TEST(UpdateTracks, JitterIsSmoothed) {
    // Detections jump ±0.02 around a still object; the track's box moves much less.
    Tracker t = rate10();
    const Box centre = square(0.4F, 0.4F);
    float worst = 0.0F;
    for (int k = 0; k < 40; ++k) {
        const float j = (k % 2 == 0 ? 0.02F : -0.02F);
        update_tracks(t, std::vector{det({centre[0] + j, centre[1] - j, centre[2] + j, centre[3] - j})}, at(k));
        ASSERT_EQ(t.tracks.size(), 1U);
        if (k >= 10) worst = std::max(worst, std::fabs(t.tracks[0].box[0] - centre[0]));
    }
    EXPECT_LT(worst, 0.012F);
}

TEST(UpdateTracks, CrossingObjectsKeepTheirIds) {
    // A moves right, B moves left, slightly lower; their boxes overlap heavily while they cross.
    // The detection order flips every frame so that order gives nothing away.
    Tracker t = rate10();
    for (int k = 0; k <= 30; ++k) {
        const float s = static_cast<float>(k);
        const Box a = square(0.05F + 0.025F * s, 0.40F);
        const Box b = square(0.80F - 0.025F * s, 0.45F);
        std::vector<Detection> dets = {det(a, 0.9F), det(b, 0.8F, kTruck, "truck")};
        if (k % 2 == 1) std::swap(dets[0], dets[1]);
        update_tracks(t, dets, at(k));
        ASSERT_EQ(t.tracks.size(), 2U) << "frame " << k;
    }
    // Track 1 began as A on the left and must now be on the right, still a car; track 2 the reverse.
    EXPECT_EQ(t.tracks[0].id, 1U);
    EXPECT_EQ(t.tracks[0].label, "car");
    EXPECT_GT(t.tracks[0].box[0], 0.7F);
    EXPECT_GT(t.tracks[0].mean[4], 0.0F);
    EXPECT_EQ(t.tracks[1].id, 2U);
    EXPECT_EQ(t.tracks[1].label, "truck");
    EXPECT_LT(t.tracks[1].box[0], 0.15F);
    EXPECT_LT(t.tracks[1].mean[4], 0.0F);
    for (const Track& tr : t.tracks) {
        EXPECT_EQ(tr.hits, 31U);
        EXPECT_EQ(tr.class_votes.size(), 1U) << "never matched to the other object";
    }
}

// --- ids ---

TEST(UpdateTracks, IdsIncreaseAcrossRemovals) {
    Tracker t = rate10();
    std::vector<std::uint32_t> ids;
    for (int k = 0; k < 4; ++k) {
        update_tracks(t, std::vector{det(square(0.2F * static_cast<float>(k), 0.0F))}, at(20 * k));
        ids.push_back(t.tracks.back().id);
        update_tracks(t, {}, at(20 * k + 1));
        update_tracks(t, {}, at(20 * k + 10));  // the tentative track dies
        EXPECT_TRUE(t.tracks.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(UpdateTracks, IdsWrapToOneAndNeverGiveZero) {
    Tracker t = rate10();
    t.next_id = std::numeric_limits<std::uint32_t>::max();
    update_tracks(t, std::vector{det(square(0.0F, 0.0F)), det(square(0.3F, 0.3F)), det(square(0.6F, 0.6F))}, at(0));
    ASSERT_EQ(t.tracks.size(), 3U);
    EXPECT_EQ(t.tracks[0].id, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(t.tracks[1].id, 1U);
    EXPECT_EQ(t.tracks[2].id, 2U);
    EXPECT_EQ(t.next_id, 3U);
}

TEST(UpdateTracks, WrappedCounterSkipsIdsStillInUse) {
    // Track 1 lives on while the counter comes round again: the next new track must not share its id.
    Tracker t = with_confirmed(square(0.0F, 0.0F));
    t.next_id = std::numeric_limits<std::uint32_t>::max();
    update_tracks(t, std::vector{det(square(0.0F, 0.0F)), det(square(0.5F, 0.5F))}, at(3));
    update_tracks(t, std::vector{det(square(0.0F, 0.0F)), det(square(0.5F, 0.5F)), det(square(0.7F, 0.0F))}, at(4));
    ASSERT_EQ(t.tracks.size(), 3U);
    EXPECT_EQ(t.tracks[0].id, 1U);
    EXPECT_EQ(t.tracks[1].id, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(t.tracks[2].id, 2U);
}

// --- labels, scores, path ---

TEST(UpdateTracks, LabelFollowsTheSummedScoreVote) {
    struct Obs {
        std::uint16_t class_id;
        const char* label;
        float score;
        const char* expected;
    };
    struct Case {
        std::string name;
        std::vector<Obs> seen;
    };
    const std::vector<Case> cases = {
        {"car 1.2 against truck 0.9",
         {{kCar, "car", 0.6F, "car"}, {kCar, "car", 0.6F, "car"}, {kTruck, "truck", 0.9F, "car"}}},
        {"truck overtakes car",
         {{kCar, "car", 0.6F, "car"},
          {kCar, "car", 0.6F, "car"},
          {kTruck, "truck", 0.9F, "car"},
          {kTruck, "truck", 0.9F, "truck"}}},
        {"a tie keeps the current label",
         {{kCar, "car", 0.6F, "car"}, {kTruck, "truck", 0.6F, "car"}, {kTruck, "truck", 0.51F, "truck"},
          {kCar, "car", 0.51F, "truck"}}},
        {"the first spelling of a class is kept", {{kCar, "car", 0.6F, "car"}, {kCar, "Car", 0.6F, "car"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t = rate10();
        const Box b = square(0.3F, 0.3F);
        for (std::size_t k = 0; k < c.seen.size(); ++k) {
            const Obs& o = c.seen[k];
            update_tracks(t, std::vector{det(b, o.score, o.class_id, o.label)}, at(static_cast<int>(k)));
            ASSERT_EQ(t.tracks.size(), 1U);
            EXPECT_EQ(t.tracks[0].label, o.expected) << "after observation " << k;
        }
    }
}

TEST(UpdateTracks, VoteSumsAndPeak) {
    Tracker t = rate10();
    const Box b = square(0.3F, 0.3F);
    feed(t, {{det(b, 0.6F)}, {det(b, 0.95F, kTruck, "truck")}, {det(b, 0.7F)}});
    ASSERT_EQ(t.tracks.size(), 1U);
    const Track& tr = t.tracks[0];
    ASSERT_EQ(tr.class_votes.size(), 2U);
    EXPECT_EQ(tr.class_votes[0].class_id, kCar);
    EXPECT_FLOAT_EQ(tr.class_votes[0].sum, 1.3F);
    EXPECT_EQ(tr.class_votes[1].label, "truck");
    EXPECT_FLOAT_EQ(tr.class_votes[1].sum, 0.95F);
    EXPECT_EQ(tr.label, "car");
    EXPECT_FLOAT_EQ(tr.score, 0.7F);
    EXPECT_FLOAT_EQ(tr.peak, 0.95F);
}

TEST(UpdateTracks, NoClassDetectionKeepsItsLabel) {
    Tracker t = rate10();
    const Box b = square(0.3F, 0.3F);
    feed(t, {{det(b, 0.9F)}, {det(b, 0.9F)}, {det(b, 0.9F)}, {det(b, 0.6F, kNoClass, "parcel zone")}});
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].label, "parcel zone");
    EXPECT_EQ(t.tracks[0].class_id, kNoClass);
    ASSERT_EQ(t.tracks[0].class_votes.size(), 1U) << "a NO_CLASS match records no vote";
    EXPECT_FLOAT_EQ(t.tracks[0].class_votes[0].sum, 2.7F);

    // A track born from a caller-made detection carries its label until voted otherwise.
    Tracker z = rate10();
    feed(z, {{det(b, 0.7F, kNoClass, "sort region")}, {det(b, 0.7F, kNoClass, "sort region")}});
    ASSERT_EQ(z.tracks.size(), 1U);
    EXPECT_EQ(z.tracks[0].label, "sort region");
    EXPECT_EQ(z.tracks[0].class_id, kNoClass);
}

TEST(UpdateTracks, PathHoldsTheLatestSixtyCentres) {
    Tracker t = rate10();
    std::vector<NormPoint> centres;
    for (int k = 0; k < 70; ++k) {
        update_tracks(t, std::vector{det(square(0.1F + 0.005F * static_cast<float>(k), 0.3F))}, at(k));
        ASSERT_EQ(t.tracks.size(), 1U);
        const Track& tr = t.tracks[0];
        centres.push_back(centre_of(tr.box));
        ASSERT_EQ(tr.path.size(), std::min<std::size_t>(static_cast<std::size_t>(k) + 1, 60));
        EXPECT_FLOAT_EQ(tr.path.back().x, centre_of(tr.box).x);
        EXPECT_FLOAT_EQ(tr.path.back().y, centre_of(tr.box).y);
    }
    const auto& path = t.tracks[0].path;
    for (std::size_t i = 0; i < 60; ++i) {
        EXPECT_FLOAT_EQ(path[i].x, centres[10 + i].x) << "entry " << i;
    }
}

// --- input that is not sound ---

TEST(UpdateTracks, DetectionsThatAreNotFiniteAreIgnored) {
    struct Case {
        std::string name;
        Detection bad;
    };
    const Box b = square(0.3F, 0.3F);
    const std::vector<Case> cases = {
        {"NaN score", det(b, kNaN)},
        {"infinite score", det(b, kInf)},
        {"NaN coordinate", det({0.3F, kNaN, 0.5F, 0.5F})},
        {"infinite coordinate", det({0.3F, 0.3F, kInf, 0.5F})},
        {"minus infinite coordinate", det({-kInf, 0.3F, 0.5F, 0.5F})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alone: nothing starts.
        Tracker fresh = rate10();
        update_tracks(fresh, std::vector{c.bad}, at(0));
        EXPECT_TRUE(fresh.tracks.empty());

        // Beside a confirmed track: it neither updates the track nor disturbs a sound detection.
        Tracker t = with_confirmed(b);
        const Box other = square(0.7F, 0.7F);
        update_tracks(t, std::vector{c.bad, det(other)}, at(3));
        ASSERT_EQ(t.tracks.size(), 2U);
        EXPECT_EQ(t.tracks[0].state, TrackState::Lost);
        EXPECT_EQ(t.tracks[0].hits, 3U);
        EXPECT_EQ(t.tracks[1].box, other);
        for (const Track& tr : t.tracks) expect_sound(tr);
    }
}

TEST(UpdateTracks, OutOfRangeBoxesAreClamped) {
    // Finite but far outside the frame: 1e30 × 1000 would overflow a float inside the filter.
    Tracker t = rate10();
    const Box huge = {-1e30F, 0.2F, 1e30F, 0.6F};
    feed(t, {{det(huge)}, {det(huge)}, {det(huge)}, {det(huge)}});
    ASSERT_EQ(t.tracks.size(), 1U);
    EXPECT_EQ(t.tracks[0].state, TrackState::Confirmed);
    expect_box_near(t.tracks[0].box, {0.0F, 0.2F, 1.0F, 0.6F}, 1e-3F);
    expect_sound(t.tracks[0]);
}

TEST(UpdateTracks, DegenerateBoxesStaySound) {
    // Zero-size and inverted boxes: the filter works on a minimum size and never divides by zero.
    Tracker t = rate10();
    const Box point = {0.5F, 0.5F, 0.5F, 0.5F};
    const Box inverted = {0.6F, 0.6F, 0.4F, 0.4F};
    feed(t, {{det(point), det(inverted)}, {det(point), det(inverted)}, {}, {det(point)}});
    for (const Track& tr : t.tracks) expect_sound(tr);
}

// --- update_track alone ---

Track predicted_track() {
    Tracker t = with_confirmed(square(0.3F, 0.3F));
    Track tr = t.tracks[0];
    std::vector<Track> one{tr};
    predict_tracks(one);
    return one[0];
}

TEST(UpdateTrack, SingularInnovationSkipsOnlyTheCorrection) {
    struct Case {
        std::string name;
        void (*spoil)(Track&);
    };
    const std::vector<Case> cases = {
        // P's top-left block cancels the measurement noise: S = 0.
        {"S is zero",
         [](Track& tr) {
             const float s = 0.05F * tr.mean[3];
             const float r[4] = {s * s, s * s, 0.01F, s * s};
             tr.covariance.fill(0.0F);
             for (std::size_t i = 0; i < 4; ++i) tr.covariance[i * 9] = -r[i];
         }},
        // Two identical rows: S has rank 3.
        {"S has rank 3",
         [](Track& tr) {
             const float s = 0.05F * tr.mean[3];
             tr.covariance.fill(0.0F);
             for (std::size_t j = 0; j < 2; ++j) {
                 tr.covariance[0 * 8 + j] = 1.0F - (j == 0 ? s * s : 0.0F);
                 tr.covariance[1 * 8 + j] = 1.0F - (j == 1 ? s * s : 0.0F);
             }
         }},
        {"covariance is NaN", [](Track& tr) { tr.covariance.fill(kNaN); }},
        {"covariance is infinite", [](Track& tr) { tr.covariance[0] = kInf; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track tr = predicted_track();
        c.spoil(tr);
        const auto mean_before = tr.mean;
        update_track(tr, det(square(0.35F, 0.3F), 0.8F), at(9), 3);
        EXPECT_EQ(tr.mean, mean_before) << "the state stays as predicted";
        for (float v : tr.box) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(tr.hits, 4U) << "the match still counts";
        EXPECT_EQ(tr.misses, 0U);
        EXPECT_EQ(tr.last_seen, at(9));
        EXPECT_FLOAT_EQ(tr.score, 0.8F);
        EXPECT_EQ(tr.path.size(), 4U);
    }
}

TEST(UpdateTrack, CorrectionMovesTowardTheMeasurementAndShrinksUncertainty) {
    Track tr = predicted_track();
    const float var_before = tr.covariance[0];
    const float cx_before = tr.mean[0];
    update_track(tr, det(square(0.32F, 0.3F)), at(9), 3);
    EXPECT_GT(tr.mean[0], cx_before);
    EXPECT_LT(tr.mean[0], 420.0F);
    EXPECT_LT(tr.covariance[0], var_before);
    expect_sound(tr);
}

TEST(UpdateTrack, NaNScoreLeavesPeakAndVotes) {
    Track tr = predicted_track();
    update_track(tr, det(square(0.3F, 0.3F), kNaN), at(9), 3);
    EXPECT_FLOAT_EQ(tr.peak, 0.9F);
    ASSERT_EQ(tr.class_votes.size(), 1U);
    EXPECT_FLOAT_EQ(tr.class_votes[0].sum, 2.7F);
}

TEST(UpdateTrack, NonFiniteBoxNeverReachesTheFilter) {
    Track tr = predicted_track();
    const auto mean = tr.mean;
    const auto cov = tr.covariance;
    update_track(tr, det({kNaN, 0.3F, 0.5F, 0.5F}), at(9), 3);
    EXPECT_EQ(tr.mean, mean);
    EXPECT_EQ(tr.covariance, cov);
    expect_sound(tr);
}

TEST(PredictTracks, MovesByTheVelocityAndGrowsTheCovariance) {
    Track tr = predicted_track();
    tr.mean[4] = 10.0F;
    tr.mean[7] = 2.0F;
    const auto before = tr;
    std::vector<Track> one{tr};
    predict_tracks(one);
    EXPECT_FLOAT_EQ(one[0].mean[0], before.mean[0] + 10.0F);
    EXPECT_FLOAT_EQ(one[0].mean[3], before.mean[3] + 2.0F);
    EXPECT_FLOAT_EQ(one[0].mean[4], 10.0F);
    // P'00 = P00 + 2 P04 + P44 + (0.05 h0)²
    const float h0 = before.mean[3];
    const float want = before.covariance[0] + 2.0F * before.covariance[4] + before.covariance[4 * 9] +
                       (0.05F * h0) * (0.05F * h0);
    EXPECT_NEAR(one[0].covariance[0], want, 1e-3F * want);
    EXPECT_NEAR(one[0].box[0], (one[0].mean[0] - one[0].mean[2] * one[0].mean[3] / 2.0F) / 1000.0F, 1e-6F);
}

TEST(PredictTracks, StepsScaleTheMotionAndTheNoise) {
    Track tr = predicted_track();
    tr.mean[4] = 10.0F;
    std::vector<Track> one{tr};
    std::vector<Track> two{tr};
    predict_tracks(one, 2.5F);
    predict_tracks(two, 0.0F);
    EXPECT_FLOAT_EQ(one[0].mean[0], tr.mean[0] + 25.0F);
    EXPECT_GT(one[0].covariance[0], tr.covariance[0]);
    EXPECT_EQ(two[0].mean, tr.mean) << "no time passed";
    EXPECT_EQ(two[0].covariance, tr.covariance);
}

TEST(PredictTracks, OverflowingStateIsKeptInsteadOfTurningNaN) {
    Track tr = predicted_track();
    tr.covariance.fill(std::numeric_limits<float>::max());
    const auto mean = tr.mean;
    std::vector<Track> one{tr};
    predict_tracks(one);
    EXPECT_EQ(one[0].mean, mean);
    for (float v : one[0].box) EXPECT_TRUE(std::isfinite(v));
}

// --- match_tracks ---

TEST(MatchTracks, OrdersAndLeftovers) {
    Tracker t = rate10();
    feed(t, {{det(square(0.0F, 0.0F)), det(square(0.4F, 0.4F)), det(square(0.7F, 0.0F))}});
    ASSERT_EQ(t.tracks.size(), 3U);
    const std::vector<std::size_t> which = {2, 0, 1};
    // Detection 0 matches track 1, detection 1 nothing, detection 2 matches track 2, track 0 nothing.
    const std::vector<Box> boxes = {square(0.41F, 0.4F), square(0.3F, 0.75F), square(0.7F, 0.01F)};
    MatchScratch scratch;
    MatchResult r;
    match_tracks(t.tracks, which, boxes, 0.8F, scratch, r);
    EXPECT_EQ(r.matches, (std::vector<TrackMatch>{{1, 0}, {2, 2}}));
    EXPECT_EQ(r.unmatched_tracks, (std::vector<std::size_t>{0}));
    EXPECT_EQ(r.unmatched_detections, (std::vector<std::size_t>{1}));

    match_tracks(t.tracks, {}, boxes, 0.8F, scratch, r);
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.unmatched_detections, (std::vector<std::size_t>{0, 1, 2}));
    match_tracks(t.tracks, which, {}, 0.8F, scratch, r);
    EXPECT_EQ(r.unmatched_tracks, which);
}

}  // namespace
}  // namespace vistrel
