// Test helper: starts telemetry on the folder it is given, then crashes as asked.
//
//   telemetry_crash_helper <mode> <data-dir> [disabled]
//
// Modes: segv (null write on the main thread), segv-thread (the same on a thread named
// "crash-worker"), abort, terminate (std::terminate with no exception), throw-thread (an exception
// leaves a std::thread body named "crash-worker"), guarded-thread (a platform::NamedThread body
// throws; its guard reports the failure and the process exits 0), stack-overflow (main thread),
// stack-overflow-thread (a platform::NamedThread named "crash-worker"), segv-previous and
// abort-previous (a handler installed before telemetry ends the process with code 7).

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vistrel;

// A write through a pointer the compiler cannot see is null, so a real fault happens (and the
// undefined-behaviour checker does not end the program first).
__attribute__((no_sanitize("null"), noinline)) void write_through_null() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline)) int recurse(int depth) {
    volatile char block[1024];
    block[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return recurse(depth + 1) + block[0];
}

std::string failure_text() {
    // What a failing source might say: a path under the home folder and a stream URL with a password.
    const char* home = std::getenv("HOME");
    return std::string("cannot open ") + (home != nullptr ? home : "") +
           "/videos/yard.mp4 after rtsp://admin:hunter2@10.0.0.5/live";
}

constexpr int kPreviousHandlerCode = 7;

extern "C" void previous_handler(int) { std::_Exit(kPreviousHandlerCode); }

// Another library's handler, in place before telemetry starts.
void install_previous_handler(int sig) {
    struct sigaction action {};
    action.sa_handler = previous_handler;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // A crash here is expected: no core file.
    rlimit no_core{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &no_core);

    const std::string mode = argv[1];
    const fs::path data_dir = argv[2];
    const bool enabled = !(argc > 3 && std::strcmp(argv[3], "disabled") == 0);

    if (mode == "segv-previous") install_previous_handler(SIGSEGV);
    if (mode == "abort-previous") install_previous_handler(SIGABRT);

    telemetry::TelemetryOptions options;
    options.executable_dir = data_dir / "no-such-folder";
    options.user_policy_file = data_dir / "no-such-folder" / "user";
    options.machine_policy_file = data_dir / "no-such-folder" / "machine";
    // Nothing listens on port 1 of the loopback address; the worker's uploads fail at once.
    options.api_base = "http://127.0.0.1:1";
    const auto client = telemetry::telemetry_init(data_dir, "vistrel", "9.9.9", enabled, options);

    if (mode == "segv" || mode == "segv-previous") {
        write_through_null();
    } else if (mode == "segv-thread") {
        std::thread([] {
            platform::set_current_thread_name("crash-worker");
            write_through_null();
        }).join();
    } else if (mode == "abort" || mode == "abort-previous") {
        std::abort();
    } else if (mode == "terminate") {
        std::terminate();
    } else if (mode == "throw-thread") {
        std::thread([] {
            platform::set_current_thread_name("crash-worker");
            throw std::runtime_error(failure_text());
        }).join();
    } else if (mode == "guarded-thread") {
        auto thread = platform::NamedThread::start(
            {.name = "crash-worker", .stack_size = 0, .on_failure = telemetry::record_thread_failure},
            [] { throw std::runtime_error(failure_text()); });
        if (!thread) return 3;
        thread->join();
        std::_Exit(0);
    } else if (mode == "stack-overflow") {
        return recurse(0);
    } else if (mode == "stack-overflow-thread") {
        auto thread = platform::NamedThread::start({.name = "crash-worker", .stack_size = 256 * 1024, .on_failure = {}},
                                                   [] { (void)recurse(0); });
        if (!thread) return 3;
        thread->join();
    }
    return 4;
}
