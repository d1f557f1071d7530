#include "track/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vistrel {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Filter units: normalised coordinates × 1000, so that 32-bit floats keep their precision.
constexpr float kMilli = 1000.0F;
constexpr float kMinSide = 0.0001F;      // normalised; keeps the aspect ratio finite
constexpr float kMinAspect = 0.001F;
constexpr float kAspectVar = 0.0001F;     // process and initial variance of the aspect ratio
constexpr float kAspectVelVar = 1e-10F;
constexpr float kAspectMeasVar = 0.1F * 0.1F;
constexpr float kPivotFloor = 1e-12F;

using Mat8 = std::array<float, 64>;
using Vec8 = std::array<float, 8>;

float sq(float x) { return x * x; }

std::uint32_t saturating_inc(std::uint32_t v) { return v == kU32Max ? v : v + 1U; }

template <std::size_t N>
bool all_finite(const std::array<float, N>& a) {
    return std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); });
}

bool box_finite(const Box& b) { return all_finite(b); }

// (cx, cy, a, h) of a box in milli-frame units.
std::array<float, 4> measure(const Box& b) {
    const float w = std::max(b[2] - b[0], kMinSide) * kMilli;
    const float h = std::max(b[3] - b[1], kMinSide) * kMilli;
    return {(b[0] + b[2]) / 2.0F * kMilli, (b[1] + b[3]) / 2.0F * kMilli, w / h, h};
}

void refresh_box(Track& t) {
    const float h = std::max(t.mean[3], 1.0F);
    const float w = std::max(t.mean[2], kMinAspect) * h;
    const float cx = t.mean[0];
    const float cy = t.mean[1];
    t.box = {std::clamp((cx - w / 2.0F) / kMilli, 0.0F, 1.0F), std::clamp((cy - h / 2.0F) / kMilli, 0.0F, 1.0F),
             std::clamp((cx + w / 2.0F) / kMilli, 0.0F, 1.0F), std::clamp((cy + h / 2.0F) / kMilli, 0.0F, 1.0F)};
}


// Inverts the 4 × 4 matrix `m` in place by Gauss-Jordan elimination with partial pivoting.
// False when a pivot is below the floor (or not a number): the matrix counts as singular.
bool invert4(std::array<float, 16>& m) {
    std::array<float, 16> inv{};
    for (std::size_t i = 0; i < 4; ++i) inv[i * 4 + i] = 1.0F;
    for (std::size_t col = 0; col < 4; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < 4; ++r) {
            if (std::fabs(m[r * 4 + col]) > std::fabs(m[pivot * 4 + col])) pivot = r;
        }
        const float pv = m[pivot * 4 + col];
        if (!(std::fabs(pv) >= kPivotFloor)) return false;
        if (pivot != col) {
            for (std::size_t k = 0; k < 4; ++k) {
                std::swap(m[pivot * 4 + k], m[col * 4 + k]);
                std::swap(inv[pivot * 4 + k], inv[col * 4 + k]);
            }
        }
        for (std::size_t k = 0; k < 4; ++k) {
            m[col * 4 + k] /= pv;
            inv[col * 4 + k] /= pv;
        }
        for (std::size_t r = 0; r < 4; ++r) {
            if (r == col) continue;
            const float f = m[r * 4 + col];
            if (f == 0.0F) continue;
            for (std::size_t k = 0; k < 4; ++k) {
                m[r * 4 + k] -= f * m[col * 4 + k];
                inv[r * 4 + k] -= f * inv[col * 4 + k];
            }
        }
    }
    m = inv;
    return true;
}

