// The capacity detectors of the fixtures (YOLO-shaped nets of random weights that benchmarks use to
// weigh what a real detector costs): they must load and run like a real detector file, and never
// report anything, so a benchmark's tracker and rules see the load of a real model but no objects.

#include "detect/detector.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

namespace vistrel {
namespace {

TEST(CapacityModels, RunAsTheStandardDetectorAndFindNothing) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> noise(std::size_t{960} * 540 * 3);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
    SourceFrame frame;
    frame.width = 960;
    frame.height = 540;
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(noise));

    for (const char* name : {"nano", "small"}) {
        SCOPED_TRACE(name);
        auto detector =
            create_detector(testing::fixture_dir() / "capacity" / name, Model::Standard, Processor::Cpu, 640, 2);
        ASSERT_TRUE(detector) << detector.error().text();
        auto found = run_detector(*detector, frame, 0.01F);
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_TRUE(found->empty());

        // One query per cell of the three scales (80², 40², 20²), COCO's 80 classes, boxes as fractions.
        const std::array<const char*, 2> outputs{"logits", "pred_boxes"};
        auto values = run_planar_image(detector->session, detector->input, 640, "pixel_values", outputs);
        const auto logits = float_output(values[0], outputs[0], 3);
        const auto boxes = float_output(values[1], outputs[1], 3);
        ASSERT_TRUE(logits && boxes);
        EXPECT_EQ(logits->dims, (std::array<std::int64_t, 3>{1, 8400, 80}));
        EXPECT_EQ(boxes->dims, (std::array<std::int64_t, 3>{1, 8400, 4}));
        EXPECT_TRUE(std::all_of(boxes->data.begin(), boxes->data.end(), [](float v) { return v >= 0 && v <= 1; }));
        EXPECT_LT(*std::max_element(logits->data.begin(), logits->data.end()), -5.0F);
    }
}

}  // namespace
}  // namespace vistrel
