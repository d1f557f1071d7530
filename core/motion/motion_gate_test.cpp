/*
 * Exercises the motion gate with small synthetic RGB24 frames and hand-picked times. Most tests
 * build a gate, let a first frame through to set the reference thumbnail and the last run, then
 * send a second frame and read both the answer and the gate's fields. The order of calls within a
 * test therefore matters: each check is judged against what the earlier ones left in the gate. A
 * refused frame leaves reference and time as they were, which several tests prove by a later call.
 */
#include "motion/motion_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using Clock = MotionGate::Clock;

// Offsets from this fixed instant stand in for real waiting, so the tests neither sleep nor depend
// on the machine's speed.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

// An RGB24 frame filled with one grey level, with a way to paint single pixels or regions.
struct FrameBuilder {
    // px holds width × height × 3 bytes, rows back to back without padding; set() relies on that
    // layout.
    std::uint32_t width, height;
    std::vector<std::uint8_t> px;

    // The width is widened before multiplying, so the byte count is not computed in 32 bits.
    FrameBuilder(std::uint32_t w, std::uint32_t h, std::uint8_t grey = 0)
        : width(w), height(h), px(std::size_t{w} * h * 3, grey) {}

    // Pixel (5, 3) of a 64-wide frame starts at byte (3 × 64 + 5) × 3 = 591. Nothing checks the
    // range: x = 64 there would paint the first pixel of the next row.
    FrameBuilder& set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::size_t at = (std::size_t{y} * width + x) * 3;
        px[at] = r;
        px[at + 1] = g;
        px[at + 2] = b;
        return *this;
    }
    FrameBuilder& grey(std::uint32_t x, std::uint32_t y, std::uint8_t v) { return set(x, y, v, v, v); }
    // Paints columns [x0, x1) of every row.
    FrameBuilder& columns(std::uint32_t x0, std::uint32_t x1, std::uint8_t v) {
        // x1 itself stays unpainted, so columns(160, 320, v) fills the right half of a 320-wide
        // frame, and equal bounds paint nothing.
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) grey(x, y, v);
        }
        return *this;
    }
    // The pixels are copied into a buffer the frame shares ownership of, so the frame outlives a
    // temporary builder and later painting does not reach it.
    SourceFrame frame() const {
        SourceFrame f;
        f.width = width;
        f.height = height;
        f.pixels = std::make_shared<const std::vector<std::uint8_t>>(px);
        return f;
    }
};

MotionGate pipeline_gate() { return create_motion_gate(2s, 3.0F); }

// The arguments differ from the pipeline's 2 s and 3.0, so a gate that ignored them would fail
// here.
TEST(MotionGate, StartsEmpty) {
    const MotionGate g = create_motion_gate(1500ms, 7.5F);
    EXPECT_FALSE(g.previous.has_value());
    EXPECT_FALSE(g.last_run.has_value());
    EXPECT_EQ(g.interval, std::chrono::duration_cast<Clock::duration>(1500ms));
    EXPECT_FLOAT_EQ(g.threshold, 7.5F);
    EXPECT_EQ(g.changed, 0.0F);
}

// The frame is all black on purpose: compared with a zeroed thumbnail it would show no change,
// whereas a gate without a reference has to report all 2304 pixels.
TEST(MotionGate, FirstFramePassesWithEveryPixelChanged) {
    MotionGate g = pipeline_gate();
    EXPECT_TRUE(check_motion(g, FrameBuilder(64, 36).frame(), false, kT0));
    EXPECT_EQ(g.changed, 2304.0F);
    ASSERT_TRUE(g.last_run.has_value());
    EXPECT_EQ(*g.last_run, kT0);
    ASSERT_TRUE(g.previous.has_value());
}

TEST(MotionGate, BlackThenHalfWhite) {
    MotionGate g = pipeline_gate();
    ASSERT_TRUE(check_motion(g, FrameBuilder(320, 180).frame(), false, kT0));
    // The right half turns white: thumbnail columns 32..63 of all 36 rows.
    EXPECT_TRUE(check_motion(g, FrameBuilder(320, 180).columns(160, 320, 255).frame(), false, kT0 + 100ms));
    // 32 columns × 36 rows = 1152. Thumbnail column 32 samples source column 32 × 320 / 64 = 160,
    // the first white one.
    EXPECT_EQ(g.changed, 1152.0F);
    EXPECT_EQ(*g.last_run, kT0 + 100ms);
}

