/*
 * Converts a crash record to its stored text and back, builds the upload body from it, and removes
 * personal data from its free text. None of the writers or readers here clean anything, so a
 * record has to pass through clean_report before write_crash_report; what read_crash_report
 * returns goes into crash_body as it was stored.
 */
#include "telemetry/crash_report.hpp"


#include "json/write.hpp"
#include "platform/address_mask.hpp"
#include "platform/utf8.hpp"

namespace vistrel::telemetry {

// Key order matters: the tests hold write_report_fixed in the signal handler to the same bytes, so
// change both together.
std::string write_crash_report(const CrashReport& report) {
    std::string out;
    json::ObjectWriter writer(out);
    writer.write_field_str("message", report.message);
    writer.write_field_str("location", report.location);
    writer.write_field_str("thread", report.thread);
    writer.write_field_str("backtrace", report.backtrace);
    writer.finish();
    return out;
}

std::optional<CrashReport> read_crash_report(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto text_of = [&](std::string_view key) -> const std::string* {
        const json::Value* v = parsed->find(key);
        return v == nullptr ? nullptr : v->get_string();
    };
    // These pointers refer into parsed, so the strings are copied into the result before it goes
    // out of scope. Empty strings and extra keys are accepted.
    const std::string* message = text_of("message");
    const std::string* location = text_of("location");
    const std::string* thread = text_of("thread");
    const std::string* backtrace = text_of("backtrace");
    if (message == nullptr || location == nullptr || thread == nullptr || backtrace == nullptr) return std::nullopt;
    return CrashReport{*message, *location, *thread, *backtrace};
}

std::string crash_body(const Sender& sender, const CrashReport& report) {
    json::Value body = json::Value::object();
    body.set("app", sender.app);
    body.set("backtrace", report.backtrace);
    body.set("installId", sender.install_id);
    body.set("location", report.location);
    body.set("message", report.message);
    body.set("os", sender.os);
    body.set("thread", report.thread);
    body.set("version", sender.version);
    return json::to_string(body);
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        // Resuming after the match means inserted text is never searched again, so a replacement
        // containing the search text cannot loop.
        pos = hit + from.size();
    }
    // A hit always moves pos past 0 because from is not empty, so 0 here means no match and text
    // stays as it is.
    if (pos == 0) return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// The minimum length keeps short values from matching unrelated text: a HOME of "/" would
// otherwise turn every slash into "~".
std::optional<std::string> usable(const platform::EnvLookup& env, std::string_view name, std::size_t min_bytes) {
    auto value = env(name);
    if (!value || value->size() < min_bytes || !platform::is_valid_utf8(*value)) return std::nullopt;
    return value;
}


}  // namespace

std::string scrub_user_paths(std::string text, const platform::EnvLookup& env) {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        auto home = usable(env, name, 4);
        if (!home) continue;
        replace_all(text, *home, "~");
        // Catches the same folder written with forward slashes: for C:\Users\bob this pass also
        // replaces C:/Users/bob.
        std::string forward = *home;
        for (char& c : forward) {
            if (c == '\\') c = '/';
        }
        replace_all(text, forward, "~");
    }
    // Runs after the home pass, since changing /home/bob/x to /home/~/x first would stop the home
    // folder from matching.
    for (const char* name : {"USERNAME", "USER"}) {
        auto user = usable(env, name, 3);
        if (!user) continue;
        replace_all(text, "\\" + *user + "\\", "\\~\\");
        replace_all(text, "/" + *user + "/", "/~/");
    }
    return text;
}

CrashReport clean_report(CrashReport report, const platform::EnvLookup& env) {
    const auto clean = [&](std::string text, std::size_t max) {
        // Cutting comes last, so the limit holds for the final text and a cut cannot split a path
        // or credential before it is recognised.
        return std::string(platform::utf8_prefix(platform::mask_address_secrets(scrub_user_paths(std::move(text), env)), max));
    };
    report.message = clean(std::move(report.message), kCrashMessageMax);
    report.backtrace = clean(std::move(report.backtrace), kCrashBacktraceMax);
    return report;
}

}  // namespace vistrel::telemetry
