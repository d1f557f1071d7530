#pragma once

// Removing an optional pack's files from the models folder.

#include "detect/model.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vistrel::app {

// Fails with "the standard pack cannot be removed" before anything else (the models folder is not
// even resolved), else with the error of `models_dir`. Deletes each file of the pack; a file that
// cannot be deleted is passed over. Partial ".part" files stay for a later resume.
[[nodiscard]] std::expected<void, std::string> remove_pack_files(
    Pack pack, const std::function<std::expected<std::filesystem::path, std::string>()>& models_dir);

}  // namespace vistrel::app
