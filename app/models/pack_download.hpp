#pragma once

// Fetching one model pack into the models folder, file by file, with resume, progress and cancel.
//
//   auto files = pack_files(Pack::Sort);
//   auto outcome = run_pack_download(files, model_base_url(), folder, cancel,
//                                    [&](std::uint64_t received, std::uint64_t total) { ... });
//
// Each file is fetched from "{base}/{remote folder}/{file}" into "{stem}.part" beside its target and
// renamed into place only once its length (and its SHA-256, when the row names one) matched, so a
// pack never looks installed with a half-written file. A partial file survives failures and cancels
// and is resumed with a Range request. Nothing downloaded is ever made executable.
//
// Runs on the calling thread (the download thread); blocks until the pack is complete, fails or is
// cancelled. The cancel flag may be set from any thread and is seen within a fraction of a second,
// also while the server sends nothing.

#include "detect/model.hpp"
#include "platform/env.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::app {

// One file to fetch.
struct PackFile {
    std::string remote_folder;
    std::string file_name;
    std::uint64_t size = 0;
    // Lower-case hex SHA-256 of the whole file, checked before the rename when given.
    std::optional<std::string> sha256;
};

// The pack's rows of the model manifest, in download order.
[[nodiscard]] std::vector<PackFile> pack_files(Pack pack);

// The model host: VISTREL_MODEL_BASE when it is https, or http to a loopback address (127.0.0.0/8,
// [::1], localhost); anything else is logged and the build's address is used.
[[nodiscard]] std::string model_base_url(const platform::EnvLookup& env = platform::process_env());

// The partial file of a target: its extension replaced by "part" (detector_coco_s.part).
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& target);

// Progress of the whole pack: bytes obtained so far (present files and resumed parts included) and
// the pack total.
using DownloadProgressFn = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct DownloadLimits {
    // Giving up on a connection that cannot be made.
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer below one byte a second for this long is ended as interrupted.
    std::chrono::seconds low_speed_time{60};
    // At most one progress report per file in this interval.
    std::chrono::milliseconds progress_interval{200};
};

// Fetches every file of `files` that is not yet in `folder`, creating the folder (0700) and its
// missing parents first. Reports progress at
// most every progress_interval per file and once more with received = total at the end. Fails with
// the display text of the first failure: "download failed: …", "download cancelled",
// "download interrupted: …", "{file} arrived with the wrong size ({n} of {size} bytes); please try
// again", "{file} arrived damaged (its checksum does not match); please try again", or the system's
// text of a file error. Files completed before a failure stay in place.
[[nodiscard]] std::expected<void, std::string> run_pack_download(const std::vector<PackFile>& files,
                                                                 std::string_view base,
                                                                 const std::filesystem::path& folder,
                                                                 const std::atomic<bool>& cancel,
                                                                 const DownloadProgressFn& on_progress,
                                                                 const DownloadLimits& limits = {});

}  // namespace vistrel::app