TEST(MotionGate, UnchangedFramesWaitForTheInterval) {
    MotionGate g = pipeline_gate();
    const SourceFrame still = FrameBuilder(64, 36, 90).frame();
    ASSERT_TRUE(check_motion(g, still, false, kT0));
    const auto thumb = *g.previous;
    struct Step {
        Clock::duration at;
        bool passes;
    };
    // All steps run on one gate, so their order counts: the pass at 2000 ms restarts the wait, and
    // 2500 ms is then only 500 ms into it.
    const std::vector<Step> steps = {
        {500ms, false}, {1999ms, false}, {2000ms, true},   // due at exactly the interval
        {2500ms, false}, {3999ms, false}, {4000ms, true},  // counted from the last pass
    };
    for (const Step& s : steps) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count();
        SCOPED_TRACE("at +" + std::to_string(ms) + " ms");
        EXPECT_EQ(check_motion(g, still, false, kT0 + s.at), s.passes);
        EXPECT_EQ(g.changed, 0.0F);
        EXPECT_EQ(*g.previous, thumb);
    }
    EXPECT_EQ(*g.last_run, kT0 + 4000ms);
}

TEST(MotionGate, ForcePassesAndRestartsTheInterval) {
    MotionGate g = pipeline_gate();
    const SourceFrame still = FrameBuilder(64, 36, 90).frame();
    ASSERT_TRUE(check_motion(g, still, false, kT0));
    EXPECT_TRUE(check_motion(g, still, true, kT0 + 1s));
    EXPECT_EQ(g.changed, 0.0F);
    EXPECT_EQ(*g.last_run, kT0 + 1s);
    // 2.5 s after the first pass but only 1.5 s after the forced one: this would pass if forcing
    // did not restart the interval.
    EXPECT_FALSE(check_motion(g, still, false, kT0 + 2500ms));
    EXPECT_TRUE(check_motion(g, still, false, kT0 + 3s));
}

