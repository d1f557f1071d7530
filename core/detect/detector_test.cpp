/*
 * Runs the detector on fixture models whose answers to coloured rectangles are known, and calls
 * the decoding step directly for inputs that are simpler to write as raw numbers. The helpers load
 * and detect turn error results into exceptions, so a test that expects success fails with the
 * error's text, while tests about failures call create_detector and run_detector themselves.
 * Frames come from drawn rectangles, raw RGB files or decoded videos, and the labels, scores and
 * boxes found are compared with the fixtures' values. Several tests also check what a detector
 * keeps after a failed call.
 */
#include "detect/detector.hpp"

#include "detect/test_frames.hpp"
#include "support/scratch_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace vistrel {
namespace {

using testing::fixture_dir;
using testing::make_frame;
using testing::Rect;

// Uses the formula of decode_detections, so that expected scores can be written as the logits the
// fixtures give: 3.0 becomes about 0.953.
float sigmoid(float logit) { return 1.0F / (1.0F + std::exp(-logit)); }

// A size of 0 selects the 640 input. GoogleTest reports the thrown text as a failure of the
// calling test, so callers need no check of their own.
Detector load(Model model = Model::Standard, std::uint32_t size = 0, const std::filesystem::path& dir = fixture_dir()) {
    auto detector = create_detector(dir, model, Processor::Cpu, size, 2);
    if (!detector) throw std::runtime_error(detector.error().text());
    return std::move(*detector);
}

// The default threshold of 0.1 corresponds to a logit of about -2.2, which lies below the logits
// that the tests expect to find.
std::vector<Detection> detect(Detector& detector, const SourceFrame& frame, float min_score = 0.1F,
                              std::optional<std::span<const std::uint16_t>> allowed = std::nullopt) {
    auto result = run_detector(detector, frame, min_score, allowed);
    if (!result) throw std::runtime_error(result.error().text());
    return *result;
}

// The default tolerance leaves room for edges that shift when a frame is resampled. At an input
// size of 320 one pixel is 0.003125 of the side, so 0.01 is about three pixels; tests with exact
// edges pass a smaller value or compare directly.
void expect_box(const Box& actual, const Box& expected, float tolerance = 0.01F) {
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "coordinate " << i;
    }
}

// The red rectangle of the still fixture, [0.25, 0.25, 0.5, 0.75] of a 640 x 480 frame.
SourceFrame still_red() {
    // The file is raw RGB without a header, so it must hold at least 640 * 480 * 3 = 921,600 bytes
    // to be accepted as a frame.
    return make_frame(640, 480, testing::read_bytes(fixture_dir() / "still_red_640x480.rgb"));
}

TEST(CreateDetector, InputSizeRule) {
    // The pairs sit on both sides of each boundary. 351 / 32 is 10, which gives 320, while 352 is
    // exactly 11 * 32 and stays; 319 is raised to the minimum and 1055 is cut to the maximum.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 640}, {100, 320}, {319, 320}, {320, 320}, {351, 320}, {352, 352}, {700, 672},
        {1000, 992}, {1024, 1024}, {1055, 1024}, {2000, 1024},
    };
    for (const auto& [requested, expected] : cases) {
        EXPECT_EQ(detector_input_size(requested), expected) << requested;
    }
}

TEST(CreateDetector, HoldsWhatItWasMadeFor) {
    Detector detector = load(Model::Extended, 700);
    // 700 is rounded down to 672, and the buffer follows the rounded size, not the requested one:
    // 3 * 672 * 672 = 1,354,752 floats.
    EXPECT_EQ(detector.size, 672U);
    EXPECT_EQ(detector.input.size(), 3U * 672 * 672);
    EXPECT_EQ(detector.model, Model::Extended);
    EXPECT_EQ(detector.class_names.size(), 366U);
    EXPECT_EQ(detector.session.processor, "cpu");
    // The warm-up ran and was timed.
    EXPECT_GT(detector.last_inference_ms, 0.0F);
}

