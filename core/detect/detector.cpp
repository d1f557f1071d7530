/*
 * Turns an RGB frame into scored, labelled boxes with an ONNX model. create_detector looks the
 * model up in the catalogue, obtains a session, sizes the input buffer and runs a warm-up.
 * run_detector then resizes each frame into that buffer, runs the session, checks the outputs and
 * passes the raw values to decode_detections. The class list bound at creation supplies the
 * labels, and class_filter produces indices that fit the optional allowed list.
 */
#include "detect/detector.hpp"

#include "detect/class_lists.hpp"
#include "platform/ascii.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace vistrel {

namespace {

constexpr std::uint32_t kDefaultSize = 640;
// Both limits must stay multiples of kSizeStep, because rounding down follows clamping: a minimum
// of 330 would still let 320 through.
constexpr std::uint32_t kMinSize = 320;
constexpr std::uint32_t kMaxSize = 1024;
constexpr std::uint32_t kSizeStep = 32;
constexpr std::uint32_t kWarmUpSide = 64;
constexpr float kWarmUpMinScore = 0.99F;
// Boxes narrower or lower than this (after clamping to the frame) are not objects.
constexpr float kMinBoxSide = 0.002F;

constexpr const char* kInputName = "pixel_values";
// The order matters: run_detector reads outputs[0] as the logits and outputs[1] as the boxes.
constexpr std::array<const char*, 2> kOutputNames{"logits", "pred_boxes"};

}  // namespace

std::string_view detector_file_name(Model model) {
    const DetectorModelInfo* info = find_model_info(model);
    return info != nullptr ? info->file_name : std::string_view{};
}

std::span<const std::string_view> model_classes(Model model) {
    const DetectorModelInfo* info = find_model_info(model);
    if (info == nullptr) return {};
    switch (info->classes) {
        case ClassList::Coco: return coco_classes();
        case ClassList::Objects365: return objects365_classes();
    }
    return {};
}

std::uint32_t detector_input_size(std::uint32_t requested) {
    if (requested == 0) return kDefaultSize;
    // Integer division drops the remainder: 700 / 32 is 21, and 21 * 32 gives 672.
    return std::clamp(requested, kMinSize, kMaxSize) / kSizeStep * kSizeStep;
}

InferenceResult<Detector> create_detector(const std::filesystem::path& models_dir, Model model, Processor processor,
                                          std::uint32_t size, std::uint32_t threads, SessionCache* sessions) {
    // Checked first because an unknown model has an empty file name, which names no file to load.
    if (find_model_info(model) == nullptr) {
        return std::unexpected(InferenceError{"unknown model " + std::to_string(static_cast<unsigned>(model)), {}});
    }
    auto session = load_model_session(models_dir, detector_file_name(model), processor, std::max(threads, 1U), sessions);
    if (!session) return std::unexpected(std::move(session.error()));

    Detector detector;
    detector.session = std::move(*session);
    detector.size = detector_input_size(size);
    detector.input.assign(std::size_t{3} * detector.size * detector.size, 0.0F);
    detector.class_names = model_classes(model);
    detector.model = model;

    // The runtime's first inference is slow; take it here instead of on the first analysed frame.
    SourceFrame black;
    black.captured_at = std::chrono::steady_clock::now();
    black.width = kWarmUpSide;
    black.height = kWarmUpSide;
    // The warm-up needs its full 64 * 64 * 3 = 12,288 bytes. A shorter buffer would be refused,
    // and as the result is discarded, the only trace would be a last_inference_ms of 0.
    black.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{kWarmUpSide} * kWarmUpSide * 3, 0);
    (void)run_detector(detector, black, kWarmUpMinScore);
    return detector;
}

