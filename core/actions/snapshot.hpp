#pragma once

// The annotated snapshot of an event: where it is written and how its boxes are drawn.

#include "actions/action_runner.hpp"
#include "geometry/geometry.hpp"
#include "image/frame_image.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vistrel {

using Rgb = std::array<std::uint8_t, 3>;

inline constexpr Rgb kTrackColour{80, 200, 120};
inline constexpr Rgb kEventColour{255, 64, 32};

// Appends one character per input character: ASCII letters, digits and "-" stay, every other
// character (each non-ASCII character counts once, however many bytes it has) becomes "_".
void file_name_part(std::string_view text, std::string& out);

// Draws the outline of a normalised box, `thickness` pixels wide inside its edges. Edges are
// rounded half away from zero in 32-bit floats and clipped to the image; a box that is empty after
// that, or a thickness of 0, draws nothing.
void draw_box(RgbImage& image, const Box& box, Rgb colour, std::uint32_t thickness);

// storage/"snapshots"/{date}/{clock}_{rule}_{label}_{id}.jpg: date = the first 10 bytes of the time
// (else "undated"), clock = its hours, minutes and seconds without ":" (else "000000"); rule and label
// through file_name_part, cut to 40 bytes, "x" when empty.
[[nodiscard]] std::filesystem::path snapshot_path(const std::filesystem::path& storage_dir, const EventInfo& event);

// The event's frame with its tracks and box drawn on it (see action_runner.hpp for the colours).
[[nodiscard]] std::expected<RgbImage, std::string> annotate_frame(const EventInfo& event);

// Saves the annotated JPEG (quality 85) at snapshot_path, replacing a file already there. Fails with
// "no frame" when the event has none, else with the failing step's own text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_snapshot(const std::filesystem::path& storage_dir,
                                                                              const EventInfo& event);

// Writes the bytes to a temporary file beside `path` and renames it over `path`, so a reader never
// sees half a file and two writers of the same bytes do not disturb each other.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vistrel