TEST(CreateDetector, ModelFiles) {
    EXPECT_EQ(detector_file_name(Model::Standard), "detector_coco_s.onnx");
    EXPECT_EQ(detector_file_name(Model::Extended), "detector_obj365_m.onnx");
    EXPECT_EQ(detector_file_name(Model::Accurate), "detector_coco_l.onnx");
}

TEST(CreateDetector, MissingModelIsNotInstalled) {
    testing::ScratchDir dir;
    auto missing = create_detector(dir.path(), Model::Accurate, Processor::Cpu, 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "model not installed: " + (dir / "detector_coco_l.onnx").string());
    // A value that is not a Model loads nothing (not the models folder itself, not another model).
    auto unknown = create_detector(fixture_dir(), static_cast<Model>(9), Processor::Cpu, 0, 1);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "unknown model 9");
}

TEST(CreateDetector, UnreadableModelIsALoadingError) {
    const auto dir = fixture_dir() / "broken" / "not_a_model";
    auto detector = create_detector(dir, Model::Standard, Processor::Cpu, 0, 1);
    ASSERT_FALSE(detector);
    EXPECT_EQ(detector.error().message, "loading " + (dir / "detector_coco_s.onnx").string());
    // The cause is the runtime's own wording, so only a characteristic part of it is matched,
    // while the message built by this code is compared whole.
    EXPECT_THAT(detector.error().cause, ::testing::HasSubstr("Protobuf parsing failed"));
}

TEST(CreateDetector, GpuFailsAndAutoRunsOnTheCpu) {
    auto gpu = create_detector(fixture_dir(), Model::Standard, Processor::Gpu, 0, 1);
    // This expects a runtime built without the DML provider; where that provider is present, the
    // test does not hold.
    ASSERT_FALSE(gpu);
    EXPECT_EQ(gpu.error().text(), "loading " + (fixture_dir() / "detector_coco_s.onnx").string() +
                                      ": DML execution provider is not supported in this build.");

    // With Auto the missing provider is no error and the session reports the CPU instead. The
    // thread count of 0 also goes through here, which create_detector raises to 1.
    auto detector = create_detector(fixture_dir(), Model::Standard, Processor::Auto, 0, 0);
    ASSERT_TRUE(detector) << detector.error().text();
    EXPECT_EQ(detector->session.processor, "cpu");
    EXPECT_EQ(detect(*detector, still_red()).size(), 1U);
}

TEST(CreateDetector, WarmUpFailureStillGivesADetector) {
    auto detector = create_detector(fixture_dir() / "broken" / "run_error", Model::Standard, Processor::Cpu, 0, 1);
    // Creation succeeds because the warm-up's result is discarded. The time stays 0, since it is
    // written only at the end of a successful run, and the failing call below leaves it at 0 too.
    ASSERT_TRUE(detector) << detector.error().text();
    EXPECT_EQ(detector->last_inference_ms, 0.0F);
    auto result = run_detector(*detector, still_red(), 0.1F);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text().empty());
    EXPECT_EQ(detector->last_inference_ms, 0.0F);
}

TEST(RunDetector, FindsTheStillImagesRectangleAtEveryInputSize) {
    // These are the minimum, the default and the maximum input size. The box must come out as the
    // same fractions each time, although the 640 x 480 frame is stretched to a square of another
    // size.
    for (const std::uint32_t size : {320U, 640U, 1024U}) {
        SCOPED_TRACE(size);
        Detector detector = load(Model::Standard, size);
        const auto found = detect(detector, still_red());
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0].label, "person");
        EXPECT_EQ(found[0].class_id, 0);
        EXPECT_FLOAT_EQ(found[0].score, sigmoid(3.0F));
        expect_box(found[0].bbox, {0.25F, 0.25F, 0.5F, 0.75F});
        EXPECT_GT(detector.last_inference_ms, 0.0F);
    }
}

