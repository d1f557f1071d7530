#pragma once

// The process-wide crash hook and the values it reads.
//
// The first telemetry_init installs it once for the process:
// - std::set_terminate: an uncaught exception (also one leaving a std::thread body), a noexcept
//   violation or a direct std::terminate writes a report, then the previous terminate handler runs;
// - fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): a handler on the thread's alternate
//   stack (the installing thread's is made here, every platform::NamedThread makes its own, so a
//   stack overflow is reported too) writes a report with async-signal-safe calls only, then hands
//   the signal on to the handler that was in place before (or the default disposition);
// - record_thread_failure, handed to platform::NamedThread as on_failure, reports an exception that
//   a guarded thread body threw (the thread ends, the process goes on).
//
// A report is written only while crash reports are enabled and a data folder is recorded. The file
// "crash-pending.json" is created exclusively, so the first crash wins: a report already waiting, or
// one being written by another crashing thread, is never replaced or interleaved. The next run's
// worker sends it.
//
// Report fields on Linux: "location" is the innermost frame of the program outside the C/C++
// runtime, as module+0xoffset (module file name only, so no folder names leak); "backtrace" has one
// frame a line, "  3: module+0xoffset" (plus the symbol when the module exports one). Both can be
// turned into source lines offline with the build's debug information (addr2line -e module offset).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::telemetry {

// The opt-out found by a policy check; never cleared.
void set_policy_opted_out();
[[nodiscard]] bool policy_opted_out();

// Whether the hook writes reports now (read by the hook on any thread at any time).
void set_crash_reporting_enabled(bool on);
[[nodiscard]] bool crash_reporting_enabled();

// Records the folder for crash reports; only the first non-empty folder is kept.
void record_crash_data_dir(const std::filesystem::path& dir);
[[nodiscard]] std::optional<std::filesystem::path> crash_data_dir();

// Installs the hook; later calls do nothing.
void install_crash_hook();

// Reports an exception that a thread body threw and a thread guard caught (platform::ThreadFailure).
void record_thread_failure(std::string_view what);

namespace detail {

// Tests: forget the opt-out, the enabled flag, the recorded folder and a report already written by
// this process, so each case starts as a fresh process would. The hook stays installed.
void reset_process_state_for_testing();

// The signal handler's JSON writer for one report, into a fixed buffer (no allocation). Exposed so
// tests can hold it to the same bytes as write_crash_report for ASCII text. Answers the length
// written, 0 when the buffer is too small.
std::size_t write_report_fixed(char* out, std::size_t capacity, std::string_view message, std::string_view location,
                               std::string_view thread, std::string_view backtrace);

}  // namespace detail

}  // namespace vistrel::telemetry
