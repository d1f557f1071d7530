#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/thread_guard.hpp"
#include "platform/utf8.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/link.hpp"
#include "telemetry/policy.hpp"
#include "telemetry/random.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/worker.hpp"

#ifndef VISTREL_API_BASE
#error "VISTREL_API_BASE must name the built-in vendor service address"
#endif

namespace vistrel::telemetry {

std::string telemetry_base_url() {
    const char* value = std::getenv("VELMORA_API_BASE");
    if (value != nullptr && platform::is_valid_utf8(value)) return value;
    return VISTREL_API_BASE;
}

bool WorkerWatch::wait(std::chrono::milliseconds timeout) const {
    return link_ == nullptr || link_->wait_worker_ended(timeout);
}

WorkerWatch TelemetryClient::watch() const {
    WorkerWatch watch;
    if (sender_) watch.link_ = sender_->link;
    return watch;
}

TelemetryClient telemetry_init(const std::filesystem::path& data_dir, std::string_view app, std::string_view version,
                               bool enabled, const TelemetryOptions& options) {
    try {
        const PolicyPlaces places{
            options.executable_dir ? options.executable_dir : executable_dir(),
            data_dir,
            options.user_policy_file ? options.user_policy_file : default_user_policy_file(),
            options.machine_policy_file ? options.machine_policy_file
                                        : std::optional<std::filesystem::path>(default_machine_policy_file()),
        };
        if (policy_opts_out(places)) set_policy_opted_out();
    } catch (...) {
        // A policy source that cannot be read gives no opt-out.
    }
    const bool effective = enabled && !policy_opted_out();

    record_crash_data_dir(data_dir);
    set_crash_reporting_enabled(effective);
    try {
        install_crash_hook();
    } catch (...) {
        // Without the hook crashes go unreported; usage telemetry still works.
    }

    auto link = std::make_shared<detail::Link>();
    TelemetryClient client;
    client.sender_ = std::make_shared<detail::SenderEnd>(link);
    client.session_ = std::make_shared<const std::string>(random_hex(8));
    client.started_ = std::chrono::steady_clock::now();
    client.shutdown_wait_ = options.timing.shutdown_wait;
    client.shutdown_write_reserve_ = options.timing.shutdown_write_reserve;

    bool started = false;
    try {
        WorkerArgs args{link,
                        data_dir,
                        std::string(app),
                        std::string(version),
                        effective,
                        *client.session_,
                        client.started_,
                        options.api_base ? *options.api_base : telemetry_base_url(),
                        options.timing};
        auto thread = platform::NamedThread::start({.name = "telemetry", .stack_size = 0, .on_failure = {}},
                                                   [args = std::move(args)]() mutable {
                                                       telemetry_worker(std::move(args));
                                                   });
        if (thread) {
            thread->detach();
            started = true;
        }
    } catch (...) {
        // Handled below like a thread that could not be created.
    }
    if (!started) {
        // No worker: messages are discarded from now on.
        link->close_receiver();
        link->mark_worker_ended();
    }

    track(client, "app_open");
    return client;
}

namespace {

Event make_event(std::string_view name, std::optional<double> value, const std::string& session,
                 std::chrono::steady_clock::time_point started) {
    return Event{std::string(name), value, session, millis_since(started)};
}

}  // namespace

void track(const TelemetryClient& client, std::string_view name) {
    try {
        if (!client.sender_) return;
        client.sender_->link->send(make_event(name, std::nullopt, *client.session_, client.started_));
    } catch (...) {
        // Dropped, like an event for a worker that has ended.
    }
}

void track_value(const TelemetryClient& client, std::string_view name, double value) {
    try {
        if (!client.sender_) return;
        client.sender_->link->send(make_event(name, value, *client.session_, client.started_));
    } catch (...) {
        // Dropped, like an event for a worker that has ended.
    }
}

void set_analytics_enabled(const TelemetryClient& client, bool on) {
    const bool effective = on && !policy_opted_out();
    set_crash_reporting_enabled(effective);
    try {
        if (client.sender_) client.sender_->link->send(detail::SetEnabled{effective});
    } catch (...) {
        // The crash hook already follows the switch; the worker simply does not hear of it.
    }
}

void telemetry_shutdown(const TelemetryClient& client) {
    const auto now = std::chrono::steady_clock::now();
    const auto wait = client.shutdown_wait_;
    try {
        if (client.sender_) {
            const auto upload_room = wait > client.shutdown_write_reserve_ ? wait - client.shutdown_write_reserve_
                                                                            : std::chrono::milliseconds(0);
            client.sender_->link->upload_deadline_ns.store(detail::steady_ns(now + upload_room),
                                                           std::memory_order_release);
            client.sender_->link->send(detail::Shutdown{});
        }
    } catch (...) {
        // The wait below still gives a running worker its time.
    }
    std::this_thread::sleep_until(now + wait);
}

}  // namespace vistrel::telemetry