// The Kalman correction with measurement z; false (state untouched) when it cannot be made soundly.
bool correct(Track& t, const std::array<float, 4>& z) {
    const Mat8& P = t.covariance;
    const float s = 0.05F * std::max(t.mean[3], 1.0F);
    const std::array<float, 4> r{sq(s), sq(s), kAspectMeasVar, sq(s)};

    // S = H P Hᵀ + R: the top-left 4 × 4 block of P plus the measurement noise.
    std::array<float, 16> s_inv{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) s_inv[i * 4 + j] = P[i * 8 + j];
        s_inv[i * 4 + i] += r[i];
    }
    if (!invert4(s_inv)) return false;

    // K = P Hᵀ S⁻¹ (8 × 4); P Hᵀ is the first four columns of P.
    std::array<float, 32> k{};
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            float acc = 0.0F;
            for (std::size_t m = 0; m < 4; ++m) acc += P[i * 8 + m] * s_inv[m * 4 + j];
            k[i * 4 + j] = acc;
        }
    }

    std::array<float, 4> innovation{};
    for (std::size_t i = 0; i < 4; ++i) innovation[i] = z[i] - t.mean[i];

    Vec8 mean = t.mean;
    for (std::size_t i = 0; i < 8; ++i) {
        float acc = 0.0F;
        for (std::size_t j = 0; j < 4; ++j) acc += k[i * 4 + j] * innovation[j];
        mean[i] += acc;
    }
    // P - K H P; H P is the first four rows of P.
    Mat8 cov = P;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 8; ++j) {
            float acc = 0.0F;
            for (std::size_t m = 0; m < 4; ++m) acc += k[i * 4 + m] * P[m * 8 + j];
            cov[i * 8 + j] -= acc;
        }
    }
    if (!all_finite(mean) || !all_finite(cov)) return false;
    t.mean = mean;
    t.covariance = cov;
    return true;
}

void record_vote(Track& t, const Detection& d, float score) {
    if (d.class_id == NO_CLASS) {
        t.class_id = NO_CLASS;
        if (t.label != d.label) t.label = d.label;
        return;
    }
    auto it = std::find_if(t.class_votes.begin(), t.class_votes.end(),
                           [&](const ClassVote& v) { return v.class_id == d.class_id; });
    if (it == t.class_votes.end()) {
        t.class_votes.push_back({d.class_id, 0.0F, d.label});
        it = std::prev(t.class_votes.end());
    }
    it->sum += score;

    // Equal sums: the track's current class keeps the label (no flapping), otherwise the class seen first.
    std::size_t best = 0;
    for (std::size_t i = 0; i < t.class_votes.size(); ++i) {
        if (t.class_votes[i].class_id == t.class_id) best = i;
    }
    for (std::size_t i = 0; i < t.class_votes.size(); ++i) {
        if (t.class_votes[i].sum > t.class_votes[best].sum) best = i;
    }
    const ClassVote& winner = t.class_votes[best];
    t.class_id = winner.class_id;
    if (t.label != winner.label) t.label = winner.label;
}

void push_path(Track& t, NormPoint p) {
    if (t.path.size() >= Track::kMaxPath) {
        t.path.erase(t.path.begin(), t.path.begin() + static_cast<std::ptrdiff_t>(t.path.size() - Track::kMaxPath + 1));
    }
    t.path.push_back(p);
}

bool id_in_use(const std::vector<Track>& tracks, std::uint32_t id) {
    return std::any_of(tracks.begin(), tracks.end(), [id](const Track& t) { return t.id == id; });
}

std::uint32_t next_after(std::uint32_t id) { return id == kU32Max ? 1U : id + 1U; }

// Takes the next id. Ids only repeat once the counter has wrapped; even then a live track keeps its
// id to itself, so the counter skips ids still in use.
std::uint32_t take_id(Tracker& tracker) {
    std::uint32_t id = tracker.next_id == 0 ? 1U : tracker.next_id;
    // At most as many ids can be in use as there are tracks, so this ends.
    while (id_in_use(tracker.tracks, id)) id = next_after(id);
    tracker.next_id = next_after(id);
    return id;
}

void start_track(Tracker& tracker, const Detection& d, const Box& box, Track::Clock::time_point now) {
    Track t;
    t.id = take_id(tracker);
    t.label = d.label;
    t.class_id = d.class_id;
    t.state = tracker.min_hits < 2 ? TrackState::Confirmed : TrackState::Tentative;
    t.box = box;
    const auto z = measure(box);
    t.mean = {z[0], z[1], z[2], z[3], 0.0F, 0.0F, 0.0F, 0.0F};
    const float h = z[3];
    const std::array<float, 8> var{sq(0.1F * h),    sq(0.1F * h),    kAspectVar,    sq(0.1F * h),
                                   sq(0.0625F * h), sq(0.0625F * h), kAspectVelVar, sq(0.0625F * h)};
    for (std::size_t i = 0; i < 8; ++i) t.covariance[i * 8 + i] = var[i];
    t.score = d.score;
    t.peak = d.score;
    t.hits = 1;
    t.misses = 0;
    t.first_seen = now;
    t.last_seen = now;
    t.class_votes.push_back({d.class_id, d.score, d.label});
    t.path.reserve(Track::kMaxPath);
    t.path.push_back(center_point(box));
    tracker.tracks.push_back(std::move(t));
}

