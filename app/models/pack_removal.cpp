/*
 * Walks the model manifest and deletes, from the folder that models_dir yields, the files whose
 * entry carries the given pack.
 */
#include "app/models/pack_removal.hpp"

#include "packs/model_pack.hpp"

#include <system_error>

namespace vistrel::app {

std::expected<void, std::string> remove_pack_files(
    Pack pack, const std::function<std::expected<std::filesystem::path, std::string>()>& models_dir) {
    if (pack == Pack::Standard) return std::unexpected("the standard pack cannot be removed");
    const auto folder = models_dir();
    if (!folder) return std::unexpected(folder.error());
    for (const ManifestEntry& entry : model_manifest()) {
        if (entry.pack != pack) continue;
        // The error_code overload keeps remove from throwing, so one file that fails does not end
        // the loop.
        std::error_code ignored;
        std::filesystem::remove(*folder / entry.file_name, ignored);
    }
    return {};
}

}  // namespace vistrel::app
