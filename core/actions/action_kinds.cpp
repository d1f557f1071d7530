#include "actions/action_kinds.hpp"

#include <glib.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

#include "actions/event_kind.hpp"
#include "actions/event_payload.hpp"
#include "actions/snapshot.hpp"
#include "json/tagged_union.hpp"
#include "platform/child_reaper.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/sound_player.hpp"
#include "platform/trim.hpp"
#include "platform/utf8.hpp"

#include <fcntl.h>

namespace vistrel {

namespace {

constexpr std::string_view kQuiet = "quiet (cooldown)";

// Interpreters that would run placeholder text as code; the Windows names stay for settings written
// there, the rest are the shells and script runners of a Linux desktop, and the programs whose own
// options take a command line (script -c, su -c, sg, gdb -ex shell, make --eval, sqlite3 .shell,
// git -c alias.x=!…).
constexpr std::array<std::string_view, 43> kInterpreters{
    "sh",    "py",    "cmd",   "php",  "bun",   "pwsh",   "bash",   "node",    "ruby",    "perl",    "deno",
    "mshta", "python", "wscript", "cscript", "python3", "powershell", "dash", "zsh", "ksh", "mksh", "fish",
    "csh",   "tcsh",  "busybox", "env", "xargs", "awk",  "gawk",   "mawk",    "lua",     "tclsh",   "wish",
    "rbash", "nawk",  "nodejs", "script", "su",  "sg",   "gdb",    "make",    "sqlite3", "git"};

// Programs that start another program named among their arguments, with the arguments after it.
constexpr std::array<std::string_view, 28> kWrappers{
    "nice",  "timeout", "setsid", "nohup",  "stdbuf",  "flock",   "env",     "xargs",
    "find",  "chrt",    "ionice", "taskset", "sudo",   "doas",    "time",    "chroot",
    "unshare", "nsenter", "setpriv", "systemd-run", "runuser", "strace", "ltrace", "prlimit",
    "setarch", "dbus-run-session", "ssh-agent", "xvfb-run"};

std::string_view trim(std::string_view text) { return platform::trim_unicode_space(text); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The lower-cased stem of a program path or name ("/usr/bin/Python3.11" gives "python3.11").
std::string program_stem(std::string_view program) {
    return std::filesystem::path(ascii_lower(program)).stem().string();
}

// The program as written and, when it can be found through PATH, the file it finally is once every
// symbolic link is followed: a link named "notify" to python3 runs python3.
std::vector<std::string> program_names(std::string_view program, const platform::EnvLookup& env) {
    std::vector<std::string> names{std::string(program)};
    if (const auto found = platform::find_program(std::string(program), env)) {
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(*found, error);
        if (!error && real.native() != program) names.push_back(real.native());
    }
    return names;
}

// The stem when the name is a listed interpreter; "perl5.36", "python3.11", "lua5.4": a version
// after the name still names the interpreter.
std::optional<std::string> listed_interpreter(std::string_view program) {
    const std::string stem = program_stem(program);
    std::string_view name = stem;
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.remove_suffix(1);
    const bool listed = std::find(kInterpreters.begin(), kInterpreters.end(), stem) != kInterpreters.end() ||
                        std::find(kInterpreters.begin(), kInterpreters.end(), name) != kInterpreters.end();
    if (!listed) return std::nullopt;
    return stem;
}

// The dynamic loader runs the program its first argument names ("ld-linux-x86-64.so.2 /bin/sh …").
bool is_loader(std::string_view program) {
    const std::string file = std::filesystem::path(ascii_lower(program)).filename().string();
    return file.starts_with("ld-linux") || file.starts_with("ld-musl") || file == "ld.so" || file.starts_with("ld.so.");
}

std::optional<std::string> interpreter_stem(std::string_view program, const platform::EnvLookup& env) {
    for (const std::string& name : program_names(program, env)) {
        if (auto stem = listed_interpreter(name)) return stem;
    }
    return std::nullopt;
}

bool is_wrapper(std::string_view program, const platform::EnvLookup& env) {
    for (const std::string& name : program_names(program, env)) {
        const std::string stem = program_stem(name);
        if (std::find(kWrappers.begin(), kWrappers.end(), stem) != kWrappers.end() || is_loader(name)) return true;
    }
    return false;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string two_decimals(float value) { return fmt::format("{:.2f}", static_cast<double>(value)); }

std::string csv_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

ActionOutcome ok(std::string_view action, std::string message, std::optional<std::string> path = std::nullopt) {
    return {std::string(action), true, std::move(message), std::move(path)};
}
ActionOutcome failed(std::string_view action, std::string message) {
    return {std::string(action), false, std::move(message), std::nullopt};
}

// --- the kinds ------------------------------------------------------------------------------------

ActionOutcome run_notify(ActionJobState& job) {
    ActionNotification notification{notification_title(job.event), notification_body(job.event), job.snapshot};
    if (!job.context.notifier) return ok("notify", "shown");
    if (auto error = job.context.notifier(notification)) return failed("notify", std::move(*error));
    return ok("notify", "shown");
}

ActionOutcome run_sound(ActionJobState& job, const Action::Sound& sound) {
    std::filesystem::path file;
    if (sound.file && !trim(*sound.file).empty()) {
        file = *sound.file;
    } else {
        file = job.context.storage_dir / "chime.wav";
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            if (auto made = platform::ensure_private_dir(job.context.storage_dir); !made) {
                return failed("sound", made.error().message);
            }
            if (auto written = replace_file(file, synth_chime()); !written) return failed("sound", written.error());
        }
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return failed("sound", "sound file not found: " + file.string());
    auto reaper = platform::shared_child_reaper();
    if (!reaper) return failed("sound", fmt::format("could not play {}: {}", file.string(), reaper.error().message));
    if (auto played = platform::play_wav(file, **reaper); !played) return failed("sound", played.error());
    return ok("sound", "played");
}

ActionOutcome run_webhook(ActionJobState& job, const Action::Webhook& webhook) {
    if (!webhook.url.starts_with("http://") && !webhook.url.starts_with("https://")) {
        return failed("webhook", "the webhook address must start with http:// or https://");
    }
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : webhook.headers) {
        auto n = trim(name);
        if (n.empty()) continue;
        headers.emplace_back(std::string(n), std::string(trim(value)));
    }
    const std::optional<std::filesystem::path> no_path;
    const auto body =
        build_event_payload(job.event, webhook.include_snapshot ? job.snapshot : no_path, webhook.include_snapshot, no_path);
    auto status = post_webhook(webhook.url, body, headers);
    if (!status) return failed("webhook", status.error());
    if (*status >= 200 && *status <= 299) return ok("webhook", fmt::format("HTTP {}", *status));
    return failed("webhook", fmt::format("the webhook answered HTTP {}", *status));
}

ActionOutcome run_program(ActionJobState& job, const Action::Program& program,
                          const std::optional<std::filesystem::path>& clip) {
    const std::string exe(trim(program.exe));
    if (exe.empty()) return failed("program", "no program set");
    const std::string lower = ascii_lower(exe);
    if (lower.ends_with(".bat") || lower.ends_with(".cmd")) {
        return failed("program",
                      "batch files are not supported; point the action at a program, or at a script through its "
                      "interpreter");
    }
    if (auto stem = interpreter_guard(exe, program.args)) {
        return failed("program", fmt::format("placeholders cannot be passed to {}; use a script file and read the "
                                             "event JSON from standard input",
                                             *stem));
    }
    platform::SpawnOptions options{.program = exe};
    options.args.reserve(program.args.size());
    for (const auto& arg : program.args) options.args.push_back(replace_placeholders(arg, job.event, job.snapshot, clip));
    options.stdin_mode = platform::Stdio::Pipe;

    // The waiter must exist before the program starts: a program nobody reaps is killed on the spot.
    auto reaper = platform::shared_child_reaper();
    if (!reaper) return failed("program", "could not start " + exe);
    auto child = platform::Process::spawn(options);
    if (!child) return failed("program", "could not start " + exe);

    std::string input = build_event_payload(job.event, job.snapshot, false, clip);
    input += '\n';
    // A program that does not read its input must not hold the worker: what the pipe takes now is
    // what it gets (the event JSON is far below a pipe's 64 KiB). Write errors are ignored.
    const int fd = child->stdin_pipe().get();
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    (void)platform::write_all(fd, input);
    child->close_stdin();
    (*reaper)->adopt(std::move(*child));
    return ok("program", "started");
}

ActionOutcome run_log(ActionJobState& job, const Action::Log& log) {
    const std::string configured(trim(log.path));
    if (configured.empty()) return failed("log", "no log file set");
    // A relative path is taken from the storage folder, never from wherever the program was started.
    const std::filesystem::path path = job.context.storage_dir / std::filesystem::path(configured);
    if (path.has_parent_path()) {
        if (auto made = platform::ensure_private_dir(path.parent_path()); !made) return failed("log", made.error().message);
    }
    std::expected<void, std::string> written;
    if (log.format == LogFormat::Csv) {
        written = append_log(path, kCsvHeader, csv_line(job.event, job.snapshot));
    } else {
        std::string line = build_event_payload(job.event, job.snapshot, false, std::nullopt);
        line += '\n';
        written = append_log(path, {}, line);
    }
    if (!written) return failed("log", written.error());
    return ok("log", "written", configured);
}

}  // namespace

bool action_is_quiet(const EventInfo& event) {
    return event.throttled || quiet_mode.load(std::memory_order_relaxed);
}

std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    const auto first = platform::decode_utf8(text, 0);
    if (!first.valid) return std::string(text);
    gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(first.size));
    std::string out = upper != nullptr ? upper : std::string(text.substr(0, first.size));
    g_free(upper);
    out.append(text.substr(first.size));
    return out;
}

