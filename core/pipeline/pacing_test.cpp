#include "pipeline/pacing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

FrameTime at(double seconds) {
    return FrameTime{} + std::chrono::hours(1000) +
           std::chrono::duration_cast<FrameClock::duration>(std::chrono::duration<double>(seconds));
}

TEST(PipelineRates, FollowTheFpsSetting) {
    struct Case {
        float fps;
        float analysis;
        float capture;
        std::uint64_t step;
        double interval_ms;
    };
    const std::vector<Case> cases{
        {5.0F, 5.0F, 10.0F, 2, 200.0},  {1.0F, 1.0F, 10.0F, 10, 1000.0},  {30.0F, 30.0F, 15.0F, 1, 1000.0 / 30},
        {4.0F, 4.0F, 10.0F, 3, 250.0},  // 2.5 rounds away from zero
        {0.1F, 0.2F, 10.0F, 50, 5000.0}, {0.0F, 0.2F, 10.0F, 50, 5000.0}, {-3.0F, 0.2F, 10.0F, 50, 5000.0},
        {2.5F, 2.5F, 10.0F, 4, 400.0},  {15.0F, 15.0F, 15.0F, 1, 1000.0 / 15}, {99.0F, 30.0F, 15.0F, 1, 1000.0 / 30},
        {std::numeric_limits<float>::quiet_NaN(), 0.2F, 10.0F, 50, 5000.0},
    };
    for (const Case& c : cases) {
        const PipelineRates r = pipeline_rates(c.fps);
        SCOPED_TRACE("fps " + std::to_string(c.fps));
        EXPECT_FLOAT_EQ(r.analysis_fps, c.analysis);
        EXPECT_FLOAT_EQ(r.capture_fps, c.capture);
        EXPECT_EQ(r.frame_step, c.step);
        const double interval_ms = std::chrono::duration<double, std::milli>(r.interval).count();
        EXPECT_NEAR(interval_ms, c.interval_ms, 1e-3);
    }
}

TEST(PipelineRates, OnlyFilesWithoutRealtimeAreUnpaced) {
    EXPECT_FALSE(is_paced(SourceKind::File{"a.mkv", false}));
    EXPECT_TRUE(is_paced(SourceKind::File{"a.mkv", true}));
    EXPECT_TRUE(is_paced(SourceKind::Stream{"rtsp://127.0.0.1/x"}));
    EXPECT_TRUE(is_paced(SourceKind::Webcam{"cam"}));
}

TEST(PipelineRates, UnpacedFrameTimeAdvancesOneCapturePeriodPerFrame) {
    const FrameTime start = at(0);
    EXPECT_EQ(unpaced_frame_time(start, 0, 10.0F), start);
    EXPECT_NEAR(std::chrono::duration<double>(unpaced_frame_time(start, 25, 10.0F) - start).count(), 2.5, 1e-9);
}

