#pragma once

// Whether an MP4 file the video tool wrote is whole. The tool can exit 0 after failing to write the
// file's index (a full disk: "Error writing trailer"), leaving media data without the "moov" box that
// players need; such a file must not be reported as a clip.

#include <expected>
#include <filesystem>
#include <string>

namespace vistrel {

// Walks the file's top-level boxes from the start: each header (32-bit size and type, a 64-bit size
// when the 32-bit one is 1, "to the end of the file" when it is 0) must fit in the file and the chain
// must end exactly at the file's end, and one box must be "moov". Errors: "cannot read the clip: {cause}",
// "the clip file is cut short", "the clip file has no moov box".
[[nodiscard]] std::expected<void, std::string> check_mp4_complete(const std::filesystem::path& file);

}  // namespace vistrel
