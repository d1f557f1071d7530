#pragma once

// The bridge's plugin commands, answered by the shell itself once access control has admitted
// them: plugin:event|listen and |unlisten (the page's event listeners), plugin:dialog|open and
// |save (file choosers), plugin:opener|open_url (only what the opener's scope admits). GTK main
// thread only.

#include "app/shell/bridge.hpp"
#include "app/shell/command_thread.hpp"
#include "app/shell/pending_reply.hpp"

#include <gtk/gtk.h>

namespace vistrel::app {

class DialogStub;

// What the plugin commands use of the shell.
struct PluginHost {
    EventListeners& listeners;
    // Launching a browser can take a moment: it runs here, and the answer waits for it, not the window.
    CommandThread& commands;
    // The parent of file dialogs; null when the window is gone.
    GtkWindow* window;
    // Test builds: file dialogs answered from a list. Null: the real choosers.
    DialogStub* dialog_stub;
};

void run_plugin_command(const BridgeCall& call, PendingReply pending, const PluginHost& host);

}  // namespace vistrel::app