std::uint32_t max_age_for(float rate) {
    const float frames = 3.0F * rate;
    if (!(frames > 3.0F)) return 3;  // also a rate that is not a number
    const double up = std::ceil(static_cast<double>(frames));
    if (up >= static_cast<double>(kU32Max)) return kU32Max;
    return std::max(static_cast<std::uint32_t>(up), 3U);
}

}  // namespace

Tracker create_tracker(float min_score, float analysis_rate) {
    Tracker t;
    t.high = std::isnan(min_score) ? 0.15F : std::clamp(min_score, 0.15F, 0.95F);
    t.low = 0.1F;
    t.first_stage_max_cost = 0.8F;
    t.min_hits = analysis_rate >= 3.0F ? 3U : 2U;
    t.max_age = max_age_for(analysis_rate);
    t.next_id = 1;
    return t;
}

float box_cost(const Box& a, const Box& b) {
    const float iw = std::max(std::min(a[2], b[2]) - std::max(a[0], b[0]), 0.0F);
    const float ih = std::max(std::min(a[3], b[3]) - std::max(a[1], b[1]), 0.0F);
    const float inter = iw * ih;
    const float uni = box_area(a) + box_area(b) - inter;
    if (!(uni > 0.0F)) return 1.0F;
    return 1.0F - inter / uni;
}

void predict_tracks(std::span<Track> tracks) {
    for (Track& t : tracks) {
        const float h0 = std::max(t.mean[3], 1.0F);
        const float p = sq(0.05F * h0);
        const float q = sq(0.00625F * h0);
        const std::array<float, 8> noise{p, p, kAspectVar, p, q, q, kAspectVelVar, q};

        Vec8 mean = t.mean;
        for (std::size_t i = 0; i < 4; ++i) mean[i] += mean[i + 4];

        // F P Fᵀ with F = I plus the velocity coupling: first FP (row i gains row i+4), then
        // (FP) Fᵀ (column j gains column j+4).
        const Mat8& P = t.covariance;
        Mat8 fp = P;
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 8; ++j) fp[i * 8 + j] += P[(i + 4) * 8 + j];
        }
        Mat8 cov = fp;
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t j = 0; j < 4; ++j) cov[i * 8 + j] += fp[i * 8 + j + 4];
        }
        for (std::size_t i = 0; i < 8; ++i) cov[i * 8 + i] += noise[i];

        // A state that overflowed (only after an absurdly long coast) stays where it was rather than
        // turning the track's box into NaN.
        if (all_finite(mean) && all_finite(cov)) {
            t.mean = mean;
            t.covariance = cov;
        }
        refresh_box(t);
    }
}

void match_tracks(std::span<const Track> tracks, std::span<const std::size_t> track_indices,
                  std::span<const Box> boxes, float max_cost, MatchScratch& s, MatchResult& out) {
    out.matches.clear();
    out.unmatched_tracks.clear();
    out.unmatched_detections.clear();
    const std::size_t rows = track_indices.size();
    const std::size_t cols = boxes.size();
    if (rows == 0 || cols == 0) {
        out.unmatched_tracks.assign(track_indices.begin(), track_indices.end());
        for (std::size_t j = 0; j < cols; ++j) out.unmatched_detections.push_back(j);
        return;
    }

    s.cost.resize(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        const Box& tb = tracks[track_indices[i]].box;
        for (std::size_t j = 0; j < cols; ++j) {
            float c = box_cost(tb, boxes[j]);
            if (c > max_cost) c += kOverLimitPenalty;
            s.cost[i * cols + j] = c;
        }
    }
    assign_min_cost(s.cost, rows, cols, s.assign, s.pairs);

    s.row_taken.assign(rows, 0);
    s.col_taken.assign(cols, 0);
    for (const Assignment& a : s.pairs) {
        if (!(s.cost[a.row * cols + a.col] <= max_cost)) continue;
        out.matches.push_back({track_indices[a.row], a.col});
        s.row_taken[a.row] = 1;
        s.col_taken[a.col] = 1;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (s.row_taken[i] == 0) out.unmatched_tracks.push_back(track_indices[i]);
    }
    for (std::size_t j = 0; j < cols; ++j) {
        if (s.col_taken[j] == 0) out.unmatched_detections.push_back(j);
    }
}

