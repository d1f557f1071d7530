#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

extern char** environ;

namespace vistrel::platform {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::unexpected<Error> refused(const char* what) {
    return std::unexpected(Error{std::string(what) + " contains a NUL character", EINVAL});
}

// Keeps our pipe ends off 0, 1 and 2: dup2 onto the same number would leave close-on-exec set and
// the child would start without that stream.
std::expected<int, Error> above_stdio(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    (void)::close(fd);
    if (moved < 0) return std::unexpected(os_error(err));
    return moved;
}

// A close-on-exec pipe: [0] read end, [1] write end.
std::expected<std::array<Fd, 2>, Error> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    auto read_end = above_stdio(fds[0]);
    if (!read_end) {
        (void)::close(fds[1]);
        return std::unexpected(read_end.error());
    }
    Fd r(*read_end);
    auto write_end = above_stdio(fds[1]);
    if (!write_end) return std::unexpected(write_end.error());
    return std::array<Fd, 2>{std::move(r), Fd(*write_end)};
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

// What the child does with one standard stream.
struct ChildStream {
    enum Kind { Keep, DevNull, Dup } kind = Keep;
    int value = -1;  // DevNull: the open flags; Dup: the descriptor to put there
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls are made.
struct ChildPlan {
    const char* file;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    std::array<ChildStream, 3> streams;
    int report;
    pid_t parent;
};

[[noreturn]] void child_failed(int report) {
    const int err = errno;
    if (::write(report, &err, sizeof err) < 0) ::_exit(127);
    ::_exit(127);
}

// In the forked child: default signal dispositions and an empty mask (our ignored SIGPIPE is not
// handed on), death with us (SIGKILL when the starting thread's process is gone; a parent that died
// before the request is seen at once), the three streams, no other descriptor, then the program.
[[noreturn]] void run_child(const ChildPlan& plan) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &deflt, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(plan.report);
    if (::getppid() != plan.parent) ::_exit(127);
    for (int target = 0; target < 3; ++target) {
        const ChildStream& stream = plan.streams[static_cast<std::size_t>(target)];
        if (stream.kind == ChildStream::DevNull) {
            const int fd = ::open("/dev/null", stream.value);
            if (fd < 0) child_failed(plan.report);
            if (fd != target) {
                if (::dup2(fd, target) < 0) child_failed(plan.report);
                (void)::close(fd);
            }
        } else if (stream.kind == ChildStream::Dup) {
            if (::dup2(stream.value, target) < 0) child_failed(plan.report);
        }
    }
    // Descriptors we inherited without close-on-exec (from whoever started us) stay with us too; the
    // report pipe closes itself at exec.
    if (plan.report > 3) (void)::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
    (void)::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
    if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) child_failed(plan.report);
    ::execve(plan.file, plan.argv, plan.envp);
    child_failed(plan.report);
}

bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// The child's bookkeeping, shared by every thread that kills or waits.
struct Process::State {
    pid_t pid = -1;

    // Guards everything below. Reaping happens only under it, and kill() signals only under it
    // while the child is unreaped, so the pid cannot have been recycled by then.
    std::mutex mutex;
    std::condition_variable changed;
    bool reaped = false;
    // A thread is blocked in waitid(WNOWAIT) outside the lock; nobody else may reap meanwhile.
    bool waiting = false;
    ExitStatus status;
    // Set when the child was reaped behind our back (SIGCHLD ignored, someone's waitpid(-1)).
    std::optional<Error> lost;

    // Reaps the child if it has ended. Caller holds `mutex`.
    void reap_if_ended_locked() {
        if (reaped) return;
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            reaped = true;
            lost = os_error(errno);
            return;
        }
        if (info.si_pid == 0) return;  // still running
        reaped = true;
        status = status_from(info);
    }

    [[nodiscard]] std::expected<ExitStatus, Error> result_locked() const {
        if (lost) return std::unexpected(*lost);
        return status;
    }
};

