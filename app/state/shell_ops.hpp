#pragma once

// What commands and other threads may ask of the shell. Every operation posts to the GTK main loop
// and returns at once; none waits for the main thread (which may itself be waiting for a command).

#include "app/state/pipeline_sink.hpp"

namespace vistrel::app {

class ShellOps : public EventEmitter {
public:
    // Ends the event loop; the process exits with `code` after the exit handling.
    virtual void exit(int code) = 0;
    // Shows and focuses the main window.
    virtual void show_main_window() = 0;
};

}  // namespace vistrel::app