std::string notification_title(const EventInfo& event) {
    const std::optional<EventKind> kind = event_kind_from_name(event.kind);
    // A kind this program does not know (a row written by another version): the rule's name.
    if (!kind) return event.rule;
    switch (*kind) {
        case EventKind::Appears: return capitalize_first(event.label) + " spotted";
        case EventKind::Crossed: return capitalize_first(event.label) + " crossed the line";
        case EventKind::Stays: return capitalize_first(event.label) + " is still there";
        case EventKind::Count: return std::to_string(event.count) + " " + event.label;
        case EventKind::Leaves: return capitalize_first(event.label) + " left";
        case EventKind::FeedLost: return "Video feed lost";
    }
    return event.rule;
}

std::string notification_body(const EventInfo& event) {
    std::string body = event.rule + " on " + event.source;
    if (event.score > 0.0F && event.score < 1.0F) {
        const float percent = event.score * 100.0F;
        body += fmt::format(" ({:.0f}% sure)", static_cast<double>(percent));
    }
    return body;
}

std::string synth_chime() {
    constexpr std::uint32_t kRate = 22050;
    constexpr std::uint32_t kSamples = 9922;
    constexpr std::uint32_t kDataBytes = kSamples * 2;
    std::string out;
    out.reserve(44 + kDataBytes);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFFU);
    };
    auto u16 = [&](std::uint32_t v) {
        out += static_cast<char>(v & 0xFFU);
        out += static_cast<char>((v >> 8U) & 0xFFU);
    };
    out += "RIFF";
    u32(36 + kDataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(kDataBytes);
    for (std::uint32_t n = 0; n < kSamples; ++n) {
        const float t = static_cast<float>(n) / static_cast<float>(kRate);
        float frequency = 0.0F;
        float envelope = 0.0F;
        if (t < 0.2F) {
            frequency = 880.0F;
            envelope = std::max(0.0F, (t / -0.2F) * 0.3F + 1.0F);
        } else {
            frequency = 1320.0F;
            envelope = std::min(1.0F, std::max(0.0F, (0.45F - t) * 4.0F));
        }
        const float value = std::sin(t * frequency * 6.2831855F) * envelope * 0.5F;
        const float scaled = std::clamp(value * 32767.0F, -32768.0F, 32767.0F);
        const auto sample = static_cast<std::int16_t>(scaled);  // truncates toward zero
        u16(static_cast<std::uint16_t>(sample));
    }
    return out;
}