TEST(FeedLive, RunningAndRecentlyFed) {
    struct Case {
        std::string name;
        SourceStatus status;
        std::optional<double> last_arrival;
        bool live;
    };
    const std::vector<Case> cases{
        {"running, no frame yet", SourceStatus::Running{320, 240}, std::nullopt, true},
        {"running, frame 9.9 s ago", SourceStatus::Running{320, 240}, 0.1, true},
        {"running, frame 10 s ago", SourceStatus::Running{320, 240}, 0.0, false},
        {"connecting", SourceStatus::Connecting{}, std::nullopt, false},
        {"reconnecting after frames", SourceStatus::Reconnecting{"gone", 2}, 9.0, false},
        {"ended", SourceStatus::Ended{}, 9.9, false},
        {"failed", SourceStatus::Failed{"no file"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::optional<FrameTime> arrival;
        if (c.last_arrival) arrival = at(*c.last_arrival);
        EXPECT_EQ(feed_live(c.status, arrival, at(10.0)), c.live) << c.name;
    }
}

// Analysed frames per second (between the first and the last analysed frame) over `seconds` of capture
// at `capture_fps`, each frame jittered by up to ±`jitter_ms`.
double analysed_rate(float fps, double capture_fps, double seconds, double jitter_ms) {
    const PipelineRates rates = pipeline_rates(fps);
    AnalysisSchedule schedule(rates, at(-1.0));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-jitter_ms / 1000, jitter_ms / 1000);
    std::vector<double> analysed;
    const int frames = static_cast<int>(seconds * capture_fps);
    for (int n = 0; n < frames; ++n) {
        const double t = n / capture_fps + jitter(random);
        if (schedule.take(at(t))) analysed.push_back(t);
    }
    return static_cast<double>(analysed.size() - 1) / (analysed.back() - analysed.front());
}

TEST(AnalysisSchedule, KeepsTheAskedRateDespiteJitter) {
    // The capture runs at the rate pipeline_rates asks of it; frames come up to 30 ms early or late.
    for (const float fps : {5.0F, 1.0F, 2.5F, 15.0F, 4.0F, 30.0F}) {
        const PipelineRates rates = pipeline_rates(fps);
        const double expected = std::min(static_cast<double>(fps), static_cast<double>(rates.capture_fps));
        for (const double jitter_ms : {0.0, 10.0, 30.0}) {
            EXPECT_NEAR(analysed_rate(fps, rates.capture_fps, 30.0, jitter_ms), expected, expected * 0.02)
                << "fps " << fps << " jitter " << jitter_ms;
        }
    }
}

TEST(AnalysisSchedule, FirstFrameAnalysedAtOnceAndRestartAfterAGap) {
    const PipelineRates rates = pipeline_rates(5.0F);
    AnalysisSchedule schedule(rates, at(-1.0));
    EXPECT_TRUE(schedule.take(at(0.0)));
    EXPECT_FALSE(schedule.take(at(0.1)));
    EXPECT_TRUE(schedule.take(at(0.2)));
    // A 3 s gap: the next frame is analysed, and the beat restarts from it rather than catching up.
    EXPECT_TRUE(schedule.take(at(3.2)));
    EXPECT_FALSE(schedule.take(at(3.3)));
    EXPECT_TRUE(schedule.take(at(3.4)));
}

TEST(AnalysisSchedule, SlowRateWaitsOutTheIntervalFromStart) {
    // fps 0.1: one analysis every 5 s, the first 4 s after start (the loop starts "1 s after the last").
    AnalysisSchedule schedule(pipeline_rates(0.1F), at(-1.0));
    EXPECT_FALSE(schedule.take(at(0.0)));
    EXPECT_FALSE(schedule.take(at(3.9)));
    EXPECT_TRUE(schedule.take(at(4.0)));
    EXPECT_FALSE(schedule.take(at(8.5)));
    EXPECT_TRUE(schedule.take(at(9.0)));
}

TEST(PreviewDue, DetectedOrSpacedBy100Ms) {
    struct Case {
        bool detected;
        double frame;
        double last;
        bool due;
    };
    const std::vector<Case> cases{
        {true, 1.0, 0.99, true}, {false, 1.0, 0.95, false}, {false, 1.1, 1.0, true},
        {false, 1.0, 1.2, false},  // the last preview lies ahead (unpaced times): no time passed
        {true, 1.0, 1.2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_due(c.detected, at(c.frame), at(c.last)), c.due) << c.frame << " after " << c.last;
    }
}

// The analysed frame times of a paced source: a capture at its asked rate with jitter, picked by the
// analysis schedule; with `load`, the pipeline falls behind at random and skips the frames that
// arrive while it is busy.
std::vector<double> analysed_times(float fps, double seconds, double jitter_ms, bool load) {
    const PipelineRates rates = pipeline_rates(fps);
    AnalysisSchedule schedule(rates, at(-1.0));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-jitter_ms / 1000, jitter_ms / 1000);
    std::uniform_real_distribution<double> busy(0.0, 2.0 / static_cast<double>(fps));
    std::vector<double> out;
    double busy_until = 0.0;
    const int frames = static_cast<int>(seconds * static_cast<double>(rates.capture_fps));
    for (int n = 0; n < frames; ++n) {
        const double t = n / static_cast<double>(rates.capture_fps) + jitter(random);
        if (t < busy_until || !schedule.take(at(t))) continue;
        out.push_back(t);
        if (load) busy_until = t + busy(random);
    }
    return out;
}

TEST(AnalysisRate, ReadsTheRateOfTheFramesAnalysed) {
    // Every reading once the window has filled, against the frames really analysed in the 3 s up to
    // it; and the mean reading against the whole run's rate.
    for (const float fps : {1.0F, 2.5F, 5.0F, 15.0F, 0.2F}) {
        for (const bool load : {false, true}) {
            // Under load a rate below one a second reads one over each long, random gap: noisy by nature.
            if (load && fps < 1.0F) continue;
            SCOPED_TRACE("fps " + std::to_string(fps) + (load ? " under load" : " steady"));
            const std::vector<double> times = analysed_times(fps, 300.0, 20.0, load);
            ASSERT_GT(times.size(), 20U);
            AnalysisRate rate;
            double sum = 0.0;
            std::size_t readings = 0;
            for (std::size_t i = 0; i < times.size(); ++i) {
                const float got = rate.add(at(times[i]));
                if (times[i] < 10.0) continue;
                sum += static_cast<double>(got);
                ++readings;
            }
            const double whole = static_cast<double>(times.size() - 1) / (times.back() - times.front());
            EXPECT_NEAR(sum / static_cast<double>(readings), whole, whole * 0.02);
        }
    }
}

TEST(AnalysisRate, SteadyRatesReadExactly) {
    struct Case {
        double interval;
        float want;
    };
    for (const Case c : {Case{1.0, 1.0F}, Case{0.4, 2.5F}, Case{0.2, 5.0F}, Case{1.0 / 15, 15.0F}, Case{5.0, 0.2F}}) {
        AnalysisRate rate;
        float last = 0.0F;
        for (int n = 0; n < 100; ++n) last = rate.add(at(c.interval * n));
        EXPECT_NEAR(last, c.want, c.want * 1e-4F) << "every " << c.interval << " s";
    }
}

TEST(AnalysisRate, FirstFrameAndFramesAfterAPause) {
    AnalysisRate rate;
    EXPECT_EQ(rate.add(at(0.0)), 0.0F);  // one frame is no rate yet
    for (int n = 1; n < 15; ++n) (void)rate.add(at(0.2 * n));
    EXPECT_FLOAT_EQ(rate.add(at(3.0)), 5.0F);
    // A frame 17 s after the last: the window holds it alone, and the gap is the rate; 0.2 s later
    // one interval lies in the window.
    EXPECT_FLOAT_EQ(rate.add(at(20.0)), 1.0F / 17);
    EXPECT_FLOAT_EQ(rate.add(at(20.2)), (1.0F + 2.8F / 17) / 3);
}

}  // namespace
}  // namespace vistrel
