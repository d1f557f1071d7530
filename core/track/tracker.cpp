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
constexpr float kAspectVar = 0.0001F;     // initial variance of the aspect ratio
// Process variance of the aspect ratio per interval. A box's shape does change: an object coming in at
// the frame's edge is seen clipped, then whole; one turning or bending changes its outline. With the
// initial variance as process noise the filter held on to its first shape (a sliver at the edge)
// until the track lost its object.
constexpr float kAspectProcessVar = 0.01F;
constexpr float kAspectVelVar = 1e-10F;
constexpr float kAspectMeasVar = 0.1F * 0.1F;
constexpr float kPivotFloor = 1e-12F;
// A tentative track survives one missed frame, and more while unseen for no longer than this many
// seconds: at a low rate one miss is a long time, at a high one a few misses are not.
constexpr double kTentativeGrace = 0.5;
// Seconds a track last seen at the frame's edge survives unseen.
constexpr double kEdgeLifetime = 1.0;
// A detection box this close to a side of the frame touches it.
constexpr float kEdgeMargin = 0.02F;

bool touches_edge(const Box& b) {
    return b[0] <= kEdgeMargin || b[1] <= kEdgeMargin || b[2] >= 1.0F - kEdgeMargin || b[3] >= 1.0F - kEdgeMargin;
}

// A track seen once, at a side of the frame: an object coming in.
bool coming_in(const Track& t) { return t.hits == 1 && t.at_edge; }

// Added to the nearness cost of pairing a track seen once at a side of the frame with a box at that
// side that reaches clearly less far into the frame than the track's did (by more than a tenth of its
// extent). The track is an object coming in, whose box grows from that side; a smaller box there is
// most likely a second object coming in behind it, whose centre lies nearer the first one's and which
// would take its track and leave it a new one (the two would swap identities). An object stepping
// back out is still followed when nothing better is there.
constexpr float kEntryRetreatCost = 0.5F;

