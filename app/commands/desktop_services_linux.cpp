/*
 * Checks that a path exists, turns its absolute form into a file URI and hands that to GIO,
 * returning an error text when a step fails. Showing a file prepares the URIs of the file and its
 * folder on the calling thread, then leaves the bus call and its fallback to a detached thread,
 * whose failures reach only the log. The restart request is a separate atomic flag.
 */
#include "app/commands/desktop_services.hpp"

#include "platform/log.hpp"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace vistrel::app {

namespace {

std::atomic<bool> g_restart{false};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!uri) return std::unexpected(std::string(error ? error->message : "not a file path"));
    return std::string(uri.get());
}

std::expected<void, std::string> existing(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
    return {};
}

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* raw = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != FALSE;
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!ok) return std::unexpected(std::string(error ? error->message : "could not start a program"));
    return {};
}

// Blocks its thread for the bus connection and then up to 5 seconds for the reply.
void show_items_or_open_folder(const std::string& item_uri, const std::string& folder_uri) {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (bus != nullptr) {
        const char* items[] = {item_uri.c_str(), nullptr};
        // GLib expects the error pointer to be null when a call begins.
        raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
        // Takes ownership of the call's error, if any, so it is freed on both paths.
        error.reset(raw);
        g_object_unref(bus);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return;
        }
    }
    // Reached without a bus, after an error reply or after the timeout.
    if (auto opened = launch_default(folder_uri); !opened) {
        log::warn("shell", "show in file manager: {}", opened.error());
    }
}

}  // namespace

std::expected<void, std::string> open_with_default_program(const std::filesystem::path& path) {
    if (auto found = existing(path); !found) return found;
    auto uri = file_uri(std::filesystem::absolute(path));
    if (!uri) return std::unexpected(uri.error());
    return launch_default(*uri);
}

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path) {
    if (auto found = existing(path); !found) return found;
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    auto item = file_uri(absolute);
    if (!item) return std::unexpected(item.error());
    auto folder = file_uri(absolute.parent_path());
    if (!folder) return std::unexpected(folder.error());
    // The URIs are copied into the closure because the detached thread can outlive this call.
    std::thread([item = *item, folder = *folder] { show_items_or_open_folder(item, folder); }).detach();
    return {};
}

// Nothing here clears the flag, so a request stands until the process ends.
void request_restart() { g_restart.store(true); }

bool restart_requested() { return g_restart.load(); }

}  // namespace vistrel::app