TEST(RunDetector, SortsByScoreAndKeepsQueryOrderOnEqualScores) {
    Detector detector = load();
    const auto found = detect(detector, make_frame(640, 480, testing::read_bytes(fixture_dir() / "still_multi_640x480.rgb")));
    ASSERT_EQ(found.size(), 3U);
    // Red (query 0) and green (query 2) share a score; blue scores lower.
    EXPECT_EQ(found[0].label, "person");
    EXPECT_EQ(found[1].label, "dog");
    EXPECT_EQ(found[2].label, "car");
    // Compared exactly, because only a true tie shows that the stable sort keeps query 0 ahead of
    // query 2.
    EXPECT_EQ(found[0].score, found[1].score);
    EXPECT_FLOAT_EQ(found[2].score, sigmoid(2.0F));
    expect_box(found[0].bbox, {0.1F, 0.1F, 0.3F, 0.4F});
    expect_box(found[1].bbox, {0.5F, 0.6F, 0.7F, 0.9F});
    expect_box(found[2].bbox, {0.5F, 0.1F, 0.9F, 0.3F});
}

TEST(RunDetector, FollowsTheBoxThroughTheFixtureVideos) {
    Detector detector = load();
    for (const auto& [name, width, height] :
         {std::tuple{"moving_box_320x240.mkv", 320U, 240U}, std::tuple{"moving_box_960x540.mkv", 960U, 540U}}) {
        SCOPED_TRACE(name);
        const auto frames = testing::decode_video(fixture_dir() / name, width, height);
        ASSERT_EQ(frames.size(), 30U);
        for (const std::size_t n : {0U, 7U, 15U, 29U}) {
            SCOPED_TRACE(n);
            const auto found = detect(detector, frames[n]);
            ASSERT_EQ(found.size(), 1U);
            EXPECT_EQ(found[0].label, "person");
            // The box moves by a fortieth of the frame width per frame: at frame 15 it spans 0.375
            // to 0.575, and at frame 29 it spans 0.725 to 0.925, still inside the frame.
            const float x1 = static_cast<float>(n) / 40.0F;
            expect_box(found[0].bbox, {x1, 0.4F, x1 + 0.2F, 0.6F});
        }
    }
}

TEST(RunDetector, StretchesAWideFrameAndAnswersInFrameCoordinates) {
    Detector detector = load();
    // 1920 x 1080 with a blue box at [0.1, 0.5, 0.35, 0.95].
    const auto frame = make_frame(1920, 1080, {Rect{192, 540, 480, 486, testing::kBlue}});
    // The fractions follow from the pixels: 192 / 1920 = 0.1, (192 + 480) / 1920 = 0.35, 540 /
    // 1080 = 0.5 and (540 + 486) / 1080 = 0.95. The axes shrink by different factors, 3 and
    // 1.6875, which must not show in the result.
    const auto found = detect(detector, frame);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].label, "car");
    expect_box(found[0].bbox, {0.1F, 0.5F, 0.35F, 0.95F});
}

TEST(RunDetector, FrameOfTheInputSizeIsUsedPixelForPixel) {
    Detector detector = load(Model::Standard, 320);
    // The frame matches the input on both axes, so the rectangle's edges fall on whole input
    // pixels: x from 40 to 140 and y from 80 to 140, or 0.125, 0.25, 0.4375 and 0.4375 as
    // fractions.
    const auto frame = make_frame(320, 320, {Rect{40, 80, 100, 60, testing::kRed}});
    const auto found = detect(detector, frame);
    ASSERT_EQ(found.size(), 1U);
    // Unresampled, the model sees the exact pixel edges.
    EXPECT_FLOAT_EQ(found[0].bbox[0], 40.0F / 320.0F);
    EXPECT_FLOAT_EQ(found[0].bbox[1], 80.0F / 320.0F);
    EXPECT_FLOAT_EQ(found[0].bbox[2], 140.0F / 320.0F);
    EXPECT_FLOAT_EQ(found[0].bbox[3], 140.0F / 320.0F);
}

