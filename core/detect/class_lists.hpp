#pragma once

// The built-in class lists of the detector models, indexed by the model's class index.

#include <span>
#include <string_view>

namespace vistrel {

// The 80 COCO names, lower case ("person" at 0, "toothbrush" at 79).
[[nodiscard]] std::span<const std::string_view> coco_classes();

// 366 entries: the placeholder "None" at 0 (never a detection, never selectable), then the 365
// Objects365 names in the dataset's own spelling ("Person" at 1, "Handbag/Satchel" at 14).
[[nodiscard]] std::span<const std::string_view> objects365_classes();

// The placeholder's exact spelling.
inline constexpr std::string_view kNoneClass = "None";

}  // namespace vistrel