float entry_retreat_cost(const Track& t, const Box& d) {
    if (t.hits != 1 || !t.seen) return 0.0F;
    const Box& s = *t.seen;
    const float tol_x = std::max(0.1F * (s[2] - s[0]), 0.005F);
    const float tol_y = std::max(0.1F * (s[3] - s[1]), 0.005F);
    const float far = 1.0F - kEdgeMargin;
    const bool left = s[0] <= kEdgeMargin && d[0] <= kEdgeMargin && d[2] < s[2] - tol_x;
    const bool right = s[2] >= far && d[2] >= far && d[0] > s[0] + tol_x;
    const bool top = s[1] <= kEdgeMargin && d[1] <= kEdgeMargin && d[3] < s[3] - tol_y;
    const bool bottom = s[3] >= far && d[3] >= far && d[1] > s[1] + tol_y;
    return left || right || top || bottom ? kEntryRetreatCost : 0.0F;
}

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
    if (d.class_id == kNoClass) {
        t.class_id = kNoClass;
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
    t.at_edge = touches_edge(box);
    t.seen = box;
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

// Whether the track's predicted box, before clamping, lies wholly outside the frame.
bool left_the_frame(const Track& t) {
    const float h = std::max(t.mean[3], 1.0F);
    const float w = std::max(t.mean[2], kMinAspect) * h;
    return t.mean[0] - w / 2.0F >= kMilli || t.mean[0] + w / 2.0F <= 0.0F || t.mean[1] - h / 2.0F >= kMilli ||
           t.mean[1] + h / 2.0F <= 0.0F;
}

double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Time since `from`, in frame intervals of the tracker (0 when `to` is not later).
float intervals_between(const Tracker& tracker, Track::Clock::time_point from, Track::Clock::time_point to) {
    if (!(to > from)) return 0.0F;
    return static_cast<float>(seconds_of(to - from) / seconds_of(tracker.interval));
}

// The centre a track was last matched at, in milli-frame units.
std::array<float, 2> last_centre(const Track& t) {
    if (t.path.empty()) return {t.mean[0], t.mean[1]};
    return {t.path.back().x * kMilli, t.path.back().y * kMilli};
}

float distance_to_segment(std::array<float, 2> p, std::array<float, 2> a, std::array<float, 2> b) {
    const float dx = b[0] - a[0];
    const float dy = b[1] - a[1];
    const float len2 = dx * dx + dy * dy;
    float u = len2 > 0.0F ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0F;
    u = std::clamp(u, 0.0F, 1.0F);
    return std::hypot(p[0] - (a[0] + u * dx), p[1] - (a[1] + u * dy));
}

// How far (as a fraction of the allowed distance) the detection box lies from the way the track was
// heading; above 1 when it is not near, of another class or of a clearly different size.
float near_cost(const Track& t, const Detection& d, const Box& box, Track::Clock::time_point now) {
    if (d.class_id != t.class_id) return 2.0F;
    const float th = std::max(t.mean[3], 1.0F);
    const float tw = std::max(t.mean[2], kMinAspect) * th;
    const auto z = measure(box);
    const float track_diag = std::hypot(tw, th);
    const float det_diag = std::hypot(z[2] * z[3], z[3]);
    if (!(det_diag <= track_diag * kNearSizeRatio && track_diag <= det_diag * kNearSizeRatio)) return 2.0F;
    const float unseen = static_cast<float>(now > t.last_seen ? seconds_of(now - t.last_seen) : 0.0);
    // The larger of the two sizes: a box clipped at the frame's edge says little of the object's size.
    float diagonals = std::min(kNearBase + kNearPerSecond * unseen, kNearMax);
    if (t.hits <= 1) diagonals = std::max(diagonals, kNearFirstStep);
    const float reach = std::max(track_diag, det_diag) * diagonals;
    const float dist = distance_to_segment({z[0], z[1]}, last_centre(t), {t.mean[0], t.mean[1]});
    const float cost = dist / reach + entry_retreat_cost(t, box);
    return std::isfinite(cost) ? cost : 2.0F;
}

// The near stage: pairs leftover tracks with leftover detections by `near_cost`, at most 1.
void match_near(const Tracker& tracker, std::span<const Detection> detections, Track::Clock::time_point now,
                TrackerScratch& s, MatchResult& out) {
    out.matches.clear();
    const std::size_t rows = s.third_tracks.size();
    const std::size_t cols = s.third_detections.size();
    if (rows == 0 || cols == 0) return;
    MatchScratch& m = s.match;
    m.cost.resize(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        const Track& t = tracker.tracks[s.third_tracks[i]];
        for (std::size_t j = 0; j < cols; ++j) {
            // Squared: of two ways to pair objects that moved alike, the sum of squares prefers the one
            // that keeps their order (the sum of plain distances can be a tie), so two people walking
            // side by side do not swap identities.
            float c = near_cost(t, detections[s.third_detections[j]], s.third_boxes[j], now);
            c = c > 1.0F ? c + kOverLimitPenalty : c * c;
            m.cost[i * cols + j] = c;
        }
    }
    assign_min_cost(m.cost, rows, cols, m.assign, m.pairs);
    for (const Assignment& a : m.pairs) {
        if (!(m.cost[a.row * cols + a.col] <= 1.0F)) continue;
        out.matches.push_back({s.third_tracks[a.row], a.col});
    }
}

// Updates a track with a weak detection. A weak detection keeps a track alive and moves it, but it is
// no evidence that a tentative track is a real object: such a track gains no hit from it.
void update_weak(Track& t, const Detection& d, Track::Clock::time_point now, std::uint32_t min_hits) {
    const bool tentative = t.state == TrackState::Tentative;
    const std::uint32_t hits = t.hits;
    update_track(t, d, now, min_hits);
    if (tentative) {
        t.hits = hits;
        t.state = TrackState::Tentative;
    }
}

// Puts the track where `box` was seen and gives it the speed of the movement seen since its last match,
// before the correction by that box. For a track whose prediction was wrong (the nearness stage) and
// for one seen for the second time: from one sighting the filter learns only a fraction of the speed
// (its first velocity is a guess of zero), its next prediction lags far behind a fast object, and the
// object starts a second track.
void take_seen_movement(const Tracker& tracker, Track& t, const Box& box, Track::Clock::time_point now) {
    const auto z = measure(box);
    const auto from = last_centre(t);
    const float unseen = std::max(intervals_between(tracker, t.last_seen, now), 1.0F);
    t.mean[0] = z[0];
    t.mean[1] = z[1];
    t.mean[4] = (z[0] - from[0]) / unseen;
    t.mean[5] = (z[1] - from[1]) / unseen;
}

// Splits the detections into the scratch's high and low lists (indices and clamped boxes), keeping
// order. A score that is not finite (NaN included) or a box that is not finite makes the detection
// unusable.
void split_by_score(Tracker& tracker, std::span<const Detection> detections) {
    TrackerScratch& s = tracker.scratch;
    s.high.clear();
    s.low.clear();
    s.high_boxes.clear();
    s.low_boxes.clear();
    s.high_classes.clear();
    s.low_classes.clear();
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const Detection& d = detections[i];
        if (!std::isfinite(d.score) || !box_finite(d.bbox) || d.score < tracker.low) continue;
        if (d.score >= tracker.high) {
            s.high.push_back(i);
            s.high_boxes.push_back(clamp_to_frame(d.bbox));
            s.high_classes.push_back(d.class_id);
        } else {
            s.low.push_back(i);
            s.low_boxes.push_back(clamp_to_frame(d.bbox));
            s.low_classes.push_back(d.class_id);
        }
    }
}

