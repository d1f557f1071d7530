#include "telemetry/worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "platform/fd.hpp"
#include "platform/folders.hpp"
#include "platform/small_file.hpp"
#include "platform/trim.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/event.hpp"
#include "telemetry/http_client.hpp"
#include "telemetry/random.hpp"

namespace vistrel::telemetry {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Caps on the files this thread reads, which other runs (or anyone) may have left in the folder: far
// above what this library writes, far below what could hurt.
constexpr std::uint64_t kInstallIdMax = 4096;
constexpr std::uint64_t kQueueFileMax = 16 * 1024 * 1024;
constexpr std::uint64_t kCrashFileMax = 1024 * 1024;

std::optional<std::string> read_text(const fs::path& path, std::uint64_t max_bytes) {
    auto text = platform::read_small_file(path, max_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

void remove_file(const fs::path& path) {
    if (!path.empty()) (void)::unlink(path.c_str());
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Worker {
public:
    Worker(WorkerArgs args, HttpClient http) : args_(std::move(args)), http_(std::move(http)) {}

    void run() {
        start_up();
        std::optional<detail::Message> message;
        while (true) {
            message.reset();
            const auto got = args_.link->receive(args_.timing.receive_timeout, message);
            if (got == detail::Link::Wait::Closed) break;
            if (got == detail::Link::Wait::Received) {
                if (std::holds_alternative<detail::Shutdown>(*message)) break;
                handle(std::move(*message));
            }
            apply_flush_rule();
        }
        finish();
    }

private:
    void start_up() {
        telemetry_url_ = args_.api_base + "/api/telemetry";
        crash_url_ = args_.api_base + "/api/crash";
        sender_ = Sender{args_.app, args_.version, load_or_create_install_id(args_.data_dir), kTelemetryOs};
        enabled_ = args_.enabled;
        if (!args_.data_dir.empty()) {
            queue_path_ = args_.data_dir / kQueueFile;
            crash_path_ = args_.data_dir / kCrashFile;
        }
        if (enabled_ && !queue_path_.empty()) {
            if (auto text = read_text(queue_path_, kQueueFileMax)) buffer_ = read_queue(*text);
            send_pending_crash();
        }
        remove_file(queue_path_);
        last_flush_ = Clock::now();
    }

    void send_pending_crash() {
        auto text = read_text(crash_path_, kCrashFileMax);
        if (!text) return;
        auto report = read_crash_report(*text);
        if (!report) {
            remove_file(crash_path_);
            return;
        }
        // Any answer, whatever its status, settles the report; without one it waits for the next run.
        if (http_.post_json(crash_url_, crash_body(sender_, *report))) remove_file(crash_path_);
    }

    void handle(detail::Message message) {
        if (auto* event = std::get_if<Event>(&message)) {
            if (enabled_) buffer(std::move(*event));
            return;
        }
        const bool on = std::get<detail::SetEnabled>(message).on;
        if (on) {
            if (!enabled_) {
                buffer(own_event("analytics_on"));
                enabled_ = true;
            }
            return;
        }
        if (enabled_) {
            buffer(own_event("analytics_off"));
            flush_events();  // the switch-off itself is reported; the flush clock stays
            enabled_ = false;
        }
        buffer_.clear();
        upload_failed_ = false;
        remove_file(queue_path_);
        remove_file(crash_path_);
    }

    // After a failed upload the next attempt waits for the quiet-time tick: a service that fails fast
    // must not get the whole buffer again with every new event. Once the program has asked to shut
    // down, the exit sends and keeps what is left.
    void apply_flush_rule() {
        if (shutdown_requested()) return;
        const bool full = buffer_.size() >= args_.timing.batch_size && !upload_failed_;
        const bool due = !buffer_.empty() && Clock::now() - last_flush_ >= args_.timing.flush_interval;
        if (full || due) {
            flush_events();
            last_flush_ = Clock::now();
        }
    }

    void buffer(Event event) {
        buffer_.push_back(std::move(event));
        // Until an upload succeeds again, the next attempt keeps only the newest events anyway; the
        // older ones go in bulk, so a long offline stretch costs no more than one move per event.
        if (upload_failed_ && buffer_.size() >= 2 * args_.timing.max_buffered) keep_newest(buffer_);
    }

    void keep_newest(std::vector<Event>& events) const {
        if (events.size() <= args_.timing.max_buffered) return;
        events.erase(events.begin(),
                     events.begin() + static_cast<std::ptrdiff_t>(events.size() - args_.timing.max_buffered));
    }

    [[nodiscard]] bool shutdown_requested() const {
        return args_.link->upload_deadline_ns.load(std::memory_order_acquire) != std::numeric_limits<std::int64_t>::max();
    }

    [[nodiscard]] bool deadline_passed() const {
        return detail::steady_ns(Clock::now()) >= args_.link->upload_deadline_ns.load(std::memory_order_acquire);
    }

    // Whether the buffer went out. The deadline is looked at before the body is built: at shutdown
    // there is no time for building a body that cannot be sent.
    bool flush_events() {
        if (buffer_.empty() || !enabled_) return true;
        if (upload_failed_) keep_newest(buffer_);
        std::optional<long> status;
        if (!deadline_passed()) status = http_.post_json(telemetry_url_, batch_body(sender_, buffer_));
        upload_failed_ = !(status && *status >= 200 && *status <= 299);
        if (upload_failed_) {
            keep_newest(buffer_);
        } else {
            buffer_.clear();
        }
        return !upload_failed_;
    }

    // The queue file is written before the last upload, which may take until the deadline or its
    // time-out: a program that exits meanwhile still finds the events on disk at its next start. An
    // upload that succeeds takes them back out.
    void finish() {
        if (!enabled_) return;
        Event close = own_event("app_close");
        const auto length = Clock::now() - args_.started;
        close.d = length.count() < 0 ? 0.0 : std::chrono::duration<double, std::milli>(length).count();
        buffer_.push_back(std::move(close));

        platform::Fd fd;
        off_t kept_before = 0;
        if (!queue_path_.empty()) {
            fd.reset(::open(queue_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
        }
        if (fd) {
            kept_before = ::lseek(fd.get(), 0, SEEK_END);
            // What a failed upload would keep: the newest events.
            const std::size_t skip = buffer_.size() - std::min(buffer_.size(), args_.timing.max_buffered);
            for (std::size_t i = skip; i < buffer_.size(); ++i) {
                // One write per line, so a line that fails does not leave half of itself before the next.
                (void)platform::write_all(fd.get(), write_queue_line(buffer_[i]) + "\n");
            }
        }
        if (!flush_events() || !fd || kept_before < 0) return;
        if (kept_before == 0) {
            remove_file(queue_path_);
        } else {
            (void)::ftruncate(fd.get(), kept_before);
        }
    }

    Event own_event(const char* name) const {
        return Event{name, std::nullopt, args_.session, millis_since(args_.started)};
    }

    WorkerArgs args_;
    HttpClient http_;
    std::string telemetry_url_;
    std::string crash_url_;
    Sender sender_;
    bool enabled_ = false;
    // The last upload failed; cleared by the next one that succeeds.
    bool upload_failed_ = false;
    std::vector<Event> buffer_;
    fs::path queue_path_;
    fs::path crash_path_;
    Clock::time_point last_flush_;
};

}  // namespace

std::uint64_t millis_since(Clock::time_point started) {
    const auto elapsed = Clock::now() - started;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string load_or_create_install_id(const fs::path& data_dir) {
    if (data_dir.empty()) return random_hex(16);
    const fs::path path = data_dir / kInstallIdFile;
    if (auto text = read_text(path, kInstallIdMax)) {
        const std::string_view id = platform::trim_ascii_space(*text);
        bool all_hex = id.size() >= 16;
        for (char c : id) all_hex = all_hex && is_hex(c);
        if (all_hex) {
            std::string lower(id);
            for (char& c : lower) {
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            }
            return lower;
        }
    }
    std::string id = random_hex(16);
    (void)platform::ensure_private_dir(data_dir);
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (fd) (void)platform::write_all(fd.get(), id);
    return id;
}

void telemetry_worker(WorkerArgs args) noexcept {
    auto link = args.link;
    try {
        std::optional<HttpClient> http = HttpClient::create(args.timing.http_timeout, &link->upload_deadline_ns);
        if (!http) http = HttpClient::create(args.timing.fallback_http_timeout, &link->upload_deadline_ns);
        // Without any client the worker ends before touching a file; later messages are dropped.
        if (http) {
            Worker worker(std::move(args), std::move(*http));
            worker.run();
        }
    } catch (...) {
        // Nothing is reported from this thread; what was buffered is lost with it.
    }
    link->close_receiver();
    link->mark_worker_ended();
}

}  // namespace vistrel::telemetry
