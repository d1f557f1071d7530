#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

namespace vistrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Process start(SpawnOptions options) {
    auto process = Process::spawn(options);
    if (!process) throw std::runtime_error("spawn " + options.program + ": " + process.error().message);
    return std::move(*process);
}

// Reads a pipe to its end, but gives up (and fails the test) when nothing ends it within the bound.
std::string read_until_end(Fd& fd, std::chrono::milliseconds bound = 10s) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "the stream did not end within " << bound.count() << " ms; got: " << text;
            return text;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

std::size_t open_fd_count(const fs::path& fd_dir = "/proc/self/fd") {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fd_dir)) ++count;
    return count;
}

// Descriptor number → what it points at ("pipe:[1234]", a path), for one /proc/<pid>/fd folder.
// Entries that vanish while being read are skipped.
std::map<int, std::string> descriptor_targets(const fs::path& fd_dir) {
    std::map<int, std::string> targets;
    for (const auto& entry : fs::directory_iterator(fd_dir)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec) targets[std::stoi(entry.path().filename().string())] = target.string();
    }
    return targets;
}

// True when this process has no child at all, exited or running (nothing left to reap).
bool no_children_left() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// try_wait's answer; an error fails the test.
std::optional<ExitStatus> polled(Process& process) {
    auto result = process.try_wait();
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result ? *result : std::nullopt;
}

// A copy of `options` changed by `change`.
template <typename Change>
SpawnOptions with(SpawnOptions options, Change change) {
    change(options);
    return options;
}

SpawnOptions sh(std::string script, std::vector<std::string> extra = {}) {
    SpawnOptions options{.program = "/bin/sh", .args = {"-c", std::move(script), "sh"}};
    for (auto& arg : extra) options.args.push_back(std::move(arg));
    return options;
}

TEST(Process, PipesCarryDataBothWays) {
    auto cat = start({.program = "/bin/cat", .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe});
    ASSERT_TRUE(write_all(cat.stdin_pipe().get(), "hello\nworld\n").has_value());
    cat.close_stdin();
    EXPECT_EQ(read_until_end(cat.stdout_pipe()), "hello\nworld\n");
    EXPECT_EQ(cat.wait(), (ExitStatus{.code = 0, .signal = {}}));
}

TEST(Process, StandardErrorHasItsOwnPipe) {
    auto p = start(with(sh("echo out; echo err >&2"), [](SpawnOptions& o) {
        o.stdout_mode = Stdio::Pipe;
        o.stderr_mode = Stdio::Pipe;
    }));
    EXPECT_EQ(read_until_end(p.stdout_pipe()), "out\n");
    EXPECT_EQ(read_until_end(p.stderr_pipe()), "err\n");
    EXPECT_TRUE(p.wait()->success());
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* name;
        SpawnOptions options;
        ExitStatus expected;
    };
    const Case cases[] = {
        {"true", {.program = "/bin/true"}, {.code = 0, .signal = {}}},
        {"false", {.program = "/bin/false"}, {.code = 1, .signal = {}}},
        {"exit 7", sh("exit 7"), {.code = 7, .signal = {}}},
        {"killed by itself", sh("kill -TERM $$"), {.code = {}, .signal = SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = start(c.options);
        auto status = p.wait();
        ASSERT_TRUE(status.has_value()) << status.error().message;
        EXPECT_EQ(*status, c.expected);
        EXPECT_EQ(status->success(), c.expected.code == 0);
        // Asked again: the same answer, never a second waitpid.
        EXPECT_EQ(p.wait(), status);
        EXPECT_EQ(polled(p), std::optional<ExitStatus>(*status));
    }
}

TEST(Process, KillEndsARunningChild) {
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto sleeper = start({.program = "/bin/sleep", .args = {"1000"}});
        EXPECT_EQ(polled(sleeper), std::optional<ExitStatus>{});
        ASSERT_TRUE(sleeper.kill(signal).has_value());
        EXPECT_EQ(sleeper.wait(), (ExitStatus{.code = {}, .signal = signal}));
        // Reaped: a second kill signals nobody and is not an error.
        EXPECT_TRUE(sleeper.kill().has_value());
    }
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    const std::vector<std::string> args{"a b", "$HOME", "*", "; rm -rf /", "'\"", "", "{label}", "ünïcode"};
    auto p = start(with(sh("for a; do printf '[%s]\\n' \"$a\"; done", args), [](SpawnOptions& o) {
        o.stdout_mode = Stdio::Pipe;
    }));
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(read_until_end(p.stdout_pipe()), expected);
    EXPECT_TRUE(p.wait()->success());
}

