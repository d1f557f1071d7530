#pragma once

// Child processes: a small owner of one started program (fork and exec), with optional pipes.
//
// - The program gets an argv array, never a shell command line.
// - Every descriptor we create is close-on-exec, so no other child (started at the same moment from
//   another thread) keeps our pipe ends open and end-of-stream still arrives.
// - The child gets only its three standard streams: descriptors we inherited without close-on-exec
//   are closed in the child too.
// - The child starts with default signal dispositions and an empty signal mask: our ignored SIGPIPE
//   is not handed on, so a tool writing into a closed pipe ends as it normally would.
// - The child dies with us: the kernel sends it SIGKILL when the thread that started it ends (and so
//   when the program ends, however it ends), so no tool outlives the program and writes files that
//   nobody names. A child handed to another thread to be waited for still dies when its starting
//   thread ends: start programs on a thread that lives as long as they should.
// - kill(), wait() and try_wait() may be called from several threads at once. The child is reaped
//   under one lock and a signal is sent only while the child is still unreaped, so a signal never
//   reaches a recycled pid and no status is waited for twice.
// - Destroying a Process whose child is still running kills it (SIGKILL) and reaps it: no zombies.
//
// Nothing else in the program may reap our children (no SIGCHLD set to SIG_IGN, no waitpid(-1)).

#include <sys/types.h>

#include <csignal>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace vistrel::platform {

// What a standard stream of the child is connected to.
enum class Stdio {
    Null,     // /dev/null
    Inherit,  // our own stream (never use it for standard output in the agent server)
    Pipe,     // a pipe whose other end the Process holds
};

struct SpawnOptions {
    // A path containing "/" runs that file; a bare name is looked up with find_program on our PATH.
    std::string program{};
    // The arguments after the program name; argv[0] is `program` as given.
    std::vector<std::string> args{};
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Null;
    Stdio stderr_mode = Stdio::Null;
    // Replaces the whole environment with these "NAME=value" entries; unset inherits ours.
    std::optional<std::vector<std::string>> env{};
    // The child's working folder; unset keeps ours. A relative program path is taken from there.
    std::optional<std::filesystem::path> cwd{};
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code{};
    std::optional<int> signal{};

    [[nodiscard]] bool success() const { return code == 0; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Process {
public:
    // Starts the program. Fails with the system's text ("No such file or directory", "Permission
    // denied"), also when the working folder cannot be entered, or when the program, an argument, an
    // environment entry or the working folder contains a NUL character.
    [[nodiscard]] static std::expected<Process, Error> spawn(const SpawnOptions& options);

    Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Kills and reaps a child that is still running.
    ~Process();

    [[nodiscard]] pid_t pid() const;

    // Our ends of the pipes asked for (invalid Fd otherwise). Move one out to hand it to another
    // thread; close standard input to give the child end-of-stream.
    [[nodiscard]] Fd& stdin_pipe() { return stdin_; }
    [[nodiscard]] Fd& stdout_pipe() { return stdout_; }
    [[nodiscard]] Fd& stderr_pipe() { return stderr_; }
    void close_stdin() { stdin_.reset(); }

    // Waits until the child has ended and answers how. Every call after the first answers the same.
    [[nodiscard]] std::expected<ExitStatus, Error> wait();
    // Answers how the child ended, or nothing while it runs. Does not block.
    [[nodiscard]] std::expected<std::optional<ExitStatus>, Error> try_wait();
    // Sends a signal (SIGKILL unless told otherwise) and does not wait. A child already reaped is
    // not signalled, and that counts as success.
    std::expected<void, Error> kill(int signal = SIGKILL);

private:
    struct State;
    std::unique_ptr<State> state_;
    Fd stdin_;
    Fd stdout_;
    Fd stderr_;
};

// The executable file a program name stands for, or nothing. A name containing "/" stands for
// itself. A bare name is looked up in the absolute folders of PATH (empty and relative entries are
// skipped: they would name the working folder); without PATH in "/bin:/usr/bin".
[[nodiscard]] std::optional<std::filesystem::path> find_program(const std::string& name,
                                                                const EnvLookup& env = process_env());

// The video tool to run: VISTREL_FFMPEG when it is set and not empty (a path as given, even when no
// file is there, so the caller can name it; a bare name looked up on PATH), else "ffmpeg" on PATH.
// Nothing when no tool is found.
[[nodiscard]] std::optional<std::filesystem::path> ffmpeg_program(const EnvLookup& env = process_env());

}  // namespace vistrel::platform
