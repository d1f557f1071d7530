#pragma once

// The body of the "telemetry" thread: the install id, the leftover queue, the pending crash report,
// batching, uploads, the run-time switch and the exit. It owns every file and network operation of
// the library and reports nothing back.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "telemetry/link.hpp"
#include "telemetry/telemetry.hpp"

namespace vistrel::telemetry {

inline constexpr const char* kInstallIdFile = "telemetry-id";
inline constexpr const char* kQueueFile = "telemetry-queue.jsonl";
inline constexpr const char* kTelemetryOs = "linux";

struct WorkerArgs {
    std::shared_ptr<detail::Link> link;
    // Empty: no folder; nothing is read or written.
    std::filesystem::path data_dir;
    std::string app;
    std::string version;
    // The effective state at start.
    bool enabled = false;
    std::string session;
    std::chrono::steady_clock::time_point started;
    // The vendor service base address, taken when the client was made.
    std::string api_base;
    TelemetryTiming timing;
};

// Runs until Shutdown or until every sending end is gone; never throws.
void telemetry_worker(WorkerArgs args) noexcept;

// The install id kept in "telemetry-id": reused when it holds 16 or more hexadecimal digits
// (lower-cased, the file left as it is), else made anew (32 digits) and written, creating the
// folder. With no folder, a fresh id for this run only.
[[nodiscard]] std::string load_or_create_install_id(const std::filesystem::path& data_dir);

// Whole milliseconds since `started`, 0 if the clock reads earlier.
[[nodiscard]] std::uint64_t millis_since(std::chrono::steady_clock::time_point started);

}  // namespace vistrel::telemetry