TEST(RunDetector, TiesGoToTheLowestIndexOrTheEarlierListEntry) {
    Detector detector = load();
    // Yellow: motorcycle (3) and bus (5) tie at 1.5, truck (7) has 1.0.
    const auto frame = make_frame(320, 240, {Rect{100, 60, 80, 80, testing::kYellow}});
    const auto plain = detect(detector, frame);
    ASSERT_EQ(plain.size(), 1U);
    EXPECT_EQ(plain[0].label, "motorcycle");
    EXPECT_EQ(plain[0].class_id, 3);

    // Both classes have the same logit and the search keeps the first it meets, so listing 5
    // before 3 turns the answer from motorcycle into bus.
    const std::vector<std::uint16_t> bus_first{5, 3};
    const auto listed = detect(detector, frame, 0.1F, bus_first);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].label, "bus");

    // The list limits the search itself and does not filter a finished result. Truck is therefore
    // found with its own score, although two other classes score higher on this query.
    const std::vector<std::uint16_t> truck_only{7};
    const auto truck = detect(detector, frame, 0.1F, truck_only);
    ASSERT_EQ(truck.size(), 1U);
    EXPECT_EQ(truck[0].label, "truck");
    EXPECT_FLOAT_EQ(truck[0].score, sigmoid(1.0F));
}

TEST(RunDetector, ClassListLimitsTheSearch) {
    Detector detector = load();
    const auto frame = make_frame(640, 480, testing::read_bytes(fixture_dir() / "still_multi_640x480.rgb"));

    // An empty list differs from no list at all: no index is tried, the score stays 0, and even
    // this tiny threshold drops every query.
    const std::vector<std::uint16_t> none;
    EXPECT_TRUE(detect(detector, frame, 0.000001F, none).empty());

    // Indices past the model's classes are skipped; the car stays.
    const std::vector<std::uint16_t> cars{500, 2, 65535};
    const auto found = detect(detector, frame, 0.5F, cars);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].label, "car");
}

TEST(RunDetector, NonFiniteBoxesAreDropped) {
    Detector detector = load();
    // Magenta's box has a NaN centre, cyan's an infinite width; the red one is sound.
    const auto frame = make_frame(640, 480,
                                  {Rect{20, 20, 100, 100, testing::kMagenta}, Rect{200, 20, 100, 100, testing::kCyan},
                                   Rect{400, 300, 100, 100, testing::kRed}});
    // A threshold of 0 rules out a low score as the reason why magenta and cyan are missing.
    const auto found = detect(detector, frame, 0.0F);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].label, "person");
}

TEST(RunDetector, ExtendedModelNeverReportsThePlaceholder) {
    Detector detector = load(Model::Extended);
    const auto red = detect(detector, still_red());
    ASSERT_EQ(red.size(), 1U);
    EXPECT_EQ(red[0].label, "Person");
    EXPECT_EQ(red[0].class_id, 1);

    // White: "None" wins with "Person" close behind; the runner-up is not tried.
    const auto white = make_frame(320, 240, {Rect{50, 50, 100, 100, testing::kWhite}});
    EXPECT_TRUE(detect(detector, white, 0.0F).empty());
    // Without the placeholder in the list, the runner-up is the best.
    const std::vector<std::uint16_t> person{1};
    const auto listed = detect(detector, white, 0.1F, person);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].label, "Person");
    // The score comes from the person's own logit of 2.9, not from that of the placeholder that
    // won before.
    EXPECT_FLOAT_EQ(listed[0].score, sigmoid(2.9F));
}

TEST(RunDetector, AccurateModelIsItsOwnFile) {
    Detector detector = load(Model::Accurate);
    const auto found = detect(detector, still_red());
    ASSERT_EQ(found.size(), 1U);
    // The standard model gives 3.0 for the same frame, so a logit of 4.0 shows that the other file
    // was loaded.
    EXPECT_FLOAT_EQ(found[0].score, sigmoid(4.0F));
}