// The third stage: every track still unmatched against the detections nobody took, high and low, by
// nearness. A pair found here moved further than the track expected, so its velocity is replaced by
// the movement actually seen since the track's last match before the correction. Marks the tracks it
// continues in the scratch's `matched` and the high detections it takes in `taken`.
void continue_near_tracks(Tracker& tracker, std::span<const Detection> detections, Track::Clock::time_point now) {
    TrackerScratch& s = tracker.scratch;
    std::vector<Track>& tracks = tracker.tracks;
    s.third_tracks.clear();
    for (std::size_t i = 0; i < s.matched.size(); ++i) {
        if (s.matched[i] == 0) s.third_tracks.push_back(i);
    }
    s.third_detections.clear();
    s.third_boxes.clear();
    for (const std::size_t j : s.first.unmatched_detections) {
        s.third_detections.push_back(s.high[j]);
        s.third_boxes.push_back(s.high_boxes[j]);
    }
    const std::size_t third_high = s.third_detections.size();
    for (const std::size_t j : s.second.unmatched_detections) {
        s.third_detections.push_back(s.low[j]);
        s.third_boxes.push_back(s.low_boxes[j]);
    }
    match_near(tracker, detections, now, s, s.third);
    s.taken.assign(third_high, 0);
    for (const TrackMatch& m : s.third.matches) {
        Track& t = tracks[m.track];
        take_seen_movement(tracker, t, s.third_boxes[m.detection], now);
        const Detection& d = detections[s.third_detections[m.detection]];
        if (m.detection < third_high) {
            update_track(t, d, now, tracker.min_hits);
            s.taken[m.detection] = 1;
        } else {
            update_weak(t, d, now, tracker.min_hits);
        }
        s.matched[m.track] = 1;
    }
}

// Whether an unmatched track is gone. A tentative track goes at its second miss once unseen for more
// than kTentativeGrace (the detector missing one frame of a new object must not throw away where it
// has been). A confirmed or lost one lives through max age missed intervals and goes at the next:
// measured in time, not in analysed frames, so that a pipeline that falls behind keeps no ghosts for
// longer and one that analyses faster drops none sooner; half an interval of slack keeps the jitter
// of frame times from taking it at its last permitted miss. An object last seen at the frame's edge
// has most likely gone out of view: its track lives only kEdgeLifetime (at least two intervals),
// with the same slack; kept longer it would sit at the edge and take over the next object to come in
// there. One whose predicted box has wholly left the frame is gone at once.
bool track_expired(const Tracker& tracker, const Track& t, Track::Clock::time_point now) {
    if (t.misses == 0) return false;
    const double unseen = now > t.last_seen ? seconds_of(now - t.last_seen) : 0.0;
    if (t.state == TrackState::Tentative) return t.misses > 1 && unseen > kTentativeGrace;
    const double interval = seconds_of(tracker.interval);
    const double lifetime = interval * static_cast<double>(tracker.max_age);
    const double edge_lifetime = std::min(std::max(kEdgeLifetime, 2.0 * interval), lifetime);
    const double slack = interval / 2.0;
    return unseen > lifetime + slack || (t.at_edge && unseen > edge_lifetime + slack) || left_the_frame(t);
}

}  // namespace

Tracker create_tracker(float min_score, float analysis_rate) {
    Tracker t;
    if (std::isfinite(analysis_rate) && analysis_rate > 0.0F) {
        // At most an hour: no analysis rate the program uses comes near, and the arithmetic stays exact.
        const double seconds = std::min(1.0 / static_cast<double>(analysis_rate), 3600.0);
        t.interval = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        if (t.interval <= std::chrono::nanoseconds::zero()) t.interval = std::chrono::nanoseconds(1);
    }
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

void predict_tracks(std::span<Track> tracks, float steps) {
    // Moving `steps` intervals at once is the motion model run over that time: F couples each quantity
    // to its velocity by `steps`, and the noise of that many intervals adds up.
    const float k = std::isfinite(steps) && steps > 0.0F ? steps : 0.0F;
    for (Track& t : tracks) {
        const float h0 = std::max(t.mean[3], 1.0F);
        const float p = sq(0.05F * h0) * k;
        const float q = sq(0.00625F * h0) * k;
        const std::array<float, 8> noise{p, p, kAspectProcessVar * k, p, q, q, kAspectVelVar * k, q};

        Vec8 mean = t.mean;
        for (std::size_t i = 0; i < 4; ++i) mean[i] += k * mean[i + 4];

        // F P Fᵀ with F = I plus the velocity coupling k: first FP (row i gains k × row i+4), then
        // (FP) Fᵀ (column j gains k × column j+4).
        const Mat8& P = t.covariance;
        Mat8 fp = P;
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 8; ++j) fp[i * 8 + j] += k * P[(i + 4) * 8 + j];
        }
        Mat8 cov = fp;
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t j = 0; j < 4; ++j) cov[i * 8 + j] += k * fp[i * 8 + j + 4];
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