TEST(MotionGate, ThresholdAndToleranceEitherSide) {
    // 64 × 36 frames: every pixel is one thumbnail pixel. `pixels` of them move from grey 100 by `delta`.
    struct Case {
        std::string name;
        int pixels;
        int delta;
        float threshold;
        bool passes;
        float changed;
    };
    // The two limits differ at equality: a difference of 24 does not count as changed, while a
    // count equal to the threshold passes. The negative rows need a signed difference, since 76 −
    // 100 in eight unsigned bits would be 232 and count as a change.
    const std::vector<Case> cases = {
        {"3 pixels by 25", 3, 25, 3.0F, true, 3.0F},
        {"3 pixels by -25", 3, -25, 3.0F, true, 3.0F},
        {"3 pixels by 24", 3, 24, 3.0F, false, 0.0F},
        {"3 pixels by -24", 3, -24, 3.0F, false, 0.0F},
        {"2 pixels by 25", 2, 25, 3.0F, false, 2.0F},
        {"3 pixels, threshold just below 3", 3, 25, 2.99F, true, 3.0F},
        {"3 pixels, threshold just above 3", 3, 25, 3.01F, false, 3.0F},
        {"all pixels by 155", 2304, 155, 3.0F, true, 2304.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionGate g = create_motion_gate(2s, c.threshold);
        ASSERT_TRUE(check_motion(g, FrameBuilder(64, 36, 100).frame(), false, kT0));
        FrameBuilder next(64, 36, 100);
        // Fills row by row, so i = 64 is pixel (0, 1) and 2304 pixels end at (63, 35).
        for (int i = 0; i < c.pixels; ++i) {
            next.grey(static_cast<std::uint32_t>(i % 64), static_cast<std::uint32_t>(i / 64),
                      static_cast<std::uint8_t>(100 + c.delta));
        }
        // 100 ms is far below the 2 s interval, so only the pixel count can let this frame
        // through.
        EXPECT_EQ(check_motion(g, next.frame(), false, kT0 + 100ms), c.passes);
        EXPECT_EQ(g.changed, c.changed);
        EXPECT_EQ(*g.last_run, c.passes ? kT0 + 100ms : kT0);
    }
}

TEST(MotionGate, SlowDriftBuildsUpAgainstTheLastPassedFrame) {
    // Five pixels brighten by 10 per frame: no frame differs from the one before by more than 24,
    // but the third step is 30 away from the frame last passed on.
    MotionGate g = pipeline_gate();
    auto drifted = [](int level) {
        FrameBuilder f(64, 36, 100);
        for (std::uint32_t x = 0; x < 5; ++x) f.grey(x, 10, static_cast<std::uint8_t>(100 + level));
        return f.frame();
    };
    ASSERT_TRUE(check_motion(g, drifted(0), false, kT0));
    EXPECT_FALSE(check_motion(g, drifted(10), false, kT0 + 100ms));
    EXPECT_FALSE(check_motion(g, drifted(20), false, kT0 + 200ms));
    EXPECT_TRUE(check_motion(g, drifted(30), false, kT0 + 300ms));
    EXPECT_EQ(g.changed, 5.0F);
    // Now compared with the +30 frame.
    EXPECT_FALSE(check_motion(g, drifted(40), false, kT0 + 400ms));
    // 40 against the new reference of 30 is a difference of 10; against the first frame it would
    // be 40 and all five pixels would count.
    EXPECT_EQ(g.changed, 0.0F);
}

TEST(MotionGate, SamplingPicksTheNearestSourcePixels) {
    struct Case {
        std::string name;
        std::uint32_t width, height;
        std::uint32_t x, y;  // the one painted pixel
        bool sampled;
    };
    // Thumbnail column c reads source column floor(c × width / 64), and rows work alike with 36.
    // At width 100, columns 1 and 2 read source columns 1 and 3, which is why 2 is skipped.
    const std::vector<Case> cases = {
        {"64 x 36: every pixel", 64, 36, 63, 35, true},
        {"640 x 360: every 10th column and row", 640, 360, 630, 350, true},
        {"640 x 360: between samples", 640, 360, 631, 350, false},
        {"640 x 360: between sample rows", 640, 360, 630, 351, false},
        {"100 x 50: column floor(1 x 100 / 64) = 1", 100, 50, 1, 0, true},
        {"100 x 50: column 2 is skipped", 100, 50, 2, 0, false},
        {"100 x 50: row floor(35 x 50 / 36) = 48", 100, 50, 0, 48, true},
        {"100 x 50: last row is never sampled", 100, 50, 0, 49, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionGate g = pipeline_gate();
        ASSERT_TRUE(check_motion(g, FrameBuilder(c.width, c.height).frame(), false, kT0));
        // The answer is ignored because one changed pixel stays below the threshold of 3; the test
        // reads the count instead.
        check_motion(g, FrameBuilder(c.width, c.height).grey(c.x, c.y, 255).frame(), false, kT0 + 100ms);
        EXPECT_EQ(g.changed, c.sampled ? 1.0F : 0.0F);
    }
}

TEST(MotionGate, GreyWeights) {
    struct Case {
        std::string name;
        std::uint8_t r, g, b;
        std::uint8_t grey;
    };
    // The weights are 77, 150 and 29 out of 256, rounded down: red gives 255 × 77 / 256 = 76.7, so
    // 76. They add up to 256, which is why white and plain greys keep their exact value.
    const std::vector<Case> cases = {
        {"black", 0, 0, 0, 0},       {"white", 255, 255, 255, 255}, {"red", 255, 0, 0, 76},
        {"green", 0, 255, 0, 149},   {"blue", 0, 0, 255, 28},       {"grey 128", 128, 128, 128, 128},
        {"mixed", 10, 200, 30, 123},  // (770 + 30000 + 870) / 256 = 123.6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuilder f(64, 36);
        // Column and row differ, so swapping them would put the value at another index than 3 × 64
        // + 5.
        f.set(5, 3, c.r, c.g, c.b);
        MotionGate::Thumbnail thumb{};
        make_thumbnail(f.frame(), thumb);
        EXPECT_EQ(thumb[3 * 64 + 5], c.grey);
        EXPECT_EQ(thumb[0], 0);
    }
}

TEST(MotionGate, FrameSizeChangeComparesThumbnails) {
    // The thumbnail has one size whatever the frame's: a source switching resolution shows no motion
    // when the picture is the same.
    MotionGate g = pipeline_gate();
    ASSERT_TRUE(check_motion(g, FrameBuilder(1280, 720).columns(640, 1280, 200).frame(), false, kT0));
    EXPECT_FALSE(check_motion(g, FrameBuilder(640, 360).columns(320, 640, 200).frame(), false, kT0 + 100ms));
    EXPECT_EQ(g.changed, 0.0F);
    // The 640 × 360 frame was refused, so this one is compared with the 1280 × 720 one: its right
    // half falls from 200 to 0, 32 × 36 pixels.
    EXPECT_TRUE(check_motion(g, FrameBuilder(320, 200).frame(), false, kT0 + 200ms));
    EXPECT_EQ(g.changed, 1152.0F);
}

TEST(MotionGate, ClockGoingBackwardsCountsAsNoTime) {
    MotionGate g = pipeline_gate();
    const SourceFrame still = FrameBuilder(64, 36).frame();
    ASSERT_TRUE(check_motion(g, still, false, kT0 + 10s));
    EXPECT_FALSE(check_motion(g, still, false, kT0));
    // One second after the last pass at +10 s. Had the refused check moved the last run back to
    // kT0, 11 s would have gone by and this would pass.
    EXPECT_FALSE(check_motion(g, still, false, kT0 + 11s));
    EXPECT_TRUE(check_motion(g, still, false, kT0 + 12s));

    // With no interval to wait for, time running backwards has to count as 0 elapsed, not −10 s,
    // for the frame to be due.
    MotionGate always = create_motion_gate(0s, 3.0F);
    ASSERT_TRUE(check_motion(always, still, false, kT0 + 10s));
    EXPECT_TRUE(check_motion(always, still, false, kT0)) << "an interval of 0 is always due";
}

TEST(MotionGate, UnusableFramesAreNeverPassedOn) {
    struct Case {
        std::string name;
        SourceFrame frame;
    };
    SourceFrame no_pixels;
    no_pixels.width = 64;
    no_pixels.height = 36;
    SourceFrame zero_width = FrameBuilder(64, 36).frame();
    zero_width.width = 0;
    SourceFrame zero_height = FrameBuilder(64, 36).frame();
    zero_height.height = 0;
    // 37 rows need 64 × 37 × 3 = 7104 bytes, but the buffer holds 6912.
    SourceFrame short_buffer = FrameBuilder(64, 36).frame();
    short_buffer.height = 37;
    // In 32-bit arithmetic this size would come out as 1 × 3 = 3 bytes, which the 6912-byte buffer
    // would satisfy.
    SourceFrame wrapping = FrameBuilder(64, 36).frame();
    wrapping.width = std::numeric_limits<std::uint32_t>::max();
    wrapping.height = std::numeric_limits<std::uint32_t>::max();
    const std::vector<Case> cases = {
        {"no pixel buffer", no_pixels},   {"zero width", zero_width},
        {"zero height", zero_height},     {"buffer one row short", short_buffer},
        {"size whose byte count wraps", wrapping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionGate fresh = pipeline_gate();
        EXPECT_FALSE(check_motion(fresh, c.frame, true, kT0));
        EXPECT_FALSE(fresh.last_run.has_value());
        EXPECT_FALSE(fresh.previous.has_value());

        MotionGate g = pipeline_gate();
        ASSERT_TRUE(check_motion(g, FrameBuilder(64, 36, 50).frame(), false, kT0));
        const auto thumb = *g.previous;
        // Forced and 5 s after the last pass, so two reasons to pass hold at once and the unusable
        // frame must still lose.
        EXPECT_FALSE(check_motion(g, c.frame, true, kT0 + 5s));
        EXPECT_EQ(g.changed, 0.0F);
        EXPECT_EQ(*g.previous, thumb);
        EXPECT_EQ(*g.last_run, kT0);
    }
}

TEST(MotionGate, SmallestCaptureFrame) {
    // Capture frames are at least 16 × 16: rows and columns repeat in the thumbnail.
    MotionGate g = pipeline_gate();
    ASSERT_TRUE(check_motion(g, FrameBuilder(16, 16).frame(), false, kT0));
    EXPECT_TRUE(check_motion(g, FrameBuilder(16, 16).grey(15, 15, 255).frame(), false, kT0 + 100ms));
    // Source column 15 covers thumbnail columns 60..63, source row 15 thumbnail rows 34..35.
    EXPECT_EQ(g.changed, 8.0F);
}

}  // namespace
}  // namespace vistrel