void update_track(Track& t, const Detection& d, Track::Clock::time_point now, std::uint32_t min_hits) {
    // Only a finite measurement reaches the filter; a missed correction leaves the prediction.
    if (box_finite(d.bbox)) correct(t, measure(clamp_to_frame(d.bbox)));
    refresh_box(t);

    t.score = d.score;
    if (!std::isnan(d.score)) t.peak = std::max(t.peak, d.score);
    t.hits = saturating_inc(t.hits);
    t.misses = 0;
    t.last_seen = now;
    if (t.hits >= min_hits) t.state = TrackState::Confirmed;

    record_vote(t, d, std::isfinite(d.score) ? d.score : 0.0F);
    push_path(t, center_point(t.box));
}

const std::vector<Track>& update_tracks(Tracker& tracker, std::span<const Detection> detections,
                                        Track::Clock::time_point now) {
    TrackerScratch& s = tracker.scratch;
    std::vector<Track>& tracks = tracker.tracks;

    // 1. Predict.
    predict_tracks(tracks);

    // 2. Split, keeping order. A score that is not finite (NaN included) or a box that is not finite
    // makes the detection unusable.
    s.high.clear();
    s.low.clear();
    s.high_boxes.clear();
    s.low_boxes.clear();
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const Detection& d = detections[i];
        if (!std::isfinite(d.score) || !box_finite(d.bbox) || d.score < tracker.low) continue;
        if (d.score >= tracker.high) {
            s.high.push_back(i);
            s.high_boxes.push_back(clamp_to_frame(d.bbox));
        } else {
            s.low.push_back(i);
            s.low_boxes.push_back(clamp_to_frame(d.bbox));
        }
    }

    const std::size_t existing = tracks.size();
    s.matched.assign(existing, 0);

    // 3. First stage: every track against the high detections.
    s.all_tracks.resize(existing);
    for (std::size_t i = 0; i < existing; ++i) s.all_tracks[i] = i;
    match_tracks(tracks, s.all_tracks, s.high_boxes, tracker.first_stage_max_cost, s.match, s.first);
    for (const TrackMatch& m : s.first.matches) {
        update_track(tracks[m.track], detections[s.high[m.detection]], now, tracker.min_hits);
        s.matched[m.track] = 1;
    }

    // 4. Second stage: confirmed and lost leftovers against the low detections.
    s.second_tracks.clear();
    for (const std::size_t i : s.first.unmatched_tracks) {
        if (tracks[i].state != TrackState::Tentative) s.second_tracks.push_back(i);
    }
    match_tracks(tracks, s.second_tracks, s.low_boxes, kSecondStageMaxCost, s.match, s.second);
    for (const TrackMatch& m : s.second.matches) {
        update_track(tracks[m.track], detections[s.low[m.detection]], now, tracker.min_hits);
        s.matched[m.track] = 1;
    }

    // 5. Age the unmatched.
    for (std::size_t i = 0; i < existing; ++i) {
        if (s.matched[i] != 0) continue;
        Track& t = tracks[i];
        t.misses = saturating_inc(t.misses);
        if (t.state == TrackState::Confirmed) t.state = TrackState::Lost;
    }

    // 6. Unclaimed high detections start tracks.
    for (const std::size_t j : s.first.unmatched_detections) {
        start_track(tracker, detections[s.high[j]], s.high_boxes[j], now);
    }

    // 7. Remove the dead, keeping order.
    const std::uint32_t max_age = tracker.max_age;
    std::erase_if(tracks, [max_age](const Track& t) {
        return t.state == TrackState::Tentative ? t.misses > 0 : t.misses > max_age;
    });

    return tracks;
}

}  // namespace vistrel
