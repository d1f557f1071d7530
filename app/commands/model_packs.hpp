#pragma once

// Where the model packs live and which are installed, as the start function and app_info see them.

#include "app/state/app_env.hpp"
#include "source/source_config.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vistrel::app {

// VISTREL_MODELS_DIR exactly as set (not created, not checked), else the data folder's "models".
[[nodiscard]] std::expected<std::filesystem::path, std::string> models_dir(const AppEnv& env);

// Every file of the pack is a regular file in the models folder; false when there is no folder.
[[nodiscard]] bool pack_installed(const AppEnv& env, Pack pack);

// One entry per given pack, in the given order: installed now, and the pack's size in decimal
// megabytes rounded down.
[[nodiscard]] std::vector<PackEntry> list_packs(const AppEnv& env, std::span<const Pack> packs);

inline constexpr std::array<Pack, 4> kAllPacks{Pack::Standard, Pack::Extended, Pack::Accurate, Pack::Sort};

}  // namespace vistrel::app
