#include "testing/run_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vistrel::mcp::testing {

std::filesystem::path server_program() { return VISTREL_MCP_PROGRAM; }

ServerRun run_server_program(const std::string& input, const RunOptions& options) {
    platform::SpawnOptions spawn;
    spawn.program = server_program().string();
    spawn.args = options.args;
    spawn.stdin_mode = platform::Stdio::Pipe;
    spawn.stdout_mode = platform::Stdio::Pipe;
    spawn.stderr_mode = platform::Stdio::Pipe;
    std::vector<std::string> env = options.env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    spawn.env = env;
    if (!options.cwd.empty()) spawn.cwd = options.cwd;

    ServerRun run;
    auto process = platform::Process::spawn(spawn);
    if (!process) {
        ADD_FAILURE() << "cannot start " << spawn.program << ": " << process.error().message;
        return run;
    }
    if (options.close_stdout) process->stdout_pipe().reset();

    platform::Fd stdin_fd = std::move(process->stdin_pipe());
    std::thread writer([&run, &input, fd = std::move(stdin_fd)]() mutable {
        if (!platform::write_all(fd.get(), input)) run.input_refused = true;
        fd.reset();
    });

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int out_fd = process->stdout_pipe().get();
    int err_fd = process->stderr_pipe().get();
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            break;
        }
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_fd : err_fd) = -1;
            }
        }
    }
    if (run.timed_out) (void)process->kill();
    writer.join();
    if (auto status = process->wait()) run.status = *status;
    return run;
}

}  // namespace vistrel::mcp::testing
