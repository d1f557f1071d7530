#pragma once

// Back-pressure for the media answers. WebKit pulls an answer's stream as fast as reads complete and
// queues each chunk for the web process in this process's memory, whether the web process keeps up
// or not: three parallel 256 MiB clips once held more than 500 MiB here. The window admits a bounded
// number of bytes handed to WebKit and not yet known to be delivered; a stream's read waits while it
// is full. Delivery is learnt from a fence: a message sent behind the chunks whose answer can only
// come once the web process has taken every message before it (the shell evaluates a no-op script in
// the page). One fence is out at a time, sent once a quarter of the window is unconfirmed or a read
// waits; its answer confirms what was handed over before it was sent. Less than a quarter may stay
// unconfirmed after the last read, which leaves the window open.
//
// A fence that is not answered within the patience counts as passed all the same: a web process
// that never answers (hung, or busy in a way that keeps its scripts from running) must not stall
// every stream for ever. What WebKit may hold then grows by at most one window per patience, and a
// late answer of that fence confirms nothing more.
//
// Main thread only (the GTK loop, where WebKit reads the streams and fences are answered).

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace vistrel::app {

class DeliveryWindow : public std::enable_shared_from_this<DeliveryWindow> {
public:
    // Sends a fence; `passed` must be called once (also when the fence failed: a page gone takes
    // nothing more, so nothing is waiting for it).
    using Fence = std::function<void(std::function<void()> passed)>;

    static constexpr std::chrono::milliseconds kDefaultPatience{5000};

    DeliveryWindow(std::size_t limit, Fence fence, std::chrono::milliseconds patience = kDefaultPatience)
        : limit_(limit), fence_(std::move(fence)), patience_(patience) {}
    ~DeliveryWindow();
    DeliveryWindow(const DeliveryWindow&) = delete;
    DeliveryWindow& operator=(const DeliveryWindow&) = delete;

    // Whether another chunk may be handed over now.
    [[nodiscard]] bool open() const { return unconfirmed_ < limit_; }
    [[nodiscard]] std::size_t unconfirmed() const { return unconfirmed_; }
    [[nodiscard]] std::size_t limit() const { return limit_; }

    // `n` more bytes were handed over.
    void handed(std::size_t n);
    // Runs `resume` once the window is open: at once when it is, else in arrival order as fences
    // confirm bytes.
    void when_open(std::function<void()> resume);

private:
    void send_fence();
    // The fence `seq` passed (answered, or out of patience); a fence already settled is ignored.
    void settle(std::uint64_t seq, std::size_t covered);

    std::size_t limit_;
    Fence fence_;
    std::chrono::milliseconds patience_;
    std::uint64_t fence_seq_ = 0;
    guint patience_timer_ = 0;
    std::size_t unconfirmed_ = 0;
    bool fence_out_ = false;
    std::deque<std::function<void()>> waiting_;
};

}  // namespace vistrel::app
