#pragma once

// The program's own dialogs for the page: the file choosers behind the dialog plugin, and the
// page's alert, confirm and prompt boxes. Both answer asynchronously; the page waits meanwhile.
// GTK main thread only.

#include "json/value.hpp"

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vistrel::app {

// An open or save chooser over `parent` (null: none), as the plugin's `options` ask: title,
// defaultPath, directory, multiple, filters [{name, extensions}]. `done` receives the answer's JSON
// text: the chosen path, a list of paths for a multiple choice, null for a cancel.
void show_file_dialog(GtkWindow* parent, bool save, const json::Value* options,
                      std::function<void(const std::string& answer_json)> done);

// The page's alert, confirm or prompt as a message box over `parent` (null: none) with the
// program's title, not WebKit's "JavaScript - {address}" sheet; in the page's dark colours when
// `dark` (the toolkit's own theme stays light over a dark page).
void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, bool dark);

// The message box behind it, not yet shown: OK (an alert) or OK and Cancel, the program's title.
GtkWidget* new_message_box(GtkWindow* parent, bool alert, const char* message, bool dark);

// The style class that gives a dialog the page's dark colours.
inline constexpr const char* kDarkDialogClass = "vistrel-dark";

}  // namespace vistrel::app
