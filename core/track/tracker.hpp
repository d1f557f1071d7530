#pragma once

// Multi-object tracker: follows detections from one analysed frame to the next and gives each object
// a stable id, a smoothed box, a voted label, its scores and a short path.
//
// Two-stage association by box overlap with an optimal assignment in each stage, and a
// constant-velocity Kalman filter per track on centre, aspect ratio and height. Detections at or
// above the high score can match any track and start new tracks; weaker ones down to the low score
// only keep confirmed or lost tracks alive, and only with a large overlap.
//
// A tracker belongs to one pipeline thread; nothing else touches it.

#include "detect/detection.hpp"
#include "geometry/geometry.hpp"
#include "track/assignment.hpp"
#include "track/track_state.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// The summed score of one class's detections matched to a track, with the label first seen for it.
struct ClassVote {
    std::uint16_t class_id = 0;
    float sum = 0.0F;
    std::string label;
};

struct Track {
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxPath = 60;

    // 1, 2, 3 ... unique within the tracker; wraps from 4294967295 back to 1, 0 is never used.
    std::uint32_t id = 0;
    // The class with the highest summed score, or the label of the latest NO_CLASS detection.
    std::string label;
    std::uint16_t class_id = 0;
    TrackState state = TrackState::Tentative;
    // x1, y1, x2, y2 in 0..1, always derived from the filter state.
    Box box{};
    // Filter state in milli-frame units (normalised coordinates × 1000): centre x, centre y, aspect
    // ratio (width / height), height, then their velocities per analysed frame.
    std::array<float, 8> mean{};
    // Filter covariance, row-major 8 × 8.
    std::array<float, 64> covariance{};
    // Score of the latest matched detection and the highest of any matched detection.
    float score = 0.0F;
    float peak = 0.0F;
    // Matched detections, counting the one that created the track.
    std::uint32_t hits = 0;
    // Consecutive analysed frames without a match.
    std::uint32_t misses = 0;
    Clock::time_point first_seen{};
    Clock::time_point last_seen{};
    // One entry per class seen, in the order first seen.
    std::vector<ClassVote> class_votes;
    // Centres of the box after each match, oldest first, at most kMaxPath.
    std::vector<NormPoint> path;
};

// A matched (track index, detection index) pair of one association stage.
struct TrackMatch {
    std::size_t track = 0;
    std::size_t detection = 0;
    friend bool operator==(const TrackMatch&, const TrackMatch&) = default;
};

// What `match_tracks` found; track entries are tracker indices, detection entries index the given boxes.
struct MatchResult {
    std::vector<TrackMatch> matches;
    std::vector<std::size_t> unmatched_tracks;
    std::vector<std::size_t> unmatched_detections;
};

// Buffers `match_tracks` reuses from call to call.
struct MatchScratch {
    std::vector<float> cost;
    AssignScratch assign;
    std::vector<Assignment> pairs;
    std::vector<char> row_taken;
    std::vector<char> col_taken;
};

// Buffers `update_tracks` reuses so that an update allocates only for new tracks. Their contents mean
// nothing between calls.
struct TrackerScratch {
    std::vector<std::size_t> high, low;        // indices into the caller's detections
    std::vector<Box> high_boxes, low_boxes;     // their boxes, clamped to 0..1
    std::vector<std::size_t> all_tracks, second_tracks;
    std::vector<char> matched;                  // per track
    MatchResult first, second;
    MatchScratch match;
};

struct Tracker {
    // All live tracks, oldest first.
    std::vector<Track> tracks;
    // Score at or above which a detection is high.
    float high = 0.5F;
    // Score below which a detection is ignored.
    float low = 0.1F;
    // Largest accepted cost (1 - IoU) in the first stage.
    float first_stage_max_cost = 0.8F;
    // Matches needed to confirm a track.
    std::uint32_t min_hits = 3;
    // Misses (in analysed frames) that a confirmed or lost track survives.
    std::uint32_t max_age = 3;
    // Id of the next new track.
    std::uint32_t next_id = 1;

    TrackerScratch scratch;
};

// Largest accepted cost in the second stage (IoU at least 0.5).
inline constexpr float kSecondStageMaxCost = 0.5F;
// Added to the cost of a pair that is over its stage's limit, to keep it out of the optimum.
inline constexpr float kOverLimitPenalty = 100000.0F;

// A tracker for a source with this minimum score and analysis rate (frames per second):
// high = min score clamped to 0.15..0.95, low 0.1, first-stage max cost 0.8, min hits 3 at rates of
// 3 and more (else 2), max age max(ceil(3 × rate), 3) saturating at the u32 range, no tracks.
// A rate that is not a number counts as 0; a min score that is not a number gives high 0.15.
Tracker create_tracker(float min_score, float analysis_rate);

// One analysed frame: predicts every track, associates the detections in two stages, updates the
// matched tracks, ages the others, starts tracks for unclaimed high detections and removes the dead.
// Returns the whole track list (tentative, confirmed and lost), valid until the next call.
//
// A detection whose score or box is not finite is ignored; box coordinates are clamped to 0..1.
const std::vector<Track>& update_tracks(Tracker& tracker, std::span<const Detection> detections,
                                        Track::Clock::time_point now);

// --- The steps of update_tracks, public for their tests. ---

// Moves every track one analysed frame ahead and refreshes its box.
void predict_tracks(std::span<Track> tracks);

// Associates the tracks at `track_indices` (into `tracks`) with `boxes` by 1 - IoU, accepting pairs of
// cost at most `max_cost`. Matches come in column order; unmatched tracks in the given order and
// unmatched detections in box order.
void match_tracks(std::span<const Track> tracks, std::span<const std::size_t> track_indices,
                  std::span<const Box> boxes, float max_cost, MatchScratch& scratch, MatchResult& out);

// Corrects `track` with one matched detection (its box clamped to 0..1 is the measurement) and records
// the match: score, peak, hits, misses, last seen, state, label vote and path. The correction is
// skipped, leaving the predicted state, when the detection's box is not finite, when the innovation
// covariance is singular (a pivot below 1e-12) or when the corrected state would not be finite.
void update_track(Track& track, const Detection& detection, Track::Clock::time_point now, std::uint32_t min_hits);

// 1 - IoU of two boxes; 1 when their union is empty.
float box_cost(const Box& a, const Box& b);

}  // namespace vistrel
