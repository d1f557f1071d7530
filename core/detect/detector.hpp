#pragma once

// The object detector: one RGB frame in, a list of detections out (class, score, normalised box).
//
// It runs a set-prediction ONNX model (a fixed number of queries, each with one logit per class and
// one box; no overlap suppression) from the models folder. The pipeline makes one detector per running
// source and uses it from its own thread only, the sources of one model sharing its session; the
// agent server keeps one per model.
//
// Model contract: input "pixel_values" [1, 3, S, S] float32 holding R/255, G/255, B/255 planar;
// outputs "logits" [1, Q, C] and "pred_boxes" [1, Q, 4] (centre x, centre y, width, height as
// fractions of the input) as float32.

#include "detect/detection.hpp"
#include "detect/inference_session.hpp"
#include "detect/model.hpp"
#include "detect/triangle_resize.hpp"
#include "image/source_frame.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

// The model file of each detector model, directly in the models folder (the catalogue's); empty for
// a value that is not a Model.
[[nodiscard]] std::string_view detector_file_name(Model model);

// The model's built-in class list in its own spelling (extended: 366 entries from "None"). Empty for
// a value that is not a Model: no detection is ever named from a list that is not the model's.
[[nodiscard]] std::span<const std::string_view> model_classes(Model model);

// A loaded detector. Owned by its user and used by one thread at a time: run_detector rewrites the
// input buffer and the last inference time. Its session may be shared with other detectors.
struct Detector {
    InferenceSession session;
    // 3 × S × S, allocated once, overwritten by every run.
    std::vector<float> input;
    std::span<const std::string_view> class_names;
    // S, the square input size.
    std::uint32_t size = 0;
    // Duration of the latest successful run_detector in milliseconds (copy, resize, inference and
    // decoding); after creation the warm-up's, or 0 when the warm-up failed.
    float last_inference_ms = 0.0F;
    Model model = Model::Standard;

    // Filter weights and scratch kept between frames.
    TriangleResizer resizer;
};

// S for a requested size: 640 for 0, otherwise clamped to 320..1024 and rounded down to a multiple of
// 32.
[[nodiscard]] std::uint32_t detector_input_size(std::uint32_t requested);

// Loads the model's file from `models_dir` ("model not installed: {path}" / "loading {path}" with the
// runtime's error as cause), allocates the input and runs one warm-up on a black 64 × 64 frame whose
// outcome is ignored. `threads` 0 counts as 1. With a cache, a session of the same file that another
// detector holds is shared rather than loaded again.
[[nodiscard]] InferenceResult<Detector> create_detector(const std::filesystem::path& models_dir, Model model,
                                                        Processor processor, std::uint32_t size,
                                                        std::uint32_t threads, SessionCache* sessions = nullptr);

// Detects objects in the frame: detections whose score reaches `min_score`, of the `allowed` class
// indices only when a list is given (in list order for ties), best score first (a stable sort).
// Fails with "frame buffer" when the pixel buffer is shorter than width × height × 3 bytes, with the
// runtime's error when inference fails, and with a description when the model's outputs break the
// contract above; the detector stays usable after any failure.
[[nodiscard]] InferenceResult<std::vector<Detection>> run_detector(
    Detector& detector, const SourceFrame& frame, float min_score,
    std::optional<std::span<const std::uint16_t>> allowed = std::nullopt);

// The decoding step of run_detector, on raw output data: `logits` holds queries × classes values,
// `boxes` queries × 4 (queries past the end of either are not read). Queries whose best class is not named, is named "None", scores below
// `min_score`, has a box with a non-finite value, or ends up narrower or lower than 0.002 after
// clamping to the frame are dropped.
[[nodiscard]] std::vector<Detection> decode_detections(std::span<const float> logits, std::span<const float> boxes,
                                                       std::size_t queries, std::size_t classes,
                                                       std::span<const std::string_view> names, float min_score,
                                                       std::optional<std::span<const std::uint16_t>> allowed);

// The model's class list, every name lower-cased with ASCII rules (the list_labels command).
[[nodiscard]] std::vector<std::string> class_names(Model model);

// The class indices named by `classes` (ASCII case ignored, otherwise exact), in index order without
// duplicates; the placeholder "None" is never selected. The pipeline calls it only for a non-empty
// list.
[[nodiscard]] std::vector<std::uint16_t> class_filter(Model model, std::span<const std::string> classes);

}  // namespace vistrel