// The scripted model answers a fixed table whatever the frame (tests/fixtures/README.md).
TEST(RunDetector, DecodesTheScriptedTable) {
    Detector detector = load(Model::Standard, 320, fixture_dir() / "scripted");
    const auto frame = make_frame(320, 240, std::vector<Rect>{});
    struct Expected {
        const char* label;
        std::uint16_t class_id;
        float logit;
        Box box;
    };
    // The rows stand in output order: falling score, then query order within a tie, so queries 1,
    // 4 and 10 follow each other at 1.0. Queries 2, 3, 8 and 9 have no row because they must yield
    // nothing. The 0.0025 side of query 4 lies just above the minimum of 0.002.
    const Expected expected[] = {
        {"truck", 7, 2.0F, {0.2F, 0.2F, 0.4F, 0.4F}},             // query 0
        {"bench", 13, 2.0F, {0.65F, 0.65F, 0.75F, 0.75F}},        // query 5: same score, after 0
        {"traffic light", 9, 1.0F, {0.85F, 0.0F, 1.0F, 0.15F}},   // query 1: clamped at the edges
        {"parking meter", 12, 1.0F, {0.49875F, 0.49875F, 0.50125F, 0.50125F}},  // query 4: 0.0025 square
        {"skis", 30, 1.0F, {0.3F, 0.5F, 0.5F, 0.7F}},             // query 10: NaN logit skipped
        {"person", 0, 0.5F, {0.2F, 0.2F, 0.8F, 0.8F}},            // query 7: all classes tie
        {"bird", 14, -1.0F, {0.3F, 0.3F, 0.7F, 0.7F}},            // query 6
    };
    const auto found = detect(detector, frame, 0.1F);
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].label, expected[i].label);
        EXPECT_EQ(found[i].class_id, expected[i].class_id);
        EXPECT_FLOAT_EQ(found[i].score, sigmoid(expected[i].logit));
        // The model's boxes do not depend on the frame, so resampling adds no error and the
        // tolerance can be far tighter than the default.
        expect_box(found[i].bbox, expected[i].box, 1e-6F);
    }

    // The threshold keeps a score equal to it and drops the bird below 0.3.
    const float bird = sigmoid(-1.0F);
    EXPECT_EQ(detect(detector, frame, bird).size(), 7U);
    // nextafter gives the smallest float above the bird's score of about 0.269. Together with the
    // line before, it pins the comparison down to a single float step.
    EXPECT_EQ(detect(detector, frame, std::nextafter(bird, 1.0F)).size(), 6U);
    EXPECT_EQ(detect(detector, frame, 0.3F).size(), 6U);
}

TEST(RunDetector, ShortFrameBufferIsRefusedAndTheDetectorStaysUsable) {
    Detector detector = load();
    const auto good = still_red();
    ASSERT_EQ(detect(detector, good).size(), 1U);
    const float last = detector.last_inference_ms;

    auto short_pixels = *good.pixels;
    // One byte short, at 921,599 of 921,600, is the smallest shortfall that must be refused.
    short_pixels.pop_back();
    const SourceFrame cases[] = {
        make_frame(640, 480, std::move(short_pixels)),
        make_frame(640, 480, std::vector<std::uint8_t>{}),
        [] {
            // A 1 x 1 frame needs 3 bytes, so a null buffer is refused here, whereas the 0 x 0
            // frame at the end of the test needs none and is accepted.
            SourceFrame f = make_frame(1, 1, std::vector<std::uint8_t>(3));
            f.pixels = nullptr;
            return f;
        }(),
        // width × height × 3 overflows 64 bits.
        make_frame(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                   std::vector<std::uint8_t>(16)),
    };
    for (const auto& frame : cases) {
        auto result = run_detector(detector, frame, 0.1F);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "frame buffer");
    }
    // The refused frames returned before the time was written, so it is still that of the first
    // good run.
    EXPECT_EQ(detector.last_inference_ms, last);
    EXPECT_EQ(detect(detector, good).size(), 1U);

    // A longer buffer is fine; an empty frame is black.
    auto longer = *good.pixels;
    longer.resize(longer.size() + 100, 0);
    EXPECT_EQ(detect(detector, make_frame(640, 480, std::move(longer))).size(), 1U);
    SourceFrame empty = make_frame(0, 0, std::vector<std::uint8_t>{});
    empty.pixels = nullptr;
    EXPECT_TRUE(detect(detector, empty).empty());
}

