#include "platform/child_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/thread_guard.hpp"

namespace vistrel::platform {

namespace {

// How often children are polled when the kernel gives no pidfd for one of them.
constexpr int kFallbackPollMs = 200;

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return Fd(static_cast<int>(fd));
#else
    (void)pid;
#endif
    return Fd();
}

struct Child {
    Process process;
    Fd pidfd;  // invalid when the kernel has none: polled on a timer instead
};

}  // namespace

struct ChildReaper::State {
    Fd wake;  // eventfd: a new child or the stop request
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::vector<Child> children;
    bool stopping = false;

    NamedThread thread;

    void signal() const {
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            bool any_without_pidfd = false;
            fds.clear();
            fds.push_back({wake.get(), POLLIN, 0});
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                for (auto it = children.begin(); it != children.end();) {
                    auto ended = it->process.try_wait();
                    if (!ended || ended->has_value()) {
                        it = children.erase(it);
                        continue;
                    }
                    if (it->pidfd) {
                        fds.push_back({it->pidfd.get(), POLLIN, 0});
                    } else {
                        any_without_pidfd = true;
                    }
                    ++it;
                }
            }
            const int rc = ::poll(fds.data(), fds.size(), any_without_pidfd ? kFallbackPollMs : -1);
            if (rc < 0 && errno != EINTR) {
                log::error("actions", "child reaper cannot wait: {}", os_error(errno).message);
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(wake.get(), &count, sizeof count);
            }
        }
    }
};

std::expected<std::unique_ptr<ChildReaper>, Error> ChildReaper::start() {
    auto state = std::make_shared<State>();
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake) return std::unexpected(os_error(errno));
    auto thread = NamedThread::start({.name = "vistrel-reaper"}, [state] { state->run(); });
    if (!thread) return std::unexpected(thread.error());
    state->thread = std::move(*thread);
    return std::unique_ptr<ChildReaper>(new ChildReaper(std::move(state)));
}

ChildReaper::ChildReaper(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->signal();
    state_->thread.join();
    // The children still held are killed and reaped as their Process objects go.
}

void ChildReaper::adopt(Process child) {
    Fd pidfd = open_pidfd(child.pid());
    {
        std::lock_guard lock(state_->mutex);
        state_->children.push_back({std::move(child), std::move(pidfd)});
    }
    state_->signal();
}

std::size_t ChildReaper::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->children.size();
}

std::expected<ChildReaper*, Error> shared_child_reaper() {
    static std::mutex mutex;
    // Never destroyed: children running at exit are left to run on.
    static ChildReaper* reaper = nullptr;
    std::lock_guard lock(mutex);
    if (reaper == nullptr) {
        auto started = ChildReaper::start();
        if (!started) return std::unexpected(started.error());
        reaper = started->release();
    }
    return reaper;
}

}  // namespace vistrel::platform
