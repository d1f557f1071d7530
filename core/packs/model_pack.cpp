/*
 * Builds the table of pack files at compile time and checks a folder against its rows.
 */
#include "packs/model_pack.hpp"

#include "embed/embedder.hpp"

#include <array>
#include <system_error>

namespace vistrel {

namespace {

// A model without info would be a null dereference, which stops kManifest from compiling.
constexpr ManifestEntry detector_entry(Model model) {
    const DetectorModelInfo& info = *find_model_info(model);
    return {"vistrel", info.file_name, info.file_size, info.pack};
}

constexpr std::array<ManifestEntry, 4> kManifest{{
    detector_entry(Model::Standard),
    detector_entry(Model::Extended),
    detector_entry(Model::Accurate),
    {"vistrel", kEmbedderFileName, kEmbedderFileSize, Pack::Sort},
}};

}  // namespace

std::span<const ManifestEntry> model_manifest() { return kManifest; }

bool pack_files_present(const std::filesystem::path& folder, Pack pack) {
    for (const ManifestEntry& entry : kManifest) {
        if (entry.pack != pack) continue;
        // With an error code, a failed lookup is reported here instead of thrown.
        std::error_code ec;
        const auto status = std::filesystem::status(folder / entry.file_name, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
    }
    // Also reached when no row names the pack.
    return true;
}

}  // namespace vistrel