TEST(Process, EnvironmentIsInheritedOrReplaced) {
    ::setenv("VISTREL_PROCESS_TEST", "inherited", 1);
    auto inherit = start(with(sh("printf '%s|%s' \"$VISTREL_PROCESS_TEST\" \"${OTHER-unset}\""), [](SpawnOptions& o) {
        o.stdout_mode = Stdio::Pipe;
    }));
    EXPECT_EQ(read_until_end(inherit.stdout_pipe()), "inherited|unset");

    auto replaced = start(with(sh("printf '%s|%s' \"${VISTREL_PROCESS_TEST-unset}\" \"$OTHER\""), [](SpawnOptions& o) {
        o.stdout_mode = Stdio::Pipe;
        o.env = std::vector<std::string>{"OTHER=given"};
    }));
    EXPECT_EQ(read_until_end(replaced.stdout_pipe()), "unset|given");
    ::unsetenv("VISTREL_PROCESS_TEST");
}

TEST(Process, WorkingFolder) {
    testing::ScratchDir scratch;
    auto pwd = start({.program = "/bin/pwd", .stdout_mode = Stdio::Pipe, .cwd = scratch.path()});
    EXPECT_EQ(read_until_end(pwd.stdout_pipe()), fs::canonical(scratch.path()).string() + "\n");

    // A relative program is found from the child's working folder.
    testing::write_file(scratch / "hello.sh", "#!/bin/sh\necho hi from $0\n");
    ASSERT_EQ(::chmod((scratch / "hello.sh").c_str(), 0755), 0);
    auto relative = start({.program = "./hello.sh", .stdout_mode = Stdio::Pipe, .cwd = scratch.path()});
    EXPECT_EQ(read_until_end(relative.stdout_pipe()), "hi from ./hello.sh\n");
}

TEST(Process, SpawnErrorsCarryTheSystemText) {
    testing::ScratchDir scratch;
    testing::write_file(scratch / "not-executable", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((scratch / "not-executable").c_str(), 0644), 0);
    struct Case {
        const char* name;
        SpawnOptions options;
        const char* message;
    };
    const Case cases[] = {
        {"missing file", {.program = "/nonexistent/ffmpeg"}, "No such file or directory"},
        {"bare name not on PATH", {.program = "vistrel-no-such-program"}, "No such file or directory"},
        {"empty program", {.program = ""}, "No such file or directory"},
        {"not executable", {.program = (scratch / "not-executable").string()}, "Permission denied"},
        {"a folder", {.program = scratch.path().string()}, "Permission denied"},
        {"missing working folder", {.program = "/bin/true", .cwd = scratch / "gone"}, "No such file or directory"},
        {"NUL in the program", {.program = std::string("/bin/true\0x", 11)}, "the program contains a NUL character"},
        {"NUL in an argument", {.program = "/bin/true", .args = {"ok", std::string("a\0b", 3)}},
         "an argument contains a NUL character"},
        {"NUL in the environment", {.program = "/bin/true", .env = std::vector<std::string>{std::string("A=\0", 3)}},
         "an environment entry contains a NUL character"},
        {"NUL in the working folder", {.program = "/bin/true", .cwd = fs::path(std::string("/tmp\0x", 6))},
         "the working folder contains a NUL character"},
    };
    const std::size_t fds_before = open_fd_count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options = c.options;
        // Failed starts must release the pipes made for them too.
        options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Pipe;
        auto p = Process::spawn(options);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().message, c.message);
    }
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_TRUE(no_children_left());
}

TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // We ignore SIGPIPE (test main) and block SIGUSR1 here; the child must get neither.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t old;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto cat = start({.program = "/bin/cat", .args = {"/proc/self/status"}, .stdout_mode = Stdio::Pipe});
    const std::string status = read_until_end(cat.stdout_pipe());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_TRUE(cat.wait()->success());

    std::map<std::string, std::string> fields;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    // Bit n-1 stands for signal n. glibc keeps 32 and 33 for its own threads and leaves them
    // ignored across posix_spawn; no program can use them, so they are left out.
    const std::uint64_t glibc_internal = (std::uint64_t{1} << 31U) | (std::uint64_t{1} << 32U);
    EXPECT_EQ(std::stoull(fields["SigIgn"], nullptr, 16) & ~glibc_internal, 0U) << fields["SigIgn"];
    EXPECT_EQ(std::stoull(fields["SigBlk"], nullptr, 16), 0U) << fields["SigBlk"];
}

TEST(Process, ChildThatStopsReadingGivesEpipeNotSigpipe) {
    // head reads one byte and leaves; everything after it has nowhere to go.
    auto head = start({.program = "/usr/bin/head", .args = {"-c", "1"}, .stdin_mode = Stdio::Pipe,
                       .stdout_mode = Stdio::Pipe});
    const std::string big(4 << 20, 'x');  // far more than a pipe holds
    auto written = write_all(head.stdin_pipe().get(), big);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, EPIPE);
    EXPECT_EQ(written.error().message, "Broken pipe");
    EXPECT_EQ(read_until_end(head.stdout_pipe()), "x");
    EXPECT_TRUE(head.wait()->success());

    // A child that ends without touching its input.
    auto quitter = start({.program = "/bin/true", .stdin_mode = Stdio::Pipe});
    EXPECT_TRUE(quitter.wait()->success());
    auto late = write_all(quitter.stdin_pipe().get(), "event json\n");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().code, EPIPE);
}

TEST(Process, OurDescriptorsAreCloseOnExecAndStayOutOfOtherChildren) {
    auto cat = start({.program = "/bin/cat", .stdin_mode = Stdio::Pipe, .stdout_mode = Stdio::Pipe,
                      .stderr_mode = Stdio::Pipe});
    for (Fd* fd : {&cat.stdin_pipe(), &cat.stdout_pipe(), &cat.stderr_pipe()}) {
        ASSERT_TRUE(fd->valid());
        EXPECT_GT(fd->get(), 2);
        EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    }
    // Another child started meanwhile holds none of our descriptors beyond its three standard
    // streams (not even what our own parent left open for us). It may open files of its own while
    // it starts, so what it holds is compared with what we hold.
    Fd inherited(::open("/proc/self/status", O_RDONLY));  // no close-on-exec, as a parent might leave one
    ASSERT_TRUE(inherited.valid());
    auto other = start({.program = "/bin/sleep", .args = {"1000"}});
    const auto ours = descriptor_targets("/proc/self/fd");
    for (const auto& [number, target] : descriptor_targets("/proc/" + std::to_string(other.pid()) + "/fd")) {
        if (number <= 2) continue;
        for (const auto& [our_number, our_target] : ours) {
            if (our_number > 2) {
                EXPECT_NE(target, our_target) << "child fd " << number << " is our fd " << our_number;
            }
        }
    }
    // ...so closing our end of cat's input really ends cat's input.
    cat.close_stdin();
    EXPECT_EQ(read_until_end(cat.stdout_pipe()), "");
    EXPECT_TRUE(cat.wait()->success());
}

