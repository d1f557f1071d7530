/*
 * Holds events under one mutex; push reports the change from empty to filled, and take_all's swap
 * re-arms that report for the next push.
 */
#include "app/state/emit_queue.hpp"

#include <algorithm>

namespace vistrel::app {

bool EmitQueue::push(QueuedEvent event) {
    std::lock_guard guard(lock_);
    // Read before the eviction, since removing the sole entry does not undo the drain already
    // requested for it.
    const bool was_empty = queue_.empty();
    if (queue_.size() >= capacity_) {
        auto oldest_preview =
            std::find_if(queue_.begin(), queue_.end(), [](const QueuedEvent& e) { return e.name == "preview"; });
        // Without a queued preview the deque grows past capacity_.
        if (oldest_preview != queue_.end()) {
            queue_.erase(oldest_preview);
            ++dropped_;
        }
    }
    queue_.push_back(std::move(event));
    return was_empty;
}

std::deque<QueuedEvent> EmitQueue::take_all() {
    std::lock_guard guard(lock_);
    std::deque<QueuedEvent> out;
    out.swap(queue_);
    return out;
}

std::size_t EmitQueue::dropped_previews() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

}  // namespace vistrel::app
