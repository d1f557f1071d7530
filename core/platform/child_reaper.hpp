#pragma once

// One thread ("vistrel-reaper") that owns every program and sound player the actions started until
// each has ended, so no child becomes a zombie and no thread is spent per child. Ended children are
// seen through pidfds (a poll on all of them at once); where the kernel has none, every child is
// polled a few times a second instead.
//
// Destroying a reaper kills and reaps the children it still holds (Process does that). The one
// process-wide reaper (shared_child_reaper) is never destroyed, so children that run when the program
// exits carry on by themselves.

#include <expected>
#include <memory>

#include "platform/error.hpp"
#include "platform/process.hpp"

namespace vistrel::platform {

class ChildReaper {
public:
    // Starts the thread; fails with the system's text when it cannot be created.
    [[nodiscard]] static std::expected<std::unique_ptr<ChildReaper>, Error> start();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Takes the child over; it is reaped once it ends. Any thread.
    void adopt(Process child);
    // Children held that have not been reaped yet.
    [[nodiscard]] std::size_t held() const;

    struct State;

private:
    explicit ChildReaper(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The process-wide reaper, started on first use; an error when its thread cannot be started (a later
// call tries again).
[[nodiscard]] std::expected<ChildReaper*, Error> shared_child_reaper();

}  // namespace vistrel::platform