TEST(Process, NullStreamsKeepTheChildOffOurStandardOutput) {
    // Our standard output is the agent server's protocol channel: by default a child must not write there.
    testing::ScratchDir scratch;
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open((scratch / "our-stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 1);
    ::close(file);
    auto quiet = start(sh("echo leaked; read line; echo \"read:$line\" >&2"));
    auto quiet_status = quiet.wait();
    auto loud = start(with(sh("echo inherited"), [](SpawnOptions& o) {
        o.stdout_mode = Stdio::Inherit;
    }));
    auto loud_status = loud.wait();
    ::dup2(saved, 1);
    ::close(saved);

    EXPECT_TRUE(quiet_status->success());
    EXPECT_TRUE(loud_status->success());
    EXPECT_EQ(testing::read_file(scratch / "our-stdout"), "inherited\n");
}

TEST(Process, DestructorKillsAndReapsARunningChild) {
    pid_t pid = -1;
    {
        auto sleeper = start({.program = "/bin/sleep", .args = {"1000"}, .stdin_mode = Stdio::Pipe});
        pid = sleeper.pid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(no_children_left());
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// A program that ends without stopping its children (a crash, kill -9, an exit that skips the
// destructors) takes them with it: no tool it started lives on to write files nobody names. This test
// process adopts the orphan (child subreaper) so it can see how the orphan ended.
TEST(Process, ChildDiesWithTheProgramThatStartedIt) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pid_pipe[2];
    ASSERT_EQ(::pipe(pid_pipe), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        (void)::close(pid_pipe[0]);
        auto sleeper = Process::spawn({.program = "/bin/sleep", .args = {"300"}, .stdin_mode = Stdio::Pipe});
        const pid_t child = sleeper ? sleeper->pid() : -1;
        if (::write(pid_pipe[1], &child, sizeof child) < 0) ::_exit(2);
        ::_exit(0);  // no destructor runs: the child is left behind
    }
    (void)::close(pid_pipe[1]);
    pid_t child = -1;
    const ssize_t got = ::read(pid_pipe[0], &child, sizeof child);
    (void)::close(pid_pipe[0]);
    int program_status = 0;
    ASSERT_EQ(::waitpid(program, &program_status, 0), program);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));
    ASSERT_GT(child, 0);
    // The orphan is ours now; it must end by itself, killed, long before its 300 s are up.
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (reaped == 0) {
        (void)::kill(child, SIGKILL);
        (void)::waitpid(child, &status, 0);
    }
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, child) << "the child outlived the program that started it";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Process, MovingKeepsOneOwner) {
    auto first = start({.program = "/bin/sleep", .args = {"1000"}});
    const pid_t first_pid = first.pid();
    Process moved = std::move(first);
    EXPECT_EQ(moved.pid(), first_pid);
    EXPECT_EQ(first.pid(), -1);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract

    // Assigning over a running child kills and reaps that child.
    moved = start({.program = "/bin/true"});
    EXPECT_TRUE(moved.wait()->success());
    EXPECT_TRUE(no_children_left());
}

TEST(Process, ManySpawnsLeakNoDescriptorsAndNoZombies) {
    const std::size_t fds_before = open_fd_count();
    for (int i = 0; i < 500; ++i) {
        SpawnOptions options{.program = "/bin/true",
                             .stdin_mode = Stdio::Pipe,
                             .stdout_mode = Stdio::Pipe,
                             .stderr_mode = Stdio::Pipe};
        if (i % 2 == 0) {
            auto p = start(options);
            ASSERT_TRUE(p.wait()->success());
        } else {
            // Dropped without waiting: the destructor reaps.
            auto p = start(options);
        }
    }
    EXPECT_EQ(open_fd_count(), fds_before);
    EXPECT_TRUE(no_children_left());
}

TEST(Process, KillAndWaitFromTwoThreads) {
    // The stall monitor kills while the capture thread waits; neither may reap twice or signal a
    // recycled pid, and both must see the same end.
    for (int round = 0; round < 50; ++round) {
        auto sleeper = start({.program = "/bin/sleep", .args = {"1000"}});
        std::expected<ExitStatus, Error> waited;
        std::expected<ExitStatus, Error> waited_too;
        std::thread waiter([&] { waited = sleeper.wait(); });
        std::thread second_waiter([&] { waited_too = sleeper.wait(); });
        std::thread killer([&] {
            // Poll too, as the capture thread does while another thread may be waiting.
            (void)sleeper.try_wait();
            (void)sleeper.kill();
            (void)sleeper.try_wait();
            (void)sleeper.kill();
        });
        killer.join();
        waiter.join();
        second_waiter.join();
        ASSERT_TRUE(waited.has_value()) << waited.error().message;
        EXPECT_EQ(*waited, (ExitStatus{.code = {}, .signal = SIGKILL}));
        EXPECT_EQ(waited_too, waited);
    }
    EXPECT_TRUE(no_children_left());
}