Process::Process() = default;
Process::Process(Process&& other) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Our own child first: killed and reaped like in the destructor.
        Process gone(std::move(*this));
        state_ = std::move(other.state_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

Process::~Process() {
    if (!state_) return;
    bool running;
    {
        std::lock_guard lock(state_->mutex);
        state_->reap_if_ended_locked();
        running = !state_->reaped;
    }
    if (running) {
        (void)kill(SIGKILL);
        (void)wait();
    }
}

pid_t Process::pid() const { return state_ ? state_->pid : -1; }

std::expected<Process, Error> Process::spawn(const SpawnOptions& options) {
    if (has_nul(options.program)) return refused("the program");
    for (const auto& arg : options.args) {
        if (has_nul(arg)) return refused("an argument");
    }
    if (options.env) {
        for (const auto& entry : *options.env) {
            if (has_nul(entry)) return refused("an environment entry");
        }
    }
    if (options.cwd && has_nul(options.cwd->native())) return refused("the working folder");

    Process process;
    // The child's ends of the pipes; closed here once the child has its copies.
    std::array<Fd, 3> child_ends;
    std::array<ChildStream, 3> streams{};
    const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
    std::array<Fd*, 3> our_ends{&process.stdin_, &process.stdout_, &process.stderr_};
    for (int target = 0; target < 3; ++target) {
        const auto index = static_cast<std::size_t>(target);
        switch (modes[index]) {
            case Stdio::Inherit: streams[index] = {ChildStream::Keep, -1}; break;
            case Stdio::Null: streams[index] = {ChildStream::DevNull, target == 0 ? O_RDONLY : O_WRONLY}; break;
            case Stdio::Pipe: {
                auto pipe = make_pipe();
                if (!pipe) return std::unexpected(pipe.error());
                // Standard input: the child reads, we write. Output streams the other way round.
                const std::size_t child_side = target == 0 ? 0 : 1;
                child_ends[index] = std::move((*pipe)[child_side]);
                *our_ends[index] = std::move((*pipe)[1 - child_side]);
                streams[index] = {ChildStream::Dup, child_ends[index].get()};
                break;
            }
        }
    }

    std::vector<char*> argv;
    argv.reserve(options.args.size() + 2);
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (options.env) {
        envp.reserve(options.env->size() + 1);
        for (const auto& entry : *options.env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    // A bare name is looked up here rather than by execvp, which would also try the working folder
    // for empty PATH entries.
    std::string file = options.program;
    if (!file.empty() && file.find('/') == std::string::npos) {
        auto found = find_program(file);
        if (!found) return std::unexpected(os_error(ENOENT));
        file = found->native();
    }

    // The child tells why it could not run the program through this pipe; a successful exec closes
    // it unwritten.
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    ChildPlan plan{file.c_str(), argv.data(), options.env ? envp.data() : environ,
                   options.cwd ? options.cwd->c_str() : nullptr, streams, (*report)[1].get(), ::getpid()};
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(os_error(errno));
    if (pid == 0) run_child(plan);  // never returns
    (*report)[1].reset();
    for (auto& end : child_ends) end.reset();
    int child_errno = 0;
    ssize_t got = 0;
    do {
        got = ::read((*report)[0].get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error(child_errno));
    }
    process.state_ = std::make_unique<State>();
    process.state_->pid = pid;
    return process;
}

std::expected<ExitStatus, Error> Process::wait() {
    if (!state_) return std::unexpected(os_error(ECHILD));
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // One thread blocks in the kernel; the others wait for its answer here.
    s.changed.wait(lock, [&] { return s.reaped || !s.waiting; });
    if (s.reaped) return s.result_locked();
    s.waiting = true;
    lock.unlock();
    // WNOWAIT leaves the child unreaped, so kill() from another thread still addresses our child.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    lock.lock();
    s.waiting = false;
    if (rc == 0) {
        s.reap_if_ended_locked();
    } else if (!s.reaped) {
        s.reaped = true;
        s.lost = os_error(err);
    }
    s.changed.notify_all();
    if (!s.reaped) return std::unexpected(os_error(EAGAIN));  // cannot happen: waitid said it ended
    return s.result_locked();
}

std::expected<std::optional<ExitStatus>, Error> Process::try_wait() {
    if (!state_) return std::unexpected(os_error(ECHILD));
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.reaped && s.waiting) {
        // A waiter is blocked on this child; look without reaping, it reaps.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return std::unexpected(os_error(errno));
        }
        if (info.si_pid == 0) return std::optional<ExitStatus>{};
        return std::optional<ExitStatus>{status_from(info)};
    }
    s.reap_if_ended_locked();
    if (!s.reaped) return std::optional<ExitStatus>{};
    auto result = s.result_locked();
    if (!result) return std::unexpected(result.error());
    return std::optional<ExitStatus>{*result};
}

std::expected<void, Error> Process::kill(int signal) {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    // Unreaped, so the pid is still our child's (perhaps a zombie, which ignores the signal).
    if (::kill(state_->pid, signal) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::optional<std::filesystem::path> find_program(const std::string& name, const EnvLookup& env) {
    if (name.empty() || has_nul(name)) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const std::string search = env("PATH").value_or("/bin:/usr/bin");
    std::string_view rest = search;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ffmpeg_program(const EnvLookup& env) {
    if (auto chosen = env("VISTREL_FFMPEG"); chosen && !chosen->empty()) {
        if (has_nul(*chosen)) return std::nullopt;
        if (chosen->find('/') != std::string::npos) return std::filesystem::path(*chosen);
        return find_program(*chosen, env);
    }
    return find_program("ffmpeg", env);
}

}  // namespace vistrel::platform