void match_tracks(std::span<const Track> tracks, std::span<const std::size_t> track_indices, std::span<const Box> boxes,
                  float max_cost, MatchScratch& s, MatchResult& out, std::span<const std::uint16_t> classes) {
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
        const Track& t = tracks[track_indices[i]];
        for (std::size_t j = 0; j < cols; ++j) {
            float c = box_cost(t.box, boxes[j]);
            if (j < classes.size() && classes[j] != t.class_id) c += kOtherClassCost;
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
    if (box_finite(d.bbox)) {
        const Box box = clamp_to_frame(d.bbox);
        correct(t, measure(box));
        t.at_edge = touches_edge(box);
        t.seen = box;
    }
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

    // 1. Predict by the time since the previous update, in intervals of the analysis rate (one on the
    // first update). Never further than an unseen track lives: beyond that the guess means nothing.
    const float max_steps = static_cast<float>(tracker.max_age) + 1.0F;
    const float steps =
        tracker.last_update ? std::min(intervals_between(tracker, *tracker.last_update, now), max_steps) : 1.0F;
    tracker.last_update = now;
    predict_tracks(tracks, steps);

    // 2. Split into high and low, keeping order.
    split_by_score(tracker, detections);

    const std::size_t existing = tracks.size();
    s.matched.assign(existing, 0);

    // 3. First stage: every track against the high detections, but for one seen once at a side of the
    // frame. Its box is clipped there, so its overlap says little of where the object is: of two people
    // coming in one behind the other, the second one's sliver at the edge overlaps the first one's
    // track best. Such a track is paired by nearness, which keeps the order of objects that move alike.
    s.all_tracks.clear();
    for (std::size_t i = 0; i < existing; ++i) {
        if (!coming_in(tracks[i])) s.all_tracks.push_back(i);
    }
    match_tracks(tracks, s.all_tracks, s.high_boxes, tracker.first_stage_max_cost, s.match, s.first, s.high_classes);
    for (const TrackMatch& m : s.first.matches) {
        if (tracks[m.track].hits == 1) take_seen_movement(tracker, tracks[m.track], s.high_boxes[m.detection], now);
        update_track(tracks[m.track], detections[s.high[m.detection]], now, tracker.min_hits);
        s.matched[m.track] = 1;
    }

    // 4. Second stage: the leftovers against the low detections. A tentative track takes part too: a
    // weak sighting keeps it (and where it has been) without counting towards its confirmation.
    s.second_tracks.assign(s.first.unmatched_tracks.begin(), s.first.unmatched_tracks.end());
    match_tracks(tracks, s.second_tracks, s.low_boxes, kSecondStageMaxCost, s.match, s.second, s.low_classes);
    for (const TrackMatch& m : s.second.matches) {
        if (tracks[m.track].hits == 1) take_seen_movement(tracker, tracks[m.track], s.low_boxes[m.detection], now);
        update_weak(tracks[m.track], detections[s.low[m.detection]], now, tracker.min_hits);
        s.matched[m.track] = 1;
    }

    // 5. Third stage: nearness, for what overlap could not pair.
    continue_near_tracks(tracker, detections, now);

    // 6. Age the unmatched.
    for (std::size_t i = 0; i < existing; ++i) {
        if (s.matched[i] != 0) continue;
        Track& t = tracks[i];
        t.misses = saturating_inc(t.misses);
        if (t.state == TrackState::Confirmed) t.state = TrackState::Lost;
    }

    // 7. Unclaimed high detections start tracks, in list order.
    for (std::size_t k = 0; k < s.first.unmatched_detections.size(); ++k) {
        if (s.taken[k] != 0) continue;
        const std::size_t j = s.first.unmatched_detections[k];
        start_track(tracker, detections[s.high[j]], s.high_boxes[j], now);
    }

    // 8. Remove the dead, keeping order.
    std::erase_if(tracks, [&tracker, now](const Track& t) { return track_expired(tracker, t, now); });

    return tracks;
}

}  // namespace vistrel
