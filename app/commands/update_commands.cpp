/*
 * Fetches a JSON update manifest over HTTP, compares its versions with the running one and hands
 * the page a JSON answer; a second command opens an update link in the browser.
 * start_check_updates moves the blocking request to a detached thread, where check_updates
 * downloads, decodes and compares, and serialize_update_status writes the result. Failures travel
 * as text in std::expected until they reach the command's answer. The two commands share no state:
 * the page passes the link back as an argument, so it is checked again on its own before opening.
 */
#include "app/commands/update_commands.hpp"

#include "app/commands/commands.hpp"
#include "app/commands/desktop_services.hpp"
#include "app/context/app_config.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

#include "app/models/http_get.hpp"
#include "app/state/program_folders.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "platform/trim.hpp"
#include "telemetry/telemetry.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <system_error>
#include <thread>

#ifndef VISTREL_API_BASE
#error "VISTREL_API_BASE must name the built-in vendor service address"
#endif

namespace vistrel::app {

namespace {

// Every field is optional. A missing version makes newer() return false, so it can't raise an
// update flag.
struct UpdateManifest {
    std::optional<std::string> latest;
    std::optional<std::string> min_supported;
    std::optional<std::string> notes;
    std::optional<std::string> url;
};

json::ReadResult<UpdateManifest> read_manifest(const json::Reader& in) {
    return in.record<UpdateManifest>("UpdateManifest", json::field("latest", &UpdateManifest::latest),
                                     json::field("minSupported", &UpdateManifest::min_supported),
                                     json::field("notes", &UpdateManifest::notes),
                                     json::field("url", &UpdateManifest::url));
}

// Accepts one leading plus sign and then decimal digits up to the end of the part. "+7" gives 7,
// while "", "+", "-1", "3-beta" and a number too large for 64 bits all give nullopt.
std::optional<std::uint64_t> parse_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops quietly at the first non-digit, so the end pointer must be compared as well
    // as the error code.
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Whether `given` names a version above `current`; unparseable versions never do.
bool newer(const std::optional<std::string>& given, const std::optional<Version>& current) {
    if (!given || !current) return false;
    const auto version = parse_version(*given);
    return version && *version > *current;
}

// State shared by check_updates and the curl write callback during one transfer.
struct Body {
    std::string text;
    std::size_t limit = 0;
    // Tells a transfer that collect() stopped at the limit apart from one that curl failed for its
    // own reasons.
    bool too_long = false;
};

// Curl write callback: returning fewer bytes than it was given makes curl abort the transfer. With
// a limit of 10 and 8 bytes held, a chunk of 2 is kept and a chunk of 3 is refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body_ptr) {
    auto* body = static_cast<Body*>(body_ptr);
    if (body->text.size() + size * count > body->limit) {
        body->too_long = true;
        return 0;
    }
    body->text.append(data, size * count);
    return size * count;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = platform::trim_unicode_space(text);
    std::array<std::uint64_t, 3> parts{};
    std::size_t index = 0;
    for (;;) {
        if (index == parts.size()) return std::nullopt;
        const auto dot = text.find('.');
        const auto part = parse_part(text.substr(0, dot));
        if (!part) return std::nullopt;
        parts[index++] = *part;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (index != parts.size()) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

namespace {

// Written only: the page reads the check's answer, it never sends one.
auto update_status_fields() {
    using json::field;
    using U = UpdateStatus;
    return json::record_of<U>("UpdateStatus", field("latest", &U::latest), field("url", &U::url),
                              field("notes", &U::notes), field("updateAvailable", &U::update_available),
                              field("updateRequired", &U::update_required));
}

}  // namespace

std::string serialize_update_status(const UpdateStatus& status) {
    std::string out;
    update_status_fields().write(out, status);
    return out;
}

std::string api_base_url() { return telemetry::telemetry_base_url(); }

std::expected<UpdateStatus, std::string> check_updates(std::string_view base, std::string_view current,
                                                       const UpdateCheckLimits& limits) {
    // The texts name the real service even when a test or mirror stands in for it.
    const std::string host = url_host(VISTREL_API_BASE);
    // The base is joined as it stands, with the slash supplied here, so it should not end in one.
    const std::string url = fmt::format("{}/api/updates/vistrel?platform=linux", base);

    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CurlEasy easy = make_get(url, error_buffer.data());
    if (!easy) return std::unexpected(fmt::format("could not reach {}: cannot create an HTTP client", host));
    Body body;
    body.limit = limits.max_body;
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, limits.total_timeout.count());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy.get());

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Status 0 means no HTTP response arrived at all. A transfer that broke after the status line
    // goes on to the checks below, so a 404 whose body was cut short is still reported as 404.
    if (code != CURLE_OK && status == 0) {
        return std::unexpected(fmt::format("could not reach {}: {}", host, curl_failure(code, error_buffer.data())));
    }
    if (status < 200 || status > 299) return std::unexpected(fmt::format("update check failed ({})", status));
    // Must come before the general curl check: stopping in collect() also makes curl return an
    // error, which would hide the real cause.
    if (body.too_long) {
        return std::unexpected(
            fmt::format("unexpected response from {}: the answer is longer than {} bytes", host, limits.max_body));
    }
    if (code != CURLE_OK) {
        return std::unexpected(
            fmt::format("unexpected response from {}: {}", host, curl_failure(code, error_buffer.data())));
    }
    auto manifest = json::read_text(body.text, read_manifest);
    if (!manifest) return std::unexpected(fmt::format("unexpected response from {}: {}", host, manifest.error()));

