#pragma once

// The model packs' files and whether a pack is present in a models folder. Both programs use the same
// check: the desktop program for its pack list and before starting a source, the agent server for
// its own models folder.

#include "detect/model.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace vistrel {

// One file of a model pack: where it lies on the model host (folder/file), its size, its pack. On disk
// every file lies directly in the models folder under its file name.
struct ManifestEntry {
    std::string_view remote_folder;
    std::string_view file_name;
    std::uint64_t size = 0;
    Pack pack = Pack::Standard;
};

// Every pack file, in download order. On Linux the packs hold the ONNX models only: the video tool
// is the system's ffmpeg, never downloaded.
[[nodiscard]] std::span<const ManifestEntry> model_manifest();

// True when every file of the pack lies in the folder (links followed; a folder of that name does not
// count; sizes are not compared). Never fails: a file that cannot be looked at counts as absent.
[[nodiscard]] bool pack_files_present(const std::filesystem::path& folder, Pack pack);

}  // namespace vistrel
