/*
 * Resolves the models folder afresh on each call and judges a pack by the files found there, so an
 * install or removal shows at the next question.
 */
#include "app/commands/model_packs.hpp"

#include "app/state/program_folders.hpp"
#include "packs/model_pack.hpp"

namespace vistrel::app {

std::expected<std::filesystem::path, std::string> models_dir(const AppEnv& env) {
    if (auto configured = env.env("VISTREL_MODELS_DIR")) return std::filesystem::path(*configured);
    auto data = data_dir(env);
    if (!data) return std::unexpected(data.error());
    return *data / "models";
}

bool pack_installed(const AppEnv& env, Pack pack) {
    auto folder = models_dir(env);
    // A folder that cannot be resolved counts as not installed.
    return folder && pack_files_present(*folder, pack);
}

std::vector<PackEntry> list_packs(const AppEnv& env, std::span<const Pack> packs) {
    std::vector<PackEntry> entries;
    entries.reserve(packs.size());
    for (Pack pack : packs) {
        std::uint64_t bytes = 0;
        for (const ManifestEntry& row : model_manifest()) {
            if (row.pack == pack) bytes += row.size;
        }
        // Whole-number division: the sort pack's 88532934 bytes give 88.
        entries.push_back(PackEntry{pack, pack_installed(env, pack), bytes / 1'000'000});
    }
    return entries;
}

}  // namespace vistrel::app
