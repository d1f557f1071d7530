/*
 * Turns a source's fps setting into working rates and then decides, frame by frame, what the
 * pipeline does with each frame time. pipeline_rates comes first: its interval and capture rate
 * set up AnalysisSchedule, and its capture rate also spaces the frame times of an unpaced source.
 * AnalysisSchedule and AnalysisRate carry state from one call to the next, so each instance
 * expects the frame times of a single source in order. The remaining functions depend on their
 * arguments alone.
 */
#include "pipeline/pacing.hpp"

#include "json/tagged_union.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace vistrel {

namespace {
constexpr float kMinAnalysisFps = 0.2F;
constexpr float kMaxAnalysisFps = 30.0F;
constexpr float kMinCaptureFps = 10.0F;
constexpr float kMaxCaptureFps = 15.0F;
constexpr auto kFeedSilence = std::chrono::seconds(10);
constexpr auto kPreviewSpacing = std::chrono::milliseconds(100);
constexpr auto kRateWindow = std::chrono::seconds(3);

FrameClock::duration seconds_to_duration(double seconds) {
    return std::chrono::duration_cast<FrameClock::duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

PipelineRates pipeline_rates(float fps) {
    PipelineRates rates;
    // NaN needs its own branch because it compares false with both bounds, so clamp would hand it
    // on to the divisions below.
    rates.analysis_fps = std::isnan(fps) ? kMinAnalysisFps : std::clamp(fps, kMinAnalysisFps, kMaxAnalysisFps);
    rates.capture_fps = std::clamp(rates.analysis_fps, kMinCaptureFps, kMaxCaptureFps);
    // std::round rounds halves away from zero.
    const double step = std::round(static_cast<double>(rates.capture_fps) / static_cast<double>(rates.analysis_fps));
    rates.frame_step = std::max<std::uint64_t>(static_cast<std::uint64_t>(step), 1);
    rates.interval = seconds_to_duration(1.0 / static_cast<double>(rates.analysis_fps));
    return rates;
}

bool is_paced(const SourceKind& kind) {
    // One answer per kind: a new kind does not compile until it says whether it follows the clock.
    return std::visit(json::Overloaded{
                          [](const SourceKind::Webcam&) { return true; },
                          [](const SourceKind::Stream&) { return true; },
                          [](const SourceKind::Screen&) { return true; },
                          [](const SourceKind::File& file) { return file.realtime; },
                      },
                      kind.value);
}

// Computed from seq each time rather than by adding periods, so rounding does not build up.
// capture_fps must not be zero.
FrameTime unpaced_frame_time(FrameTime loop_start, std::uint64_t seq, float capture_fps) {
    return loop_start + seconds_to_duration(static_cast<double>(seq) / static_cast<double>(capture_fps));
}

bool feed_live(const SourceStatus& status, std::optional<FrameTime> last_arrival, FrameTime now) {
    if (!std::holds_alternative<SourceStatus::Running>(status.value)) return false;
    if (!last_arrival) return true;
    return now - *last_arrival < kFeedSilence;
}

// Half a capture period is 50 ms at 10 fps. The rates must come from pipeline_rates, as a default
// PipelineRates has a zero capture_fps to divide by.
AnalysisSchedule::AnalysisSchedule(const PipelineRates& rates, FrameTime last_analysis)
    : interval_(rates.interval),
      tolerance_(seconds_to_duration(0.5 / static_cast<double>(rates.capture_fps))),
      next_(last_analysis + rates.interval) {}

bool AnalysisSchedule::take(FrameTime frame_time) {
    if (frame_time < next_ - tolerance_) return false;
    // At 5 fps with the beat at 0.2 s, a frame at 0.16 s is taken and the beat moves to 0.4 s, not
    // 0.36 s, so early frames do not speed up the rate. With the beat at 0.4 s, a frame at 3.2 s
    // is 2.8 s late and the beat becomes 3.4 s.
    next_ = frame_time - next_ > interval_ ? frame_time + interval_ : next_ + interval_;
    return true;
}

bool preview_due(bool detected, FrameTime frame_time, FrameTime last_preview) {
    return detected || frame_time - last_preview >= kPreviewSpacing;
}

float AnalysisRate::add(FrameTime frame_time) {
    // Frame times of one source never go back; a frame that does starts the window afresh.
    if (!times_.empty() && frame_time < times_.back()) {
        times_.clear();
        // Must go together with times_, or the next reading would measure a straddling interval
        // from a frame of the abandoned run.
        dropped_.reset();
    }
    times_.push_back(frame_time);
    // The frame just added has age zero, so the loop stops before the deque is empty. A frame
    // exactly 3 s old stays.
    while (frame_time - times_.front() > kRateWindow) {
        dropped_ = times_.front();
        times_.pop_front();
    }
    const auto seconds = [](FrameClock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double intervals = static_cast<double>(times_.size() - 1);
    if (dropped_) {
        // The interval that straddles the window's start counts for the part of it inside the window.
        const double straddling = seconds(times_.front() - (frame_time - kRateWindow)) /
                                  seconds(times_.front() - *dropped_);
        // After frames at 3.0, 20.0 and 20.2 s the window starts at 17.2 s, so 2.8 of the 17 s gap
        // counts: (1 + 2.8 / 17) / 3, about 0.39.
        return static_cast<float>((intervals + straddling) / seconds(kRateWindow));
    }
    // Less than a window since the first analysed frame.
    const double span = seconds(times_.back() - times_.front());
    // The span is zero for a lone frame and for frames that share one time.
    return span > 0.0 ? static_cast<float>(intervals / span) : 0.0F;
}

}  // namespace vistrel
