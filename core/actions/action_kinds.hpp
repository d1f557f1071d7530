#pragma once

// The seven action kinds: what each does for one job and the outcome it records, plus the text
// each produces. run_action is called on an action worker; the text functions are pure.

#include "actions/action.hpp"
#include "actions/action_runner.hpp"
#include "platform/env.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel {

// What one job hands to each of its actions.
struct ActionJobState {
    const ActionContext& context;
    const EventInfo& event;
    const std::optional<std::filesystem::path>& snapshot;  // the job's annotated snapshot
    std::vector<ActionOutcome>& outcomes;
};

// Runs one action and appends its outcome (a snapshot action appends nothing: the runner saved it).
// `clip` is the clip path handed to a program action that waited for it. Never throws.
void run_action(ActionJobState& job, const Action& action, const std::optional<std::filesystem::path>& clip);

// Whether notify, sound, webhook and program are recorded as "quiet (cooldown)" for this event now.
[[nodiscard]] bool action_is_quiet(const EventInfo& event);

// --- Notify ---------------------------------------------------------------------------------------

// The first character upper-cased by the full Unicode mapping ("ß" becomes "SS"), the rest unchanged.
[[nodiscard]] std::string capitalize_first(std::string_view text);
[[nodiscard]] std::string notification_title(const EventInfo& event);
// "{rule} on {source}", plus " ({}% sure)" when 0 < score < 1.
[[nodiscard]] std::string notification_body(const EventInfo& event);

// --- Sound ----------------------------------------------------------------------------------------

// The built-in chime: a 0.45 s mono 16-bit PCM WAV file at 22050 Hz, 19888 bytes.
[[nodiscard]] std::string synth_chime();

// --- Webhook --------------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kWebhookTimeout{10'000};

// POSTs the body as application/json with the (already trimmed, non-blank) headers and answers
// the status, or "could not reach the webhook" (also for a header that is not a valid token name or a
// value holding CR, LF or NUL, which is refused unsent). Only http and https; redirects are not
// followed; TLS peers are verified.
[[nodiscard]] std::expected<long, std::string> post_webhook(const std::string& url, const std::string& body,
                                                            const std::vector<std::pair<std::string, std::string>>& headers,
                                                            std::chrono::milliseconds timeout = kWebhookTimeout);

// --- Program --------------------------------------------------------------------------------------

// The lower-cased stem of the interpreter that would run placeholder text as code, when an argument
// holds a "{" and a "}": the program itself, or, for a wrapper program (nice, timeout, setsid, the
// dynamic loader, …), any of its arguments that names one; nothing otherwise. A name counts both as
// written and as the file it is once looked up on the PATH of `env` and its links followed.
[[nodiscard]] std::optional<std::string> interpreter_guard(std::string_view program,
                                                           const std::vector<std::string>& args,
                                                           const platform::EnvLookup& env = platform::process_env());
// The argument with each placeholder replaced in turn: {label} {source} {rule} {time} {kind} {count}
// {score} {snapshot} {clip}.
[[nodiscard]] std::string replace_placeholders(std::string_view arg, const EventInfo& event,
                                               const std::optional<std::filesystem::path>& snapshot,
                                               const std::optional<std::filesystem::path>& clip);

// --- Log ------------------------------------------------------------------------------------------

inline constexpr std::string_view kCsvHeader = "time,source,rule,kind,label,score,count,track_id,snapshot\n";
// One csv line, "\n" included; source, rule, label and snapshot quoted.
[[nodiscard]] std::string csv_line(const EventInfo& event, const std::optional<std::filesystem::path>& snapshot);
// Appends the text (a header when the file is new, then the line) in one write, under a per-path
// lock shared by every worker. The file is new when it is missing or empty.
[[nodiscard]] std::expected<void, std::string> append_log(const std::filesystem::path& path, std::string_view header,
                                                          std::string_view line);

}  // namespace vistrel
