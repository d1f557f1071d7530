#include "platform/notifier.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <utility>

#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace vistrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A GError owned here.
struct ErrorPtr {
    GError* error = nullptr;
    ErrorPtr() = default;
    ErrorPtr(const ErrorPtr&) = delete;
    ErrorPtr& operator=(const ErrorPtr&) = delete;
    ~ErrorPtr() {
        if (error != nullptr) g_error_free(error);
    }
};

// One asynchronous GIO operation finished on the calling thread's own main context.
struct Pending {
    bool done = false;
    GDBusConnection* connection = nullptr;  // the result of a connect
    GVariant* reply = nullptr;              // the result of a call
    ErrorPtr error;
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (connection != nullptr) g_object_unref(connection);
        if (reply != nullptr) g_variant_unref(reply);
    }
};

gboolean wake_up(gpointer) { return G_SOURCE_REMOVE; }

// Runs the context until the operation is done or the deadline passes; answers whether it is done.
bool run_until(GMainContext* context, const Pending& pending, Clock::time_point deadline) {
    while (!pending.done) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(timer, wake_up, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

// Cancels the operation and waits for its callback, which GIO always delivers.
void cancel_and_settle(GMainContext* context, GCancellable* cancellable, const Pending& pending) {
    g_cancellable_cancel(cancellable);
    while (!pending.done) g_main_context_iteration(context, TRUE);
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto& pending = *static_cast<Pending*>(data);
    pending.connection = g_dbus_connection_new_for_address_finish(result, &pending.error.error);
    pending.done = true;
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto& pending = *static_cast<Pending*>(data);
    pending.reply = g_dbus_connection_call_finish(static_cast<GDBusConnection*>(static_cast<void*>(source)), result,
                                                  &pending.error.error);
    pending.done = true;
}

// The bus or the notification service is missing, rather than the service refusing this one call.
bool service_missing(GError* error) {
    if (error == nullptr) return false;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) != FALSE ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) != FALSE) {
        return true;
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool missing = remote != nullptr && (std::string_view(remote) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                               std::string_view(remote) == "org.freedesktop.DBus.Error.NameHasNoOwner");
    g_free(remote);
    return missing;
}

// What a markup-capable server would read as markup, written as text.
std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string error_text(GError* error) {
    if (error == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message != nullptr ? std::string(error->message) : std::string("unknown error");
}

// The session bus address without auto-launching a bus.
std::optional<std::string> session_bus_address(const EnvLookup& env) {
    if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        if (address->find("autolaunch:") != std::string::npos) return std::nullopt;
        return address;
    }
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        const std::string socket = *runtime + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

}  // namespace

struct DesktopNotifier::State {
    std::string app_name;
    std::chrono::milliseconds limit;
    EnvLookup env;

    std::mutex mutex;
    // Guarded by mutex; a reference of our own, replaced once the bus closes it.
    GDBusConnection* connection = nullptr;
    // Guarded by mutex: whether the server on `connection` reads bodies as markup, once it answered.
    std::optional<bool> body_markup;
    // The system's text of a missing bus or service is logged once; each notification then says
    // only that notifications are not available.
    std::atomic<bool> unavailable_logged{false};

    std::string unavailable(std::string_view cause) {
        if (!unavailable_logged.exchange(true)) log::warn("notify", "notifications are not available: {}", cause);
        return std::string(kNotificationsUnavailable);
    }

