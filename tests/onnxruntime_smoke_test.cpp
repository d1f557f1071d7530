// The ONNX Runtime library found at run time is the pinned release and runs the fixture detector.
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(OnnxRuntimeSmoke, RuntimeIsThePinnedRelease) {
    EXPECT_EQ(Ort::GetVersionString(), "1.24.2");
}

TEST(OnnxRuntimeSmoke, RunsTheFixtureDetector) {
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "smoke");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    const std::string path = (vistrel::testing::fixture_dir() / "detector_coco_s.onnx").string();
    Ort::Session session(env, path.c_str(), options);

    // A 64 x 64 input that is red everywhere: the red query covers the whole frame.
    constexpr std::int64_t kSide = 64;
    std::vector<float> input(3 * kSide * kSide, 0.0F);
    std::fill(input.begin(), input.begin() + kSide * kSide, 1.0F);
    const std::array<std::int64_t, 4> shape{1, 3, kSide, kSide};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());

    const char* input_names[] = {"pixel_values"};
    const char* output_names[] = {"logits", "pred_boxes"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 2);
    ASSERT_EQ(outputs.size(), 2U);

    const auto logits_shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    ASSERT_EQ(logits_shape.size(), 3U);
    EXPECT_EQ(logits_shape[0], 1);
    EXPECT_EQ(logits_shape[2], 80);
    const float* boxes = outputs[1].GetTensorData<float>();
    // Query 0 looks for red: centre (0.5, 0.5), size 1 x 1.
    EXPECT_FLOAT_EQ(boxes[0], 0.5F);
    EXPECT_FLOAT_EQ(boxes[1], 0.5F);
    EXPECT_FLOAT_EQ(boxes[2], 1.0F);
    EXPECT_FLOAT_EQ(boxes[3], 1.0F);
    EXPECT_FLOAT_EQ(outputs[0].GetTensorData<float>()[0], 3.0F);
}

}  // namespace
