// Crashes in a child process (the helper program) and what the next start does with the report.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/scratch_dir.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/test_server.hpp"
#include "telemetry/worker.hpp"

namespace vistrel::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vistrel::testing::read_file;
using vistrel::testing::ScratchDir;
using vistrel::testing::write_file;

constexpr const char* kChildHome = "/home/demo-user";

// Runs the helper with a small, known environment (the home folder the report must not show).
platform::ExitStatus run_helper(const std::string& mode, const fs::path& data, bool enabled = true) {
    platform::SpawnOptions options;
    options.program = TELEMETRY_CRASH_HELPER;
    options.args = {mode, data.string()};
    if (!enabled) options.args.emplace_back("disabled");
    options.env = std::vector<std::string>{std::string("HOME=") + kChildHome, "USER=demo-user", "PATH=/usr/bin:/bin"};
    // The sanitizer runtimes of a sanitizer build read their settings from the environment.
    // The sanitizers' own fatal-signal handlers stay out: the crash hook hands a signal on to the
    // handler before it, and the child must end by its signal as a user's program would.
    constexpr const char* kNoSanitizerHandlers = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string setting = value != nullptr ? value : "";
        if (std::string_view(name) != "LSAN_OPTIONS") setting += std::string(setting.empty() ? "" : ":") + kNoSanitizerHandlers;
        options.env->push_back(std::string(name) + "=" + setting);
    }
    options.stderr_mode = platform::Stdio::Null;
    auto child = platform::Process::spawn(options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return {};
    auto status = child->wait();
    EXPECT_TRUE(status);
    return status ? *status : platform::ExitStatus{};
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override { detail::reset_process_state_for_testing(); }

    std::optional<CrashReport> report() const {
        if (!fs::exists(crash_file())) return std::nullopt;
        return read_crash_report(read_file(crash_file()));
    }
    fs::path crash_file() const { return data / kCrashFile; }

    // Starts and ends a client on the folder, as the next run of the program would.
    void next_start() {
        TelemetryOptions options;
        options.timing.receive_timeout = 20ms;
        options.timing.flush_interval = 1h;
        options.executable_dir = dir / "exe";
        options.user_policy_file = dir / "user";
        options.machine_policy_file = dir / "machine";
        options.api_base = server.base();
        std::optional<TelemetryClient> client = telemetry_init(data, "vistrel", "2.0.0", true, options);
        const WorkerWatch watch = client->watch();
        client.reset();
        ASSERT_TRUE(watch.wait(20s));
    }

    ScratchDir dir;
    fs::path data = dir / "config" / "com.velmora.vistrel";
    testing::TestServer server;
};

struct CrashCase {
    const char* mode;
    std::optional<int> signal;   // how the child ends
    std::optional<int> code;
    const char* message;         // the whole message, or its start when it ends in "*"
    const char* thread;
};

class CrashModeTest : public CrashTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashModeTest, LeavesOneReportThatTheNextStartSendsOnce) {
    const CrashCase& c = GetParam();
    const platform::ExitStatus status = run_helper(c.mode, data);
    EXPECT_EQ(status.signal, c.signal);
    EXPECT_EQ(status.code, c.code);

    const auto written = report();
    ASSERT_TRUE(written) << "no readable report: " << (fs::exists(crash_file()) ? read_file(crash_file()) : "none");
    const std::string_view message = c.message;
    if (message.ends_with('*')) {
        EXPECT_TRUE(written->message.starts_with(message.substr(0, message.size() - 1))) << written->message;
    } else {
        EXPECT_EQ(written->message, message);
    }
    EXPECT_EQ(written->thread, c.thread);
    // The innermost frame of the program itself, by module and offset: no folder names.
    const std::string_view module = "telemetry_crash_helper+0x";
    EXPECT_TRUE(written->location.starts_with(module) && written->location.size() > module.size() &&
                written->location.find_first_not_of("0123456789abcdef", module.size()) == std::string::npos)
        << written->location;
    EXPECT_TRUE(written->backtrace.starts_with("  0: ")) << written->backtrace;
    EXPECT_NE(written->backtrace.find("telemetry_crash_helper+0x"), std::string::npos) << written->backtrace;
    EXPECT_EQ(read_file(crash_file()).find(kChildHome), std::string::npos);
    EXPECT_EQ(fs::status(crash_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    next_start();
    auto crashes = server.received("/api/crash");
    ASSERT_EQ(crashes.size(), 1U);
    const std::string install_id = read_file(data / kInstallIdFile);
    EXPECT_EQ(crashes[0].body, crash_body({"vistrel", "2.0.0", install_id, "linux"}, *written));
    EXPECT_FALSE(fs::exists(crash_file()));

    next_start();
    EXPECT_EQ(server.received("/api/crash").size(), 1U);
}

// The message of an exception that names a file in the home folder and a stream with a password.
constexpr const char* kFailure = "cannot open ~/videos/yard.mp4 after rtsp://***@10.0.0.5/live";

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashModeTest,
    ::testing::Values(
        CrashCase{"segv", SIGSEGV, std::nullopt, "fatal signal SIGSEGV at address 0x0", "main"},
        CrashCase{"segv-thread", SIGSEGV, std::nullopt, "fatal signal SIGSEGV at address 0x0", "crash-worker"},
        CrashCase{"abort", SIGABRT, std::nullopt, "fatal signal SIGABRT", "main"},
        CrashCase{"stack-overflow", SIGSEGV, std::nullopt, "fatal signal SIGSEGV at address 0x*", "main"},
        CrashCase{"stack-overflow-thread", SIGSEGV, std::nullopt, "fatal signal SIGSEGV at address 0x*",
                  "crash-worker"},
        // A handler installed before ours still gets the signal, after the report is on disk.
        CrashCase{"segv-previous", std::nullopt, 7, "fatal signal SIGSEGV at address 0x0", "main"},
        CrashCase{"abort-previous", std::nullopt, 7, "fatal signal SIGABRT", "main"},
        CrashCase{"terminate", SIGABRT, std::nullopt, "terminate called without an active exception", "main"},
        CrashCase{"throw-thread", SIGABRT, std::nullopt, kFailure, "crash-worker"},
        CrashCase{"guarded-thread", std::nullopt, 0, kFailure, "crash-worker"}),
    [](const auto& param_info) {
        std::string name = param_info.param.mode;
        for (char& ch : name) {
            if (ch == '-') ch = '_';
        }
        return name;
    });

TEST_F(CrashTest, FirstReportWinsAndTheDefaultHandlingStillRuns) {
    EXPECT_EQ(run_helper("terminate", data).signal, SIGABRT);
    const std::string first = read_file(crash_file());
    ASSERT_FALSE(first.empty());
    // Another crash, while the first report waits (the child's own uploads fail): nothing changes,
    // and the process still ends by its signal.
    EXPECT_EQ(run_helper("segv", data).signal, SIGSEGV);
    EXPECT_EQ(read_file(crash_file()), first);
}

TEST_F(CrashTest, NoReportWhileTelemetryIsOff) {
    EXPECT_EQ(run_helper("segv", data, false).signal, SIGSEGV);
    EXPECT_EQ(run_helper("throw-thread", data, false).signal, SIGABRT);
    EXPECT_FALSE(fs::exists(crash_file()));
}

}  // namespace
}  // namespace vistrel::telemetry
