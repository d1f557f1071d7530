/*
 * Puts the indicator and its two-item menu on the desktop and tracks whether the watcher's bus
 * name has an owner. The constructor writes the icon to a file, builds the menu, activates the
 * indicator and then starts the bus watch. Menu clicks and bus changes come back through static
 * callbacks that receive the Impl pointer, so Impl has to stay at one address while they can fire.
 */
#include "app/shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace vistrel::app {

struct Tray::Impl {
    std::function<void()> on_show;
    std::function<void()> on_quit;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    guint watch = 0;
    bool host = false;

    static void show_activated(GtkMenuItem*, gpointer self) { static_cast<Impl*>(self)->on_show(); }
    static void quit_activated(GtkMenuItem*, gpointer self) { static_cast<Impl*>(self)->on_quit(); }
    static void host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<Impl*>(self)->host = true;
    }
    static void host_vanished(GDBusConnection*, const gchar*, gpointer self) { static_cast<Impl*>(self)->host = false; }
};

Tray::Tray(const WindowIcon& icon, const std::filesystem::path& icon_dir, std::function<void()> on_show,
           std::function<void()> on_quit)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_show = std::move(on_show);
    impl_->on_quit = std::move(on_quit);

    // The indicator takes icons by name from a folder.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    // The file's stem must equal the icon name given to the indicator below, which looks it up in
    // this folder.
    const std::string icon_file = (icon_dir / "vistrel-tray.png").string();
    gdk_pixbuf_save(pixbuf, icon_file.c_str(), "png", nullptr, nullptr);
    // No destroy function was passed with the pixels, so this frees the wrapper and leaves
    // icon.rgba to its owner.
    g_object_unref(pixbuf);

    impl_->indicator = app_indicator_new("com.velmora.vistrel", "vistrel-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(impl_->indicator, icon_dir.c_str());
    app_indicator_set_icon_full(impl_->indicator, "vistrel-tray", "Velmora Vistrel");
    app_indicator_set_title(impl_->indicator, "Velmora Vistrel");

    impl_->menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label("Open Velmora Vistrel");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
    g_signal_connect(show, "activate", G_CALLBACK(Impl::show_activated), impl_.get());
    g_signal_connect(quit, "activate", G_CALLBACK(Impl::quit_activated), impl_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), quit);
    gtk_widget_show_all(impl_->menu);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    // A new indicator starts passive, which means hidden, until its status is set.
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);

    // Returns before the name has been looked up: the first callback comes later from the main
    // loop, and until then host_available() answers false.
    impl_->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                    Impl::host_appeared, Impl::host_vanished, impl_.get(), nullptr);
}

Tray::~Tray() {
    // Ended before impl_ is freed, since both watch callbacks write through that pointer.
    if (impl_->watch != 0) g_bus_unwatch_name(impl_->watch);
    if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
}

bool Tray::host_available() const { return impl_->host; }

}  // namespace vistrel::app