    const auto running = parse_version(current);
    UpdateStatus answer;
    // Both comparisons must run before the strings are moved out of the manifest below. If the
    // running version can't be parsed, both flags are false but the manifest's texts are still
    // returned.
    answer.update_available = newer(manifest->latest, running);
    answer.update_required = newer(manifest->min_supported, running);
    answer.latest = std::move(manifest->latest);
    answer.url = std::move(manifest->url);
    answer.notes = std::move(manifest->notes);
    return answer;
}

std::expected<void, std::string> check_update_url(std::string_view url) {
    if (!url.starts_with("https://")) return std::unexpected("refusing to open a non-https url");
    return {};
}

// Returns without waiting for the check. The answer normally arrives on the worker thread, so
// respond must be callable from there; if the thread can't be started, it is called on the
// caller's thread instead.
void start_check_updates(const std::function<void(CommandAnswer)>& respond) {
    try {
        // The thread is detached and outlives this call, so respond and the base address are
        // captured by value.
        std::thread([respond, base = api_base_url()] {
            platform::set_current_thread_name("vistrel-update-check");
            const bool ok = platform::run_guarded([&] {
                auto answer = check_updates(base, kAppVersion);
                if (answer) respond(serialize_update_status(*answer));
                else respond(std::unexpected(std::move(answer.error())));
            });
            if (!ok) respond(std::unexpected(std::string("update check failed (internal error)")));
        }).detach();
    } catch (const std::system_error& error) {
        respond(std::unexpected(error.code().message()));
    }
}

CommandAnswer cmd_open_update_url(const json::Value& args, CommandEnv& ctx) {
    auto url = json::read_arg(args, "open_update_url", "url", json::read_string);
    if (!url) return std::unexpected(url.error());
    if (auto allowed = check_update_url(*url); !allowed) return std::unexpected(allowed.error());
    // An opener set in the services takes precedence over the desktop one; either is reached only
    // after the URL has passed the check.
    auto opened = ctx.services.open_url ? ctx.services.open_url(*url) : open_web_address(*url);
    if (!opened) return std::unexpected(fmt::format("could not open the browser: {}", opened.error()));
    return null_answer();
}

}  // namespace vistrel::app
