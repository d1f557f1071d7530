#pragma once

// Multi-object tracker: follows detections from one analysed frame to the next and gives each object
// a stable id, a smoothed box, a voted label, its scores and a short path.
//
// Association by box overlap in two stages, then by nearness for what overlap could not pair, with an
// optimal assignment in each stage, and a constant-velocity Kalman filter per track on centre, aspect
// ratio and height. Detections at or above the high score can match any track and start new tracks;
// weaker ones down to the low score only keep tracks alive (with a large overlap, or near), and never
// count towards confirming one. A track seen only once learns its speed from its second sighting
// outright, and one seen once at the frame's edge (clipped, coming in) is paired by nearness alone.
//
// Motion and how long an unseen track lives are measured on the frame times, in intervals of the
// analysis rate: a pipeline that falls behind analyses fewer frames at irregular gaps, and the same
// object must keep its track whatever the rate.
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
#include <optional>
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
    // The class with the highest summed score, or the label of the latest kNoClass detection.
    std::string label;
    std::uint16_t class_id = 0;
    TrackState state = TrackState::Tentative;
    // x1, y1, x2, y2 in 0..1, always derived from the filter state.
    Box box{};
    // Filter state in milli-frame units (normalised coordinates × 1000): centre x, centre y, aspect
    // ratio (width / height), height, then their velocities per frame interval of the analysis rate.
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
    // Whether the latest matched detection touched a side of the frame (the object may be leaving).
    bool at_edge = false;
    // The box of the latest matched detection, clamped to 0..1: where the object was seen, not where
    // the filter puts it. An object that stops abruptly is seen where it stopped while the filtered
    // box runs on for a few frames.
    std::optional<Box> seen;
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
    std::vector<std::uint16_t> high_classes, low_classes;
    std::vector<std::size_t> all_tracks, second_tracks, third_tracks;
    std::vector<std::size_t> third_detections;  // indices into the caller's detections
    std::vector<Box> third_boxes;
    std::vector<char> taken;                    // per leftover high detection: continued a track
    std::vector<char> matched;                  // per track
    MatchResult first, second, third;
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
    // Frame intervals of the analysis rate that a confirmed or lost track survives unseen.
    std::uint32_t max_age = 3;
    // Id of the next new track.
    std::uint32_t next_id = 1;
    // One frame interval of the analysis rate. Motion and the lifetime of an unseen track are counted in
    // these, measured on the frame times: a pipeline that falls behind analyses fewer frames, further
    // apart, and an object moves as far between two of them as its speed takes it.
    std::chrono::nanoseconds interval = std::chrono::milliseconds(100);
    // Frame time of the previous update.
    std::optional<std::chrono::steady_clock::time_point> last_update;

    TrackerScratch scratch;
};

// Largest accepted cost in the second stage (IoU at least 0.5).
inline constexpr float kSecondStageMaxCost = 0.5F;
// Added to the overlap cost of a detection of another class than the track's. A detector may waver
// between two classes for one object whose box stays put: that still matches in the first stage (IoU
// at least 0.7). But two objects of different kinds walking together overlap all the time (a person
// and the dog beside it): by overlap alone the young track of one would take the other's detection,
// and each frame would start new tracks for both that never get confirmed.
inline constexpr float kOtherClassCost = 0.5F;
// Third stage, for what box overlap could not pair: an object that moved further than its own size
// between two analysed frames (a low rate, a pipeline behind, a track that has not learnt its speed
// yet) or that the detector missed for a while. A leftover detection, high or low, may
// continue a leftover track of the same class and a similar size (diagonals within a factor of 2) when its centre lies
// near the way the track was heading: the segment from the last matched centre to the predicted one.
// "Near" grows with the time the track has gone unseen: kNearBase + kNearPerSecond × seconds
// diagonals (of the larger box of the two), at most kNearMax.
inline constexpr float kNearBase = 0.5F;
inline constexpr float kNearPerSecond = 1.5F;
inline constexpr float kNearMax = 3.0F;
inline constexpr float kNearSizeRatio = 2.0F;
// A track seen once has no speed yet, so its prediction stands where it was seen and its heading says
// nothing. Its reach is at least kNearFirstStep diagonals whatever the rate: at a high rate the time
// unseen is short, and an object that moves most of its own size between two analysed frames would
// start a new track at every frame and never be confirmed. Further than this an object cannot be
// followed: such a pass raises no event.
inline constexpr float kNearFirstStep = 1.3F;
// Added to the cost of a pair that is over its stage's limit, to keep it out of the optimum.
inline constexpr float kOverLimitPenalty = 100000.0F;

// A tracker for a source with this minimum score and analysis rate (frames per second):
// high = min score clamped to 0.15..0.95, low 0.1, first-stage max cost 0.8, min hits 3 at rates of
// 3 and more (else 2), max age max(ceil(3 × rate), 3) intervals of 1 / rate (at least 3 seconds)
// saturating at the u32 range, no tracks. A rate that is not a number or not above 0 counts as 10 for
// the interval and as 0 for the rest; a min score that is not a number gives high 0.15.
Tracker create_tracker(float min_score, float analysis_rate);

// One analysed frame: predicts every track by the time since the previous update, associates the
// detections in three stages (overlap, weak overlap, nearness), updates the matched tracks, ages the
// others, starts tracks for unclaimed high detections and removes the dead: a tentative track at its
// second miss once unseen for more than half a second, a confirmed or lost one unseen for more than
// max age intervals and a half (or a second and a half interval, at least two intervals, when it was
// last seen at the frame's edge), or predicted wholly out of frame. The half interval is slack for the
// jitter of frame times: a track missed max age times in a row is still there.
// Returns the whole track list (tentative, confirmed and lost), valid until the next call.
//
// A detection whose score or box is not finite is ignored; box coordinates are clamped to 0..1.
const std::vector<Track>& update_tracks(Tracker& tracker, std::span<const Detection> detections,
                                        Track::Clock::time_point now);

// --- The steps of update_tracks, public for their tests. ---

// Moves every track `steps` frame intervals ahead and refreshes its box; the process noise grows with
// the steps.
void predict_tracks(std::span<Track> tracks, float steps = 1.0F);

// Associates the tracks at `track_indices` (into `tracks`) with `boxes` by 1 - IoU, accepting pairs of
// cost at most `max_cost`. With `classes` (one per box), a box of another class than the track costs
// kOtherClassCost more. Matches come in column order; unmatched tracks in the given order and
// unmatched detections in box order.
void match_tracks(std::span<const Track> tracks, std::span<const std::size_t> track_indices, std::span<const Box> boxes,
                  float max_cost, MatchScratch& scratch, MatchResult& out, std::span<const std::uint16_t> classes = {});

// Corrects `track` with one matched detection (its box clamped to 0..1 is the measurement) and records
// the match: score, peak, hits, misses, last seen, state, label vote and path. The correction is
// skipped, leaving the predicted state, when the detection's box is not finite, when the innovation
// covariance is singular (a pivot below 1e-12) or when the corrected state would not be finite.
void update_track(Track& track, const Detection& detection, Track::Clock::time_point now, std::uint32_t min_hits);

// 1 - IoU of two boxes; 1 when their union is empty.
float box_cost(const Box& a, const Box& b);

}  // namespace vistrel
