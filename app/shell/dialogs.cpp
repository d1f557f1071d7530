/*
 * Builds GTK choosers and message boxes from what the page asked for and hands the user's choice
 * back from their "response" handlers. The show functions return as soon as the window is up, so
 * whatever the handler needs later travels in a small heap struct attached to the signal, and GLib
 * frees that struct together with the handler. A file choice comes back as JSON text through a
 * callback, while a script dialog's answer is written into WebKit's own dialog object, which is
 * then closed to let the page go on.
 */
#include "app/shell/dialogs.hpp"

#include "app/context/app_config.hpp"
#include "json/write.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

namespace vistrel::app {

// The options are read in full before this returns, so they need not outlive the call; only `done`
// and the multiple flag are kept for the response. A missing option, or one of the wrong type,
// counts as false or as empty text.
void show_file_dialog(GtkWindow* parent, bool save, const json::Value* options,
                      std::function<void(const std::string& answer_json)> done) {
    auto flag = [&](std::string_view key) {
        const json::Value* v = options != nullptr ? options->find(key) : nullptr;
        return v != nullptr && v->get_bool() != nullptr && *v->get_bool();
    };
    auto text = [&](std::string_view key) -> std::string {
        const json::Value* v = options != nullptr ? options->find(key) : nullptr;
        return v != nullptr && v->is_string() ? *v->get_string() : std::string();
    };
    // A save names one file, so directory and multiple are dropped for it even when the page sends
    // them; GTK does not allow multiple selection in save mode.
    const bool directory = !save && flag("directory");
    const bool multiple = !save && flag("multiple");
    const std::string title = text("title");
    // The native chooser is not a widget that a parent owns: the reference returned here is ours,
    // and the response handler drops it. Null for the title or the button labels gives GTK's
    // defaults.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (const std::string path = text("defaultPath"); !path.empty()) {
        // For a save, "/home/u/events.csv" opens /home/u with events.csv filled in as the name. A
        // path that ends in a slash or is an existing directory has no file name to suggest and
        // goes to the other branch, as a folder.
        if (save && std::filesystem::path(path).has_filename() && !std::filesystem::is_directory(path)) {
            gtk_file_chooser_set_current_folder(fc, std::filesystem::path(path).parent_path().c_str());
            gtk_file_chooser_set_current_name(fc, std::filesystem::path(path).filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(fc, path.c_str());
        }
    }
    if (const json::Value* filters = options != nullptr ? options->find("filters") : nullptr;
        filters != nullptr && filters->get_array() != nullptr) {
        for (const auto& f : *filters->get_array()) {
            // A new filter has a floating reference, which the chooser takes over in add_filter,
            // so there is no unref here.
            GtkFileFilter* filter = gtk_file_filter_new();
            if (const json::Value* name = f.find("name"); name != nullptr && name->is_string())
                gtk_file_filter_set_name(filter, name->get_string()->c_str());
            if (const json::Value* exts = f.find("extensions"); exts != nullptr && exts->get_array() != nullptr) {
                for (const auto& ext : *exts->get_array()) {
                    // An extension comes without its dot: "csv" becomes the pattern "*.csv".
                    // Elements that are not strings are skipped.
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + *ext.get_string()).c_str());
                }
            }
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    // What the handler needs after this function has returned. The lambda below must convert to a
    // plain C function pointer and so cannot capture; it gets this struct as its data pointer
    // instead.
    struct DialogState {
        std::function<void(const std::string&)> done;
        bool multiple;
    };
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                              auto* st = static_cast<DialogState*>(data);
                              // Stays null for every response but ACCEPT, so Cancel and closing
                              // the window look alike to the page.
                              std::string answer = "null";
                              if (response == GTK_RESPONSE_ACCEPT) {
                                  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                                  json::Value list = json::Array{};
                                  for (GSList* f = files; f != nullptr; f = f->next) {
                                      list.push(json::Value(static_cast<const char*>(f->data)));
                                  }
                                  // GTK hands over both the list and the strings in it, hence the
                                  // full free with g_free.
                                  g_slist_free_full(files, g_free);
                                  const auto* items = list.get_array();
                                  // The page gets the shape it asked for, not one that depends on
                                  // the count: with multiple set, a single file still answers
                                  // ["/x"], otherwise "/x".
                                  if (st->multiple) answer = json::to_string(list);
                                  else if (!items->empty()) answer = json::to_string(items->front());
                              }
                              st->done(answer);
                              // Drops the reference from gtk_file_chooser_native_new. The state is
                              // freed along with the handler, so `done` has to be called before
                              // this.
                              g_object_unref(dialog);
                          }),
                          new DialogState{std::move(done), multiple},
                          [](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); },
                          GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// The page's dark palette for the few widgets a message box has. Installed once for the screen and
