#pragma once

// Hands work to the GTK main loop. Whatever touches the window, the web view or a pending answer
// of the page runs there; other threads post it.

#include <functional>

namespace vistrel::app {

// Runs `fn` on the GTK main loop later; never waits. Safe from any thread.
void post_to_main(std::function<void()> fn);

}  // namespace vistrel::app
