#pragma once

// The unit enumerations that travel with a source's settings, and the one catalogue of detector
// models: every name, file, pack, size and class list of a model is read from kDetectorModels
// (the packs' manifest, the detector, the source records' reader, the agent server). Header only, so
// the records read it without the detector. The JSON readers and writers of the enumerations live
// with the source records (source/source_config.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vistrel {

// Which detector model a source runs.
enum class Model : std::uint8_t { Standard, Extended, Accurate };

// Where inference runs.
enum class Processor : std::uint8_t { Auto, Gpu, Cpu };

// A downloadable model pack.
enum class Pack : std::uint8_t { Standard, Extended, Accurate, Sort };

// The class list a detector model was trained on (detect/class_lists.hpp holds the names).
enum class ClassList : std::uint8_t { Coco, Objects365 };

struct DetectorModelInfo {
    Model model;
    // The model's name in JSON and in tool arguments.
    std::string_view name;
    // The model file, directly in the models folder.
    std::string_view file_name;
    // The file's size in bytes as the model host serves it.
    std::uint64_t file_size;
    // The pack that brings the file.
    Pack pack;
    ClassList classes;
    // Entries of the class list, placeholder included.
    std::size_t class_count;
};

// One row per Model, in the enumeration's order.
//
// The extended list has 366 entries starting with the placeholder "None" (never a detection, never
// selectable): the model's class index 0 is that placeholder, so the 365 named Objects365 classes
// sit at 1..365 and the index the model answers is the list position.
inline constexpr std::array<DetectorModelInfo, 3> kDetectorModels{{
    {Model::Standard, "standard", "detector_coco_s.onnx", 41536160, Pack::Standard, ClassList::Coco, 80},
    {Model::Extended, "extended", "detector_obj365_m.onnx", 79213509, Pack::Extended, ClassList::Objects365, 366},
    {Model::Accurate, "accurate", "detector_coco_l.onnx", 125350078, Pack::Accurate, ClassList::Coco, 80},
}};

namespace detail {
// The catalogue row of each model. No default: a new Model fails to compile here until it has a row.
constexpr std::size_t model_row(Model m) {
    switch (m) {
        case Model::Standard: return 0;
        case Model::Extended: return 1;
        case Model::Accurate: return 2;
    }
    return kDetectorModels.size();
}
constexpr bool catalogue_in_order() {
    for (std::size_t i = 0; i < kDetectorModels.size(); ++i) {
        if (model_row(kDetectorModels[i].model) != i) return false;
    }
    return true;
}
static_assert(catalogue_in_order(), "kDetectorModels needs one row per Model, in the enumeration's order");
}  // namespace detail

// The model's row; none for a value that is not a Model (a cast from stored bytes).
[[nodiscard]] constexpr const DetectorModelInfo* find_model_info(Model m) {
    const std::size_t row = detail::model_row(m);
    return row < kDetectorModels.size() ? &kDetectorModels[row] : nullptr;
}

[[nodiscard]] constexpr std::optional<Model> model_from_name(std::string_view name) {
    for (const DetectorModelInfo& info : kDetectorModels) {
        if (info.name == name) return info.model;
    }
    return std::nullopt;
}

// "standard", "extended", "accurate"; empty for a value that is not a Model.
[[nodiscard]] constexpr std::string_view model_name(Model m) {
    const DetectorModelInfo* info = find_model_info(m);
    return info != nullptr ? info->name : std::string_view{};
}

// "auto", "gpu", "cpu".
[[nodiscard]] constexpr std::string_view processor_name(Processor p) {
    switch (p) {
        case Processor::Auto: return "auto";
        case Processor::Gpu: return "gpu";
        case Processor::Cpu: return "cpu";
    }
    return {};
}

// "standard", "extended", "accurate", "sort".
[[nodiscard]] constexpr std::string_view pack_name(Pack p) {
    switch (p) {
        case Pack::Standard: return "standard";
        case Pack::Extended: return "extended";
        case Pack::Accurate: return "accurate";
        case Pack::Sort: return "sort";
    }
    return {};
}

}  // namespace vistrel
