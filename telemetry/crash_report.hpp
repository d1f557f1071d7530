#pragma once

// The crash report record, its file form ("crash-pending.json", keys in declared order) and upload
// form (a generic object, keys sorted), and the text clean-up every report goes through before it is
// written: user paths scrubbed, URL credentials masked, lengths capped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "telemetry/event.hpp"

namespace vistrel::telemetry {

inline constexpr std::size_t kCrashMessageMax = 2000;
inline constexpr std::size_t kCrashBacktraceMax = 8000;
inline constexpr const char* kCrashFile = "crash-pending.json";

struct CrashReport {
    // What went wrong: the exception's text, or the fatal signal.
    std::string message;
    // Where: the innermost frame of the program, as module+0xoffset (see crash_hook.hpp).
    std::string location;
    // The crashing thread's full name, "main" or "unnamed".
    std::string thread;
    // One frame a line.
    std::string backtrace;

    friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

// The file form: compact, keys "message", "location", "thread", "backtrace".
[[nodiscard]] std::string write_crash_report(const CrashReport& report);
// Nothing unless the text is an object holding all four keys as strings.
[[nodiscard]] std::optional<CrashReport> read_crash_report(std::string_view text);

// The compact body of "/api/crash": app, backtrace, installId, location, message, os, thread,
// version.
[[nodiscard]] std::string crash_body(const Sender& sender, const CrashReport& report);

// Replaces the user's home folder (USERPROFILE, HOME: values of 4 bytes or more, as written and with
// "\" turned into "/") by "~", then the user name (USERNAME, USER: 3 bytes or more) where it is a
// whole folder name between two separators of one kind ("/name/" becomes "/~/"). Variables that are
// not valid UTF-8 are skipped.
[[nodiscard]] std::string scrub_user_paths(std::string text, const platform::EnvLookup& env = platform::process_env());

// The message and backtrace as they go into a report: scrubbed, address secrets masked
// (platform/address_mask.hpp), then cut.
[[nodiscard]] CrashReport clean_report(CrashReport report, const platform::EnvLookup& env = platform::process_env());

}  // namespace vistrel::telemetry
