#pragma once

// The hand-over of front-end events from any thread to the GTK main loop. First in, first out,
// and a push never blocks on the page. Past `capacity` queued events the oldest "preview" is
// dropped (a newer preview of the source supersedes it); phases and events are never dropped.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace vistrel::app {

struct QueuedEvent {
    std::string name;
    std::string payload;  // JSON text
};

class EmitQueue {
public:
    explicit EmitQueue(std::size_t capacity = 256) : capacity_(capacity) {}

    // Appends; answers true when the queue was empty, i.e. the caller must schedule a drain.
    bool push(QueuedEvent event);
    // Takes everything queued, oldest first.
    [[nodiscard]] std::deque<QueuedEvent> take_all();
    [[nodiscard]] std::size_t dropped_previews() const;

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<QueuedEvent> queue_;
    std::size_t dropped_ = 0;
};

}  // namespace vistrel::app