std::vector<Detection> decode_detections(std::span<const float> logits, std::span<const float> boxes,
                                         std::size_t queries, std::size_t classes,
                                         std::span<const std::string_view> names, float min_score,
                                         std::optional<std::span<const std::uint16_t>> allowed) {
    // Never read past the data, whatever the counts claim.
    if (classes > 0) queries = std::min(queries, logits.size() / classes);
    // After both caps, the row and box pointers stay inside their spans. With 80 classes, 16,000
    // logits and 400 box values, a claim of 300 queries falls to 200 and then to 100.
    queries = std::min(queries, boxes.size() / 4);
    std::vector<Detection> detections;
    for (std::size_t q = 0; q < queries; ++q) {
        const float* row = logits.data() + q * classes;
        std::size_t best = 0;
        // If nothing beats this start value, as with an empty allowed list or a row of NaNs, best
        // stays 0. The exponential below then overflows to infinity and the score is exactly 0.
        float best_logit = std::numeric_limits<float>::lowest();
        // Strictly larger only, so ties go to the lowest index (or the earlier list entry), and a NaN
        // logit never wins.
        if (allowed) {
            for (const std::uint16_t index : *allowed) {
                if (index < classes && row[index] > best_logit) {
                    best = index;
                    best_logit = row[index];
                }
            }
        } else {
            for (std::size_t c = 0; c < classes; ++c) {
                if (row[c] > best_logit) {
                    best = c;
                    best_logit = row[c];
                }
            }
        }
        // The sigmoid rises with the logit, so comparing raw logits already found the best class
        // and one exponential per query is enough.
        const float score = 1.0F / (1.0F + std::exp(-best_logit));
        if (min_score > score || !std::isfinite(score)) continue;
        if (best >= names.size()) continue;
        const std::string_view name = names[best];
        // The whole query is dropped, without trying its second-best class.
        if (name.empty() || name == kNoneClass) continue;

        const float* box = boxes.data() + q * 4;
        const float cx = box[0];
        const float cy = box[1];
        const float w = box[2];
        const float h = box[3];
        // A box the model could not compute never reaches the tracker or the store.
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h)) continue;
        // Centre and size become corners: cx 0.5 with w 0.2 gives 0.4 and 0.6. A box wholly
        // outside the frame collapses to zero width or height here, and the side check below drops
        // it.
        const float x1 = std::clamp(cx - w / 2.0F, 0.0F, 1.0F);
        const float y1 = std::clamp(cy - h / 2.0F, 0.0F, 1.0F);
        const float x2 = std::clamp(cx + w / 2.0F, 0.0F, 1.0F);
        const float y2 = std::clamp(cy + h / 2.0F, 0.0F, 1.0F);
        if (x2 - x1 < kMinBoxSide || y2 - y1 < kMinBoxSide) continue;

        detections.push_back(Detection{std::string(name), Box{x1, y1, x2, y2}, score, static_cast<std::uint16_t>(best)});
    }
    // The scores are finite by now; a NaN would break the ordering that the sort requires.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    return detections;
}

InferenceResult<std::vector<Detection>> run_detector(Detector& detector, const SourceFrame& frame, float min_score,
                                                     std::optional<std::span<const std::uint16_t>> allowed) {
    const auto start = std::chrono::steady_clock::now();

    // Must precede the dereference of rgb24_bytes below, which relies on sizes with an overflowing
    // byte count having been refused.
    if (!holds_rgb24(frame)) return std::unexpected(InferenceError{"frame buffer", {}});
    const std::span<const std::uint8_t> pixels(frame.pixels && !frame.pixels->empty() ? frame.pixels->data() : nullptr,
                                               *rgb24_bytes(frame.width, frame.height));

    const std::uint32_t side = detector.size;
    // Width and height are scaled separately to the square, without padding, so fractions of the
    // input are also fractions of the frame and the boxes need no mapping back.
    detector.resizer.to_planar(pixels, frame.width, frame.height, side, side, unit_tables(), detector.input);

    try {
        auto outputs = run_planar_image(detector.session, detector.input, side, kInputName, kOutputNames);
        if (outputs.size() != kOutputNames.size()) return std::unexpected(output_error("model outputs are missing"));

        // Three dimensions are required because dims[1] and dims[2] are read below.
        auto logits = float_output(outputs[0], kOutputNames[0], 3);
        if (!logits) return std::unexpected(std::move(logits.error()));
        auto boxes = float_output(outputs[1], kOutputNames[1], 0);
        if (!boxes) return std::unexpected(std::move(boxes.error()));
        const auto queries = static_cast<std::size_t>(logits->dims[1]);
        const auto classes = static_cast<std::size_t>(logits->dims[2]);
        // An overflowing product comes back empty and is refused, so the first() calls below never
        // ask for more values than there are.
        const auto logit_count = checked_product(queries, classes);
        if (!logit_count || logits->data.size() < *logit_count) {
            return std::unexpected(output_error(fmt::format(
                "model output \"logits\" holds {} values, fewer than {} queries x {} classes", logits->data.size(),
                queries, classes)));
        }
        const auto box_count = checked_product(queries, 4);
        if (!box_count || boxes->data.size() < *box_count) {
            return std::unexpected(output_error(fmt::format(
                "model output \"pred_boxes\" holds {} values, fewer than {} queries x 4", boxes->data.size(), queries)));
        }

        auto detections =
            decode_detections(logits->data.first(*logit_count), boxes->data.first(*box_count),
                              queries, classes, detector.class_names, min_score, allowed);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        // Written only after decoding succeeded, so a failed run leaves the previous time in
        // place.
        detector.last_inference_ms = static_cast<float>(elapsed.count());
        return detections;
    } catch (const std::exception& e) {
        return std::unexpected(runtime_failure(e.what()));
    }
}

std::vector<std::string> class_names(Model model) {
    std::vector<std::string> names;
    for (const std::string_view name : model_classes(model)) {
        names.push_back(platform::ascii_lower(name));
    }
    return names;
}

std::vector<std::uint16_t> class_filter(Model model, std::span<const std::string> classes) {
    std::vector<std::uint16_t> indices;
    const auto names = model_classes(model);
    // With the model's list in the outer loop, each index is added at most once and in ascending
    // order: "car", "Car" and "cAr" together give just 2.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == kNoneClass) continue;
        const bool wanted = std::any_of(classes.begin(), classes.end(),
                                        [&](const std::string& c) { return platform::ascii_iequals(c, names[i]); });
        if (wanted) indices.push_back(static_cast<std::uint16_t>(i));
    }
    return indices;
}

}  // namespace vistrel
