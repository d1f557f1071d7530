#pragma once

// What the client and the worker share: the unbounded channel of messages, the deadline that cuts
// the worker's uploads short at shutdown, and the worker's "ended" flag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "telemetry/event.hpp"

namespace vistrel::telemetry::detail {

struct SetEnabled {
    bool on = false;
};
struct Shutdown {};

// The channel's message, as sent by the client in the order each thread sent it.
using Message = std::variant<Event, SetEnabled, Shutdown>;

struct Link {
    // Guards the queue and the three end-of-life flags.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Message> queue;
    // Every sending end is gone: the worker reads what is left, then treats it as Shutdown.
    bool senders_gone = false;
    // The worker no longer receives: sends are dropped.
    bool receiver_gone = false;
    // The worker thread has finished its exit steps.
    bool worker_ended = false;

    // Steady-clock nanoseconds after which an upload gives up without an answer; set by
    // telemetry_shutdown so the last upload leaves time for the queue file.
    std::atomic<std::int64_t> upload_deadline_ns{std::numeric_limits<std::int64_t>::max()};

    // Drops the message when the worker has gone. Never blocks beyond the queue's lock.
    void send(Message message);

    enum class Wait { Received, Timeout, Closed };
    // Waits up to `timeout` for the next message; `closed` once the queue is empty and every
    // sending end is gone.
    Wait receive(std::chrono::milliseconds timeout, std::optional<Message>& out);

    // The worker's receiving end goes away: queued and later messages are discarded.
    void close_receiver();
    void mark_worker_ended();
    bool wait_worker_ended(std::chrono::milliseconds timeout);
};

// The sending end shared by every copy of a client; its end closes the channel.
struct SenderEnd {
    explicit SenderEnd(std::shared_ptr<Link> l) : link(std::move(l)) {}
    SenderEnd(const SenderEnd&) = delete;
    SenderEnd& operator=(const SenderEnd&) = delete;
    ~SenderEnd();
    std::shared_ptr<Link> link;
};

[[nodiscard]] inline std::int64_t steady_ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace vistrel::telemetry::detail