    // Asks the server for its capabilities until it answers once on this connection. A server that does not answer in
    // time is taken to read markup: escaping for one that does not shows "&amp;" at worst, while
    // the reverse would let event text become markup.
    bool reads_markup(GMainContext* context, GDBusConnection* bus, Clock::time_point deadline) {
        {
            std::lock_guard lock(mutex);
            if (bus == connection && body_markup) return *body_markup;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        GCancellable* cancellable = g_cancellable_new();
        Pending pending;
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(left.count()), cancellable, answered,
                               &pending);
        const bool done = run_until(context, pending, deadline);
        if (!done) cancel_and_settle(context, cancellable, pending);
        g_object_unref(cancellable);
        if (!done) return true;
        // Only an answer describes the server. An error (no server yet, or one that does not know
        // the question) is used for this notification alone: a markup-reading server started later
        // on the same bus must still be asked.
        if (pending.reply == nullptr) return false;
        bool markup = false;
        {
            GVariantIter* iter = nullptr;
            const gchar* capability = nullptr;
            g_variant_get(pending.reply, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &capability)) {
                if (std::string_view(capability) == "body-markup") markup = true;
            }
            g_variant_iter_free(iter);
        }
        std::lock_guard lock(mutex);
        if (bus == connection) body_markup = markup;
        return markup;
    }

    ~State() {
        if (connection != nullptr) g_object_unref(connection);
    }

    // A new reference to an open connection, made on this thread's context when none is kept.
    std::expected<GDBusConnection*, std::string> connect(GMainContext* context, Clock::time_point deadline) {
        {
            std::lock_guard lock(mutex);
            if (connection != nullptr && g_dbus_connection_is_closed(connection) == FALSE) {
                return g_object_ref(connection);
            }
        }
        const auto address = session_bus_address(env);
        if (!address) return std::unexpected("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");

        GCancellable* cancellable = g_cancellable_new();
        Pending pending;
        g_dbus_connection_new_for_address(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, connected, &pending);
        const bool done = run_until(context, pending, deadline);
        if (!done) cancel_and_settle(context, cancellable, pending);
        g_object_unref(cancellable);
        if (!done) return std::unexpected("the session bus did not answer");
        if (pending.connection == nullptr) return std::unexpected(error_text(pending.error.error));

        std::lock_guard lock(mutex);
        if (connection != nullptr) g_object_unref(connection);
        connection = g_object_ref(pending.connection);
        body_markup.reset();
        return g_object_ref(pending.connection);
    }
};

DesktopNotifier::DesktopNotifier(std::string app_name, std::chrono::milliseconds limit, EnvLookup env)
    : state_(std::make_unique<State>()) {
    state_->app_name = std::move(app_name);
    state_->limit = limit;
    state_->env = std::move(env);
}

DesktopNotifier::~DesktopNotifier() = default;

std::optional<std::string> DesktopNotifier::notify(std::string_view title, std::string_view body) {
    const auto deadline = Clock::now() + state_->limit;
    // Our own context: the callbacks of this call run here, on this thread, and nowhere else.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct ContextGuard {
        GMainContext* context;
        ~ContextGuard() {
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        }
    } context_guard{context};

    auto connection = state_->connect(context, deadline);
    if (!connection) return state_->unavailable(connection.error());
    struct ConnectionGuard {
        GDBusConnection* connection;
        ~ConnectionGuard() { g_object_unref(connection); }
    } connection_guard{*connection};

    const std::string app = to_valid_utf8(state_->app_name);
    const std::string summary = to_valid_utf8(title);
    // Half the time left for the question, so the notification itself always gets its share.
    const auto ask_until = Clock::now() + (deadline - Clock::now()) / 2;
    const bool markup = state_->reads_markup(context, *connection, ask_until);
    const std::string text = markup ? escape_markup(to_valid_utf8(body)) : to_valid_utf8(body);
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", app.c_str(), 0U, "", summary.c_str(), text.c_str(),
                      g_variant_new_strv(nullptr, 0), g_variant_new_array(g_variant_type_checked_("{sv}"), nullptr, 0),
                      -1);

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return std::nullopt;
    }
    GCancellable* cancellable = g_cancellable_new();
    Pending pending;
    g_dbus_connection_call(*connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(left.count()), cancellable, answered,
                           &pending);
    const bool done = run_until(context, pending, deadline);
    if (!done) cancel_and_settle(context, cancellable, pending);
    g_object_unref(cancellable);
    // Silence within the limit: the server has the request and is slow to say so.
    if (!done) return std::nullopt;
    if (pending.reply != nullptr) return std::nullopt;
    if (g_error_matches(pending.error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE) return std::nullopt;
    if (service_missing(pending.error.error)) return state_->unavailable(error_text(pending.error.error));
    return "could not show the notification: " + error_text(pending.error.error);
}

}  // namespace vistrel::platform
