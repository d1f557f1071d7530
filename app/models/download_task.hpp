#pragma once

// The one pack download of the program: the slot in AppState, the thread that runs it and the
// front-end events it reports through.
//
//   start_pack_download(state, Pack::Sort, job)   → "a download is already in progress", or started
//   cancel_pack_download(state)                   → asks the running download to stop (if any)
//
// Events, emitted from the download thread:
//   "model:progress"  {"pack":"sort","received":N,"total":T}
//   "model:done"      {"pack":"sort"}
//   "model:error"     {"pack":"sort","message":"download cancelled"}
// The slot is emptied on every way out of the thread — before "model:done" or "model:error", so the
// page may start the next download from either event.
//
// The download threads are kept in `state` and joined by stop_pack_download, by the next download
// or, at the latest, when `state` goes.

#include "app/models/pack_download.hpp"
#include "app/state/app_state.hpp"
#include "app/state/pipeline_sink.hpp"
#include "detect/model.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistrel::app {

struct DownloadJob {
    // The pack's files (pack_files(pack)).
    std::vector<PackFile> files;
    std::shared_ptr<EventEmitter> events;
    // The models folder, resolved on the download thread; an error becomes "model:error".
    std::function<std::expected<std::filesystem::path, std::string>()> models_dir;
    // The model host (model_base_url()).
    std::string base;
    DownloadLimits limits{};
};

// Claims the slot and starts the download thread. Fails with "a download is already in progress"
// while any download runs, or with the system's text when no thread can be started (the slot is then
// empty again).
[[nodiscard]] std::expected<void, std::string> start_pack_download(AppState& state, Pack pack, DownloadJob job);

// Sets the running download's cancel flag; nothing when none runs.
void cancel_pack_download(AppState& state);

// At exit: cancels the running download and joins every download thread, so none touches `state`
// or sends an event afterwards. The partial file stays for the next run.
void stop_pack_download(AppState& state);

// The payload texts of the three events.
[[nodiscard]] std::string progress_payload(Pack pack, std::uint64_t received, std::uint64_t total);
[[nodiscard]] std::string done_payload(Pack pack);
[[nodiscard]] std::string error_payload(Pack pack, std::string_view message);

}  // namespace vistrel::app
