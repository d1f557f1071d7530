#pragma once

// Anonymous usage events and crash reports for the vendor service.
//
// The desktop program makes one client at start-up and keeps it for its whole life:
//
//     auto client = telemetry::telemetry_init(config_dir, "vistrel", VERSION, settings.analytics != false);
//     telemetry::track(client, "settings_open");            // from any thread
//     telemetry::track_value(client, "source_stopped", 12.5);
//     telemetry::set_analytics_enabled(client, false);      // after the user saves settings
//     telemetry::telemetry_shutdown(client);                // once, at exit
//
// None of these blocks (except the fixed wait of telemetry_shutdown), fails or reports anything: they
// only put a message on an unbounded channel. The worker thread "telemetry" owns every file and
// network operation: it batches events, uploads them to "{base}/api/telemetry", keeps what it could
// not send in "telemetry-queue.jsonl" for the next run, and sends a crash report left in
// "crash-pending.json" to "{base}/api/crash".
//
// Opt-out, checked by every telemetry_init: a file "no_analytics.txt" beside the executable or in the
// data folder, or the number/word in /etc/velmora/DisableAnalytics or
// ${XDG_CONFIG_HOME:-$HOME/.config}/velmora/DisableAnalytics. An opt-out found once holds for the rest
// of the process.
//
// The first telemetry_init also installs the crash hook (crash_hook.hpp): an uncaught exception,
// std::terminate or a fatal signal leaves one report on disk for the next run to send.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::telemetry {

// The worker's clock and limits. The defaults are the product's; tests shorten them.
struct TelemetryTiming {
    // Total time of one upload request.
    std::chrono::milliseconds http_timeout{10'000};
    // The same for the plain client built when the first one cannot be.
    std::chrono::milliseconds fallback_http_timeout{30'000};
    // The worker's only periodic wake-up.
    std::chrono::milliseconds receive_timeout{5'000};
    // Quiet time after which a non-empty buffer is uploaded; after a failed upload, also the wait
    // before the next attempt, however many events arrive meanwhile.
    std::chrono::milliseconds flush_interval{30'000};
    // A buffer of this many events is uploaded at once.
    std::size_t batch_size = 20;
    // After a failed upload only the newest this-many events are kept.
    std::size_t max_buffered = 500;
    // How long telemetry_shutdown waits for the worker's last upload and queue file.
    std::chrono::milliseconds shutdown_wait{400};
    // The part of shutdown_wait kept back from the last upload for writing the queue file, so an
    // unanswered upload cannot keep the events from reaching the disk before the program exits.
    std::chrono::milliseconds shutdown_write_reserve{100};
};

// Where telemetry_init looks and what it talks to. Unset fields take the real places; tests point
// them into scratch folders so the machine's own opt-out files play no part.
struct TelemetryOptions {
    TelemetryTiming timing;
    // The executable's folder, checked for "no_analytics.txt" before the data folder.
    std::optional<std::filesystem::path> executable_dir;
    // The user's DisableAnalytics file (read first) and the machine's.
    std::optional<std::filesystem::path> user_policy_file;
    std::optional<std::filesystem::path> machine_policy_file;
    // The vendor service base address; unset takes VELMORA_API_BASE, else the build's setting.
    std::optional<std::string> api_base;
};

namespace detail {
struct Link;
struct SenderEnd;
}  // namespace detail

// Lets a caller wait until a client's worker thread has ended (tests restart a client on the same
// folder only after the previous worker has written its queue file). Holds no sending end, so it
// does not keep the worker alive.
class WorkerWatch {
public:
    // Whether the worker has ended within `timeout`.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout) const;

private:
    friend class TelemetryClient;
    std::shared_ptr<detail::Link> link_;
};

// The handle returned by telemetry_init. Cheap to copy; copies share one sending end, and the
// worker ends (as on telemetry_shutdown) once every copy is gone.
class TelemetryClient {
public:
    // The 16 lower-case hexadecimal characters of this run's session id.
    [[nodiscard]] const std::string& session() const { return *session_; }
    [[nodiscard]] WorkerWatch watch() const;

private:
    friend TelemetryClient telemetry_init(const std::filesystem::path&, std::string_view, std::string_view, bool,
                                          const TelemetryOptions&);
    friend void track(const TelemetryClient&, std::string_view);
    friend void track_value(const TelemetryClient&, std::string_view, double);
    friend void set_analytics_enabled(const TelemetryClient&, bool);
    friend void telemetry_shutdown(const TelemetryClient&);

    std::shared_ptr<detail::SenderEnd> sender_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<const std::string> session_;
    std::chrono::milliseconds shutdown_wait_{};
    std::chrono::milliseconds shutdown_write_reserve_{};
};

// Starts telemetry: runs the opt-out checks, records `data_dir` for crash reports (first call only),
// installs the crash hook (first call only), starts the worker and records "app_open". `data_dir` is
// the folder of the library's files; an empty path means none could be resolved, and then no file is
// read or written at all. `enabled` is the user's preference. Never fails.
[[nodiscard]] TelemetryClient telemetry_init(const std::filesystem::path& data_dir, std::string_view app,
                                             std::string_view version, bool enabled,
                                             const TelemetryOptions& options = {});

// Records one usage event (snake_case name), without or with a value.
void track(const TelemetryClient& client, std::string_view name);
void track_value(const TelemetryClient& client, std::string_view name, double value);

// Switches usage telemetry and crash reports at run time; an opt-out policy keeps both off.
void set_analytics_enabled(const TelemetryClient& client, bool on);

// Asks the worker to finish and waits the shutdown wait (400 ms) on the calling thread, whether or
// not the worker is still there.
void telemetry_shutdown(const TelemetryClient& client);

// The vendor service base address: VELMORA_API_BASE exactly as set (when it is valid UTF-8), else
// the build's setting.
[[nodiscard]] std::string telemetry_base_url();

}  // namespace vistrel::telemetry
