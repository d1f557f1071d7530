#pragma once

// One running desktop program per user. The first launch takes an exclusive flock on
// "instance.lock" and listens on "instance.sock", both in $XDG_RUNTIME_DIR/com.velmora.vistrel/
// (fallback /tmp/vistrel-<uid>, mode 0700). A later launch finds the lock held, sends "show" over
// the socket and exits 0 whether or not an answer comes. The lock dies with its process, so after a
// crash (kill -9) the next launch takes over; a stale socket file is replaced.
//
// The listener accepts only peers of the same user (SO_PEERCRED) and only the word "show". It runs
// on a thread of its own; `on_show` is called there and must only post to the GTK loop.

#include "platform/env.hpp"
#include "platform/fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vistrel::app {

// The per-user folder, created 0700. A /tmp fallback that exists but is not our own private folder
// (another owner, a symlink, group or world access) is refused.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_dir(
    const platform::EnvLookup& env = platform::process_env());

class PrimaryInstance {
public:
    PrimaryInstance(PrimaryInstance&&) noexcept = default;
    PrimaryInstance& operator=(PrimaryInstance&&) noexcept = default;
    ~PrimaryInstance();

    // Starts answering second launches.
    void listen(std::function<void()> on_show);
    // Stops the listener thread (called at exit; the destructor does it too).
    void stop();

private:
    friend std::expected<std::optional<PrimaryInstance>, std::string> claim_instance(
        const std::filesystem::path&, std::chrono::milliseconds);
    PrimaryInstance() = default;

    platform::Fd lock_;
    platform::Fd socket_;
    platform::Fd wake_;  // eventfd that ends the listener's poll
    std::thread listener_;
};

// The primary instance when this launch is the first; nothing when another instance holds the lock
// (it has then been asked to show its window, waiting at most `answer_wait` for its answer).
// Fails only when the folder cannot be used.
[[nodiscard]] std::expected<std::optional<PrimaryInstance>, std::string> claim_instance(
    const std::filesystem::path& dir, std::chrono::milliseconds answer_wait = std::chrono::seconds(2));

// Sends "show" to the primary; whether it answered "ok" in time.
[[nodiscard]] bool ask_primary_to_show(const std::filesystem::path& dir, std::chrono::milliseconds wait);

}  // namespace vistrel::app
