#include "packs/model_pack.hpp"

#include <array>
#include <system_error>

namespace vistrel {

namespace {

constexpr std::array<ManifestEntry, 4> MANIFEST{{
    {"vistrel", "detector_coco_s.onnx", 41536160, Pack::Standard},
    {"vistrel", "detector_obj365_m.onnx", 79213509, Pack::Extended},
    {"vistrel", "detector_coco_l.onnx", 125350078, Pack::Accurate},
    {"vistrel", "dinov2_small.onnx", 88532934, Pack::Sort},
}};

}  // namespace

std::span<const ManifestEntry> model_manifest() { return MANIFEST; }

bool pack_files_present(const std::filesystem::path& folder, Pack pack) {
    for (const ManifestEntry& entry : MANIFEST) {
        if (entry.pack != pack) continue;
        std::error_code ec;
        const auto status = std::filesystem::status(folder / entry.file_name, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
    }
    return true;
}

}  // namespace vistrel