std::optional<std::string> interpreter_guard(std::string_view program, const std::vector<std::string>& args,
                                             const platform::EnvLookup& env) {
    const bool has_braces = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.find('{') != std::string::npos && a.find('}') != std::string::npos;
    });
    if (!has_braces) return std::nullopt;
    if (auto stem = interpreter_stem(program, env)) return stem;
    // A wrapper runs the program its arguments name ("nice -n 5 bash -c …", "timeout 3 setsid sh -c
    // …", "find . -exec sh -c … {} +"). Telling its options from that program needs each wrapper's
    // syntax, so every argument after a wrapper counts: one that names an interpreter is refused as
    // the interpreter itself would be. A further wrapper among them is looked through the same way.
    if (!is_wrapper(program, env)) return std::nullopt;
    for (const std::string& arg : args) {
        if (auto stem = interpreter_stem(arg, env)) return stem;
    }
    return std::nullopt;
}

std::string replace_placeholders(std::string_view arg, const EventInfo& event,
                                 const std::optional<std::filesystem::path>& snapshot,
                                 const std::optional<std::filesystem::path>& clip) {
    std::string out(arg);
    if (out.find('{') == std::string::npos) return out;
    replace_all(out, "{label}", event.label);
    replace_all(out, "{source}", event.source);
    replace_all(out, "{rule}", event.rule);
    replace_all(out, "{time}", event.time);
    replace_all(out, "{kind}", event.kind);
    replace_all(out, "{count}", std::to_string(event.count));
    replace_all(out, "{score}", two_decimals(event.score));
    replace_all(out, "{snapshot}", snapshot ? snapshot->string() : std::string());
    replace_all(out, "{clip}", clip ? clip->string() : std::string());
    return out;
}