TEST(RunDetector, BrokenModelsFailTheCallNotTheProgram) {
    struct Case {
        const char* folder;
        const char* message_part;  // empty: the runtime's own error
    };
    // Each folder name tells how its model departs from the contract. short_boxes and boxes_dim3
    // share one message because only the number of values is compared: 4 queries need 16, and 12
    // are there.
    const Case cases[] = {
        {"missing_boxes", ""},
        {"missing_logits", ""},
        {"logits_rank2", "model output \"logits\" has 2 dimensions, expected 3"},
        {"short_boxes", "model output \"pred_boxes\" holds 12 values, fewer than 4 queries x 4"},
        {"boxes_dim3", "model output \"pred_boxes\" holds 12 values, fewer than 4 queries x 4"},
        {"empty_batch", "model output \"logits\" holds 0 values, fewer than 4 queries x 80 classes"},
        {"double_outputs", "model output \"logits\" is not 32-bit float"},
        {"double_input", ""},
        {"wrong_input_name", ""},
        {"run_error", ""},
    };
    const auto frame = still_red();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto detector = create_detector(fixture_dir() / "broken" / c.folder, Model::Standard, Processor::Cpu, 320, 1);
        // These files load as ONNX models, and a failing warm-up does not stop creation, so the
        // defect shows only in the runs below.
        ASSERT_TRUE(detector) << detector.error().text();
        // The second attempt shows that a failure leaves the detector able to run again and to
        // report the same kind of error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto result = run_detector(*detector, frame, 0.1F);
            ASSERT_FALSE(result);
            if (*c.message_part != '\0') {
                EXPECT_EQ(result.error().text(), c.message_part);
            } else {
                // The runtime's wording is not fixed by this code, so it is enough that some text
                // arrives.
                EXPECT_FALSE(result.error().text().empty());
            }
        }
    }
}

TEST(DecodeDetections, NoClassesOrNoListedClassGivesTheFirstNameAtScoreZero) {
    const std::vector<float> boxes{0.5F, 0.5F, 0.2F, 0.2F};
    const std::vector<std::string_view> names{"person", "car"};
    // The best stays index 0 at the lowest float, whose score is 0: only a threshold of 0 keeps it.
    const auto zero = decode_detections({}, boxes, 1, 0, names, 0.0F, std::nullopt);
    ASSERT_EQ(zero.size(), 1U);
    EXPECT_EQ(zero[0].label, "person");
    EXPECT_EQ(zero[0].score, 0.0F);
    EXPECT_TRUE(decode_detections({}, boxes, 1, 0, names, 1e-30F, std::nullopt).empty());
}

TEST(DecodeDetections, CountsBeyondTheDataAreNotRead) {
    const std::vector<std::string_view> names{"person", "car"};
    const std::vector<float> logits{0.0F, 5.0F, /**/ 5.0F, 0.0F};
    const std::vector<float> boxes{0.5F, 0.5F, 0.2F, 0.2F};
    // Two queries of logits but one box, and a claim of three queries: only query 0 is decoded.
    const auto found = decode_detections(logits, boxes, 3, 2, names, 0.5F, std::nullopt);
    // The claim of 3 falls to 4 / 2 = 2 by the logits and to 4 / 4 = 1 by the boxes. Query 1,
    // whose best class is person, is therefore not reported.
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].label, "car");
}

TEST(DecodeDetections, UnnamedIndicesAndEmptyNamesAreSkipped) {
    // Each row has three logits but there are only two names, as when a model has more classes
    // than its list. Without the check against the list's length, index 2 would be read past its
    // end.
    const std::vector<float> logits{0.0F, 1.0F, 5.0F, /**/ 3.0F, 0.0F, 0.0F};
    const std::vector<float> boxes{0.5F, 0.5F, 0.2F, 0.2F, 0.5F, 0.5F, 0.2F, 0.2F};
    const std::vector<std::string_view> names{"", "car"};
    // Query 0's best is index 2, past the names; query 1's best has an empty name.
    EXPECT_TRUE(decode_detections(logits, boxes, 2, 3, names, 0.0F, std::nullopt).empty());
}

}  // namespace
}  // namespace vistrel
