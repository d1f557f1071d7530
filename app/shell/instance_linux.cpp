/*
 * Lets the first launch own a file lock and a Unix socket, and lets later launches reach it
 * through that socket. claim_instance decides the role: the lock's holder binds the socket and
 * gets a PrimaryInstance, others go through ask_primary_to_show and get an empty optional. The
 * owner then calls listen, whose thread serves one peer at a time until stop writes to the
 * eventfd. The lock is what proves ownership; the socket file alone says nothing, as it can
 * outlast its process.
 */
#include "app/shell/instance.hpp"

#include "platform/error.hpp"
#include "platform/folders.hpp"
#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vistrel::app {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return platform::os_error(errno).message; }

// The path has to fit sun_path with its closing zero, so a length equal to the array's size is
// refused already; on Linux, with 108 bytes, 107 characters is the longest.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.size() >= sizeof addr.sun_path) return std::unexpected(std::string("socket path too long"));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Waits until the descriptor is readable (or writable) or the time is up.
bool wait_for(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    // A fixed deadline, so that a poll restarted after EINTR waits just for the time left and
    // signals cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Reads one short line from a peer, at most 16 bytes, within `wait`.
std::string read_word(int fd, std::chrono::milliseconds wait) {
    std::string word;
    char buf[16];
    while (word.size() < sizeof buf && wait_for(fd, POLLIN, wait)) {
        // Asks for no more than what is missing from 16 bytes, so the word cannot outgrow the
        // limit. The line may arrive in pieces: "sh" and then "ow\n" still gives "show".
        const ssize_t n = ::recv(fd, buf, sizeof buf - word.size(), 0);
        if (n <= 0) break;
        word.append(buf, static_cast<std::size_t>(n));
        if (word.find('\n') != std::string::npos) break;
    }
    if (auto nl = word.find('\n'); nl != std::string::npos) word.resize(nl);
    return word;
}

// A peer of another user or with another word is dropped without an answer. The "ok" goes out
// after on_show has returned, so on_show must be quick: the other launch is waiting for it.
void serve_peer(int fd, const std::function<void()>& on_show) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
    if (read_word(fd, std::chrono::milliseconds(1000)) != "show") return;
    on_show();
    (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL);
}

}  // namespace

std::expected<fs::path, std::string> instance_dir(const platform::EnvLookup& env) {
    // Only an absolute path is accepted; an unset, empty or relative value leads to the /tmp
    // folder.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        fs::path dir = fs::path(*runtime) / platform::kAppId;
        if (auto made = platform::ensure_private_dir(dir); !made) return std::unexpected(made.error().message);
        return dir;
    }
    fs::path dir = fmt::format("/tmp/vistrel-{}", ::getuid());
    // An existing folder is no error here, since an earlier launch may have made it; the checks
    // below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
    struct stat st {};
    // lstat looks at a symlink itself, not at its target, so a link fails the directory test. In
    // the mode test 0750 & 077 leaves 050 and is refused, while 0700 leaves 0.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
    }
    return dir;
}

bool ask_primary_to_show(const fs::path& dir, std::chrono::milliseconds wait) {
    auto addr = socket_address(dir / "instance.sock");
    if (!addr) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The primary may hold the lock a moment before its socket listens: retry until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            if (::send(fd.get(), "show\n", 5, MSG_NOSIGNAL) != 5) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // At least one millisecond remains for the answer, even when connecting has used up
            // the whole wait.
            return read_word(fd.get(), std::max(left, std::chrono::milliseconds(1))) == "ok";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::expected<std::optional<PrimaryInstance>, std::string> claim_instance(const fs::path& dir,
                                                                          std::chrono::milliseconds answer_wait) {
    PrimaryInstance primary;
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would
    // hold the flock on after this process had ended.
    primary.lock_.reset(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!primary.lock_) return std::unexpected(errno_text());
    // EWOULDBLOCK means that another open of the file holds the lock, which makes this a later
    // launch; other errors are real failures.
    if (::flock(primary.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(errno_text());
        (void)ask_primary_to_show(dir, answer_wait);
        return std::optional<PrimaryInstance>{};
    }
    const fs::path socket_path = dir / "instance.sock";
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    // Whoever bound it before us is gone: we hold the lock.
    ::unlink(socket_path.c_str());
    // The listening socket is non-blocking so that accept4 returns at once if a peer has gone
    // between poll and accept; otherwise the thread would hang there and miss the wake-up.
    primary.socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!primary.socket_) return std::unexpected(errno_text());
    if (::bind(primary.socket_.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(primary.socket_.get(), 8) != 0) {
        return std::unexpected(errno_text());
    }
    primary.wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!primary.wake_) return std::unexpected(errno_text());
    return std::optional<PrimaryInstance>(std::move(primary));
}

// The thread works through `this`, so the object must already be in its final place and must not
// be moved until stop() has returned. Call it once for a claimed instance: assigning over a
// running std::thread ends the program.
void PrimaryInstance::listen(std::function<void()> on_show) {
    listener_ = std::thread([this, on_show = std::move(on_show)] {
        platform::set_current_thread_name("vistrel-instance");
        platform::run_guarded([&] {
            for (;;) {
                pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // The wake-up is checked before the socket, so a stop wins over a peer that is
                // waiting at the same time.
                if (fds[1].revents != 0) return;
                platform::Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (peer) serve_peer(peer.get(), on_show);
            }
        });
    });
}

void PrimaryInstance::stop() {
    // Makes a second call, an instance that never listened and a moved-from one harmless, which
    // the destructor relies on.
    if (!listener_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
    // Joining before the members go away matters because the thread polls both descriptors. If a
    // peer is being served, this waits until that is done.
    listener_.join();
}

PrimaryInstance::~PrimaryInstance() { stop(); }

}  // namespace vistrel::app