std::string csv_line(const EventInfo& event, const std::optional<std::filesystem::path>& snapshot) {
    std::string line = event.time;
    line += ',';
    line += csv_quoted(event.source);
    line += ',';
    line += csv_quoted(event.rule);
    line += ',';
    line += event.kind;
    line += ',';
    line += csv_quoted(event.label);
    line += ',';
    line += two_decimals(event.score);
    line += ',';
    line += std::to_string(event.count);
    line += ',';
    if (event.track_id) line += std::to_string(*event.track_id);
    line += ',';
    line += csv_quoted(snapshot ? snapshot->string() : std::string());
    line += '\n';
    return line;
}

void run_action(ActionJobState& job, const Action& action, const std::optional<std::filesystem::path>& clip) {
    const std::string_view tag = action.tag();
    // Notify, sound, webhook and program make noise: the cooldown and quiet mode record them instead.
    const auto unless_quiet = [&](auto run) {
        job.outcomes.push_back(action_is_quiet(job.event) ? ok(tag, std::string(kQuiet)) : run());
    };
    try {
        // One handler per kind and no generic one: a kind without its runner does not compile.
        std::visit(json::Overloaded{
                       [&](const Action::Notify&) { unless_quiet([&] { return run_notify(job); }); },
                       [&](const Action::Sound& sound) { unless_quiet([&] { return run_sound(job, sound); }); },
                       // The runner saved the snapshot before the actions ran and recorded its outcome.
                       [](const Action::Snapshot&) {},
                       // The pipeline's clip recorder makes the clip; the runner replaces this outcome
                       // once the clip settles.
                       [&](const Action::Clip&) { job.outcomes.push_back(ok("clip", "recording")); },
                       [&](const Action::Webhook& webhook) {
                           unless_quiet([&] { return run_webhook(job, webhook); });
                       },
                       [&](const Action::Program& program) {
                           unless_quiet([&] { return run_program(job, program, clip); });
                       },
                       // Evidence, not noise: written even when quiet.
                       [&](const Action::Log& log) { job.outcomes.push_back(run_log(job, log)); },
                   },
                   action.value);
    } catch (const std::exception& e) {
        job.outcomes.push_back(failed(tag, e.what()));
    } catch (...) {
        job.outcomes.push_back(failed(tag, "unknown error"));
    }
}

}  // namespace vistrel