TEST(Process, TryWaitWhileAnotherThreadWaits) {
    auto p = start({.program = "/bin/sh", .args = {"-c", "read x; exit 3"}, .stdin_mode = Stdio::Pipe});
    std::expected<ExitStatus, Error> waited;
    std::thread waiter([&] { waited = p.wait(); });
    EXPECT_EQ(polled(p), std::optional<ExitStatus>{});
    p.close_stdin();
    // Bounded poll: try_wait sees the end whether or not the waiter has reaped yet.
    std::optional<ExitStatus> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        auto r = p.try_wait();
        ASSERT_TRUE(r.has_value()) << r.error().message;
        seen = *r;
        if (!seen) std::this_thread::sleep_for(5ms);
    }
    waiter.join();
    EXPECT_EQ(seen, (ExitStatus{.code = 3, .signal = {}}));
    EXPECT_EQ(waited, (ExitStatus{.code = 3, .signal = {}}));
}

EnvLookup table_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(FindProgram, LooksInTheAbsoluteFoldersOfPath) {
    testing::ScratchDir scratch;
    const fs::path bin = scratch / "bin";
    const fs::path other = scratch / "other";
    testing::write_file(bin / "tool", "#!/bin/sh\n");
    testing::write_file(bin / "plain", "text\n");
    testing::write_file(other / "tool", "#!/bin/sh\n");
    fs::create_directories(bin / "folder");
    ASSERT_EQ(::chmod((bin / "tool").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((other / "tool").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((bin / "plain").c_str(), 0644), 0);
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);

    struct Case {
        const char* name;
        std::string program;
        std::optional<std::string> path_var;
        std::optional<fs::path> expected;
    };
    const std::string both = bin.string() + ":" + other.string();
    const Case cases[] = {
        {"first folder wins", "tool", both, bin / "tool"},
        {"order of PATH", "tool", other.string() + ":" + bin.string(), other / "tool"},
        {"not executable is skipped", "plain", both, std::nullopt},
        {"a folder is not a program", "folder", both, std::nullopt},
        {"missing", "nothing", both, std::nullopt},
        {"empty entries mean the working folder: skipped", "tool", ":/nonexistent", std::nullopt},
        {"relative entries: skipped", "tool", "bin", std::nullopt},
        {"empty PATH finds nothing", "sh", "", std::nullopt},
        {"no PATH: /bin:/usr/bin", "sh", std::nullopt, fs::path("/bin/sh")},
        {"a name with a slash stands for itself", (bin / "tool").string(), "", bin / "tool"},
        {"relative path with a slash", "bin/tool", "", fs::path("bin/tool")},
        {"missing path with a slash", (bin / "gone").string(), both, std::nullopt},
        {"empty name", "", both, std::nullopt},
        {"NUL in the name", std::string("tool\0x", 6), both, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> vars;
        if (c.path_var) vars["PATH"] = *c.path_var;
        EXPECT_EQ(find_program(c.program, table_env(vars)), c.expected);
    }
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(FindProgram, FfmpegChoice) {
    testing::ScratchDir scratch;
    testing::write_file(scratch / "ffmpeg", "#!/bin/sh\n");
    testing::write_file(scratch / "bad-ffmpeg", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod((scratch / "ffmpeg").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((scratch / "bad-ffmpeg").c_str(), 0755), 0);
    const std::string path = scratch.path().string();

    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"ffmpeg on PATH", {{"PATH", path}}, scratch / "ffmpeg"},
        {"VISTREL_FFMPEG names a path", {{"PATH", path}, {"VISTREL_FFMPEG", "/opt/x/ffmpeg"}}, fs::path("/opt/x/ffmpeg")},
        {"VISTREL_FFMPEG names a program on PATH", {{"PATH", path}, {"VISTREL_FFMPEG", "bad-ffmpeg"}},
         scratch / "bad-ffmpeg"},
        {"VISTREL_FFMPEG empty counts as unset", {{"PATH", path}, {"VISTREL_FFMPEG", ""}}, scratch / "ffmpeg"},
        {"no ffmpeg anywhere", {{"PATH", "/nonexistent"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ffmpeg_program(table_env(c.env)), c.expected);
    }
}

}  // namespace
}  // namespace vistrel::platform
