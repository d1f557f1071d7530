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
// The download thread is detached; `state` must outlive it (AppState lives as long as the program).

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

// At exit: cancels the running download and waits up to `wait` until its thread has let go of the
// slot (after that it no longer touches `state`). The partial file stays for the next run. Answers
// whether the slot is empty.
bool stop_pack_download(AppState& state, std::chrono::milliseconds wait);

// The payload texts of the three events.
[[nodiscard]] std::string progress_payload(Pack pack, std::uint64_t received, std::uint64_t total);
[[nodiscard]] std::string done_payload(Pack pack);
[[nodiscard]] std::string error_payload(Pack pack, std::string_view message);

}  // namespace vistrel::app