// matched only by the class, so no other window changes.
void use_dark_colours(GtkWidget* box) {
    // A plain flag is enough because dialogs are made on the GTK main thread only.
    static bool installed = false;
    if (!installed) {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, R"(
.vistrel-dark, .vistrel-dark box, .vistrel-dark buttonbox { background-color: #171717; color: #f2f2f2; }
.vistrel-dark label { color: #f2f2f2; }
.vistrel-dark label.secondary, .vistrel-dark label:disabled { color: #a6a6a6; }
.vistrel-dark button { background-image: none; background-color: #262626; color: #f2f2f2; border-color: #3d3d3d;
  box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }
.vistrel-dark button:hover { background-color: #2f2f2f; border-color: #ffffff; }
.vistrel-dark button:focus { outline-color: #ffffff; }
.vistrel-dark entry { background-image: none; background-color: #1f1f1f; color: #f2f2f2; border-color: #3d3d3d; box-shadow: none; }
.vistrel-dark entry selection { background-color: #f2f2f2; color: #0e0e0e; }
)",
                                        -1, nullptr);
        // Application priority outranks the toolkit's theme, so these colours win over it. The
        // screen keeps its own reference to the provider, which is why ours can be dropped next.
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(box), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        installed = true;
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(box), kDarkDialogClass);
}

}  // namespace

// The message goes through "%s" because GTK treats that argument as a printf format: a page text
// such as "100%s" must appear as it is and not be expanded.
GtkWidget* new_message_box(GtkWindow* parent, bool alert, const char* message, bool dark) {
    GtkWidget* box = gtk_message_dialog_new(
        parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        message != nullptr ? message : "");
    gtk_window_set_title(GTK_WINDOW(box), std::string(kProductName).c_str());
    if (dark) use_dark_colours(box);
    // Makes Enter stand for OK; the prompt's entry relies on this through its activates-default
    // setting.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return box;
}

// Takes a reference on WebKit's dialog so that it can be answered after this function returns; the
// page stays blocked until the response handler closes it. The entry exists for prompts only, and
// its pointer is borrowed from the box.
void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, bool dark) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    GtkWidget* box = new_message_box(parent, type == WEBKIT_SCRIPT_DIALOG_ALERT, webkit_script_dialog_get_message(dialog), dark);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
        gtk_entry_set_text(GTK_ENTRY(entry), initial != nullptr ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
    }
    struct Open {
        WebKitScriptDialog* dialog;
        GtkWidget* entry;
    };
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
                              auto* open = static_cast<Open*>(data);
                              // Anything else, Cancel as well as closing the box
                              // (GTK_RESPONSE_DELETE_EVENT), counts as a refusal.
                              const bool ok = response == GTK_RESPONSE_OK;
                              switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
                              case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                              case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                                  webkit_script_dialog_confirm_set_confirmed(open->dialog, ok ? TRUE : FALSE);
                                  break;
                              case WEBKIT_SCRIPT_DIALOG_PROMPT:
                                  // A cancelled prompt answers null: no text is set.
                                  if (ok && open->entry != nullptr) {
                                      webkit_script_dialog_prompt_set_text(
                                          open->dialog, gtk_entry_get_text(GTK_ENTRY(open->entry)));
                                  }
                                  break;
                              case WEBKIT_SCRIPT_DIALOG_ALERT: break;
                              }
                              // The answer must be set before the close, since closing lets the
                              // page read it. The box goes last because the prompt's text is read
                              // from its entry above.
                              webkit_script_dialog_close(open->dialog);
                              gtk_widget_destroy(GTK_WIDGET(shown));
                          }),
                          new Open{webkit_script_dialog_ref(dialog), entry},
                          [](gpointer data, GClosure*) {
                              // Runs when the handler goes away with the box, also when the parent
                              // window takes the box down without a response, so the dialog
                              // reference is dropped in both cases.
                              auto* open = static_cast<Open*>(data);
                              webkit_script_dialog_unref(open->dialog);
                              delete open;
                          },
                          GConnectFlags{});
    gtk_widget_show_all(box);
    // Typing goes straight into a prompt; the other boxes start on OK, so the keyboard can answer
    // them at once.
    if (entry != nullptr) {
        gtk_widget_grab_focus(entry);
    } else if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)) {
        gtk_widget_grab_focus(ok);
    }
}

}  // namespace vistrel::app
