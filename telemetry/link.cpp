#include "telemetry/link.hpp"

namespace vistrel::telemetry::detail {

void Link::send(Message message) {
    {
        std::lock_guard lock(mutex);
        if (receiver_gone) return;
        queue.push_back(std::move(message));
    }
    changed.notify_all();
}

Link::Wait Link::receive(std::chrono::milliseconds timeout, std::optional<Message>& out) {
    std::unique_lock lock(mutex);
    const bool ready =
        changed.wait_for(lock, timeout, [this] { return !queue.empty() || senders_gone; });
    if (!queue.empty()) {
        out = std::move(queue.front());
        queue.pop_front();
        return Wait::Received;
    }
    return ready ? Wait::Closed : Wait::Timeout;
}

void Link::close_receiver() {
    std::deque<Message> dropped;
    {
        std::lock_guard lock(mutex);
        receiver_gone = true;
        dropped.swap(queue);
    }
}

void Link::mark_worker_ended() {
    {
        std::lock_guard lock(mutex);
        worker_ended = true;
    }
    changed.notify_all();
}

bool Link::wait_worker_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return worker_ended; });
}

SenderEnd::~SenderEnd() {
    {
        std::lock_guard lock(link->mutex);
        link->senders_gone = true;
    }
    link->changed.notify_all();
}

}  // namespace vistrel::telemetry::detail
