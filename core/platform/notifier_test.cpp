// The notifier against a private session bus (dbus-daemon without service activation) and a
// notification service of our own on it: answered, absent, silent.

#include "platform/log.hpp"
#include "platform/notifier.hpp"
#include "platform/private_bus.hpp"
#include "support/scratch_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vistrel::platform {
namespace {

using vistrel::testing::PrivateBus;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GDBus checks incoming calls against this description before on_call sees them, so on_call only
// ever gets these two methods, with arguments of exactly these types. The order of the Notify
// arguments fixes the child indexes read there.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.Notifications on the bus and records what it is asked to show; a silent one
// never answers (until it goes away). It names `capabilities` when asked, or answers an error
// without them, as a server that predates the question.
class NotificationService {
public:
    struct Shown {
        std::string app, title, body;
    };

    NotificationService(const std::string& address, bool silent,
                        std::optional<std::vector<std::string>> capabilities = std::nullopt)
        : silent_(silent), capabilities_(std::move(capabilities)) {
        // Started in the body, not in the initialiser list: thread_ is declared before mutex_,
        // changed_ and ready_, and run() uses all three, so they must exist first. The address is
        // captured by copy because the caller's string need not outlive the constructor.
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mutex_);
        // The predicate also covers a service thread that is ready before the wait begins; its
        // notification alone would then be missed.
        changed_.wait_for(lock, 10s, [&] { return ready_; });
    }
    ~NotificationService() {
        g_main_loop_quit(loop_);
        // Joining lets run() answer the held calls and close its connection while the members it
        // uses are still alive.
        thread_.join();
    }
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // Runs on the service thread, because the object is registered while that thread's own context
    // is the default one. Each invocation handed in must be answered exactly once, here or at the
    // end of run(); answering also releases it.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationService*>(data);
        if (std::string_view(method) == "GetCapabilities") {
            if (self->silent_) {
                // Kept unanswered, so the caller waits until its own time limit or until this
                // service shuts down.
                self->held_.push_back(invocation);
            } else if (!self->capabilities_) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                           "no such method");
            } else {
                GVariantBuilder list;
                // The explicit type lets an empty capability list still produce a valid array of
                // strings.
                g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
                for (const auto& c : *self->capabilities_) g_variant_builder_add(&list, "s", c.c_str());
                // Building the tuple consumes the builder, and the reply takes over the floating
                // tuple, so neither is freed here.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
            }
            return;
        }
        const gchar* app = nullptr;
        const gchar* title = nullptr;
        const gchar* body = nullptr;
        // "&s" borrows pointers into `parameters` without copying. They stay valid only as long as
        // the invocation does, so the strings are copied into shown_ before the call is answered.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 3, "&s", &title);
        g_variant_get_child(parameters, 4, "&s", &body);
        {
            // shown() reads the list from the test's thread while this runs on the service thread.
            std::lock_guard lock(self->mutex_);
            // Recorded before the reply goes out, so a test whose notify() has been answered finds
            // the entry in shown(). A silent service records the call too.
            self->shown_.push_back({app, title, body});
        }
        if (self->silent_) {
            self->held_.push_back(invocation);
        } else {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1U));
        }
    }

    void run(const std::string& address) {
        GMainContext* context = g_main_context_new();
        // Must come before the connection is made and the object registered: GDBus delivers the
        // method calls to the context that is the thread's default at registration, and loop_ runs
        // this one.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a client that can reach the
        // name also finds the object behind it.
        const guint registration = g_dbus_connection_register_object(
            connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        {
            std::lock_guard lock(mutex_);
            // Set only after loop_ exists and the bus has replied to the name request, since the
            // constructor returns on it and the test may notify at once.
            ready_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        // Reached once the destructor quits the loop. A held invocation is still owned by this
        // service, and returning an error both frees it and ends the wait of a caller that is
        // still there.
        for (auto* invocation : held_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Gone", "gone");
        }
        g_dbus_connection_unregister_object(connection, registration);
        // Replies are only queued when returned, and closing does not flush them, so without this
        // the errors above could be lost.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // This and capabilities_ are set before the thread starts and never change, so the service
    // thread reads them without the lock.
    bool silent_;
    std::optional<std::vector<std::string>> capabilities_;
    GMainLoop* loop_ = nullptr;
    std::vector<GDBusMethodInvocation*> held_;  // service thread only
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_, as is shown_.
    bool ready_ = false;
    std::vector<Shown> shown_;
};

// The returned lookup owns its map and answers nothing for any name not in it, so the real session
// bus address of the machine running the test is not seen through it.
EnvLookup bus_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(DesktopNotifier, ShownByTheService) {
    testing::ScratchDir dir;
    PrivateBus bus(dir.path());
    // The order of declaration matters: objects go in reverse, so the notifier and the service are
    // gone before the daemon is killed and its folder removed.
    NotificationService service(bus.address(), false);
    DesktopNotifier notifier("Velmora Vistrel", 1s, bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    EXPECT_EQ(notifier.notify("Person spotted", "Front door on Garage (93% sure)"), std::nullopt);
    // The connection is kept and used again; bad UTF-8 is repaired rather than refused.
    EXPECT_EQ(notifier.notify("Dog left", "Yard \xFF"), std::nullopt);
    const auto shown = service.shown();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].app, "Velmora Vistrel");
    EXPECT_EQ(shown[0].title, "Person spotted");
    EXPECT_EQ(shown[0].body, "Front door on Garage (93% sure)");
    // The lone byte FF is not valid UTF-8 and arrives as U+FFFD, which is the three bytes EF BF
    // BD.
    EXPECT_EQ(shown[1].body, "Yard \xEF\xBF\xBD");
}

// Collects the log lines of one test and restores standard error afterwards.
struct LogLines {
    // Shared with the sink, which holds its own references, so the list and its lock outlive this
    // object for as long as the sink does.
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    LogLines() {
        log::to_sink([lines = lines, lock = lock](log::Level, std::string_view module, std::string_view text) {
            std::lock_guard guard(*lock);
            lines->push_back(std::string(module) + ": " + std::string(text));
        }, false);
    }
    ~LogLines() { log::to_stderr(); }
    // Returns a copy and leaves the collected lines in place; a second call answers the earlier
    // lines again.
    std::vector<std::string> take() {
        std::lock_guard guard(*lock);
        return *lines;
    }
};

TEST(DesktopNotifier, NoServiceSaysSoInPlainWordsAndLogsTheCauseOnce) {
    testing::ScratchDir dir;
    PrivateBus bus(dir.path());
    // Declared before the notifier, so the sink is in place for everything the notifier logs,
    // including while it is destroyed.
    LogLines log_lines;
    DesktopNotifier notifier("Velmora Vistrel", 1s, bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(notifier.notify("t", "b"), std::string(kNotificationsUnavailable));
    const auto lines = log_lines.take();
    // Three failed calls but one line. The sink takes lines from every module, so an unrelated
    // message would break this count too.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("org.freedesktop.Notifications"), std::string::npos) << lines[0];
}

// Event texts are the user's (source and rule names): a markup-reading server must show them as
// written, never as markup; a plain-text server gets them unchanged.
TEST(DesktopNotifier, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
    const std::string body = "Tom & Jerry <a href=\"https://x.invalid\">on</a> Garage";
    // Only &, < and > are replaced; the double quotes stay as they are.
    const std::string escaped = "Tom &amp; Jerry &lt;a href=\"https://x.invalid\"&gt;on&lt;/a&gt; Garage";
    struct Case {
        const char* name;
        // Unset makes the service answer GetCapabilities with an UnknownMethod error, which must
        // count as plain text.
        std::optional<std::vector<std::string>> capabilities;
        std::string shown;
    } cases[] = {
        {"markup", std::vector<std::string>{"actions", "body", "body-markup"}, escaped},
        {"plain", std::vector<std::string>{"actions", "body"}, body},
        {"does not say", std::nullopt, body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bus, service and notifier, so no capability answer carries over
        // from the case before.
        testing::ScratchDir dir;
        PrivateBus bus(dir.path());
        NotificationService service(bus.address(), false, c.capabilities);
        DesktopNotifier notifier("Velmora Vistrel", 5s, bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        EXPECT_EQ(notifier.notify("A & B", body), std::nullopt);
        EXPECT_EQ(notifier.notify("A & B", body), std::nullopt);  // the answer is kept for the connection
        const auto shown = service.shown();
        ASSERT_EQ(shown.size(), 2U);
        for (const auto& s : shown) {
            EXPECT_EQ(s.title, "A & B");  // the summary is never markup
            EXPECT_EQ(s.body, c.shown);
        }
    }
}

// No server when the first notification goes out is no answer about markup: a markup-reading server
// started later on the same bus must still get the body escaped.
TEST(DesktopNotifier, AServerStartedLaterIsAskedAboutMarkup) {
    testing::ScratchDir dir;
    PrivateBus bus(dir.path());
    LogLines log_lines;
    DesktopNotifier notifier("Velmora Vistrel", 5s, bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    EXPECT_EQ(notifier.notify("t", "before"), std::string(kNotificationsUnavailable));
    NotificationService service(bus.address(), false, std::vector<std::string>{"body", "body-markup"});
    EXPECT_EQ(notifier.notify("t", "<a href=\"https://x.invalid\">on</a>"), std::nullopt);
    const auto shown = service.shown();
    // Only the second text is here: the first call failed before any service owned the name, and
    // it is not sent again later.
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].body, "&lt;a href=\"https://x.invalid\"&gt;on&lt;/a&gt;");
}

TEST(DesktopNotifier, SilentServiceCountsAsShownWithinTheLimit) {
    testing::ScratchDir dir;
    PrivateBus bus(dir.path());
    NotificationService service(bus.address(), true);
    DesktopNotifier notifier("Velmora Vistrel", 1s, bus_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    const auto before = Clock::now();
    EXPECT_EQ(notifier.notify("t", "b"), std::nullopt);
    const auto took = Clock::now() - before;
    // The lower bound shows that the notifier really waited for an answer. The upper bound shows
    // that the 1 s limit covers the whole call: a capability question and a Notify each waiting
    // their own second would take about 2 s.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1500ms);
    // Notify itself was sent, although no answer to it ever came.
    EXPECT_EQ(service.shown().size(), 1U);
}

TEST(DesktopNotifier, NoBus) {
    // No daemon is started here, so the folder holds no socket for the cases that point into it.
    testing::ScratchDir dir;
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string_view error;
    } cases[] = {
        {"nothing set", {}, kNotificationsUnavailable},
        {"runtime folder without a bus", {{"XDG_RUNTIME_DIR", dir.path().string()}}, kNotificationsUnavailable},
        {"autolaunch refused", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, kNotificationsUnavailable},
        {"nobody listening", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string()}},
         kNotificationsUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopNotifier notifier("Velmora Vistrel", 1s, bus_env(c.env));
        const auto before = Clock::now();
        const auto error = notifier.notify("t", "b");
        // Half of the notifier's 1 s limit, so a missing bus must fail at once rather than by
        // running out of time.
        EXPECT_LT(Clock::now() - before, 500ms);
        // Stops the test here if notify() reported success, since the next line dereferences the
        // error.
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);
    }
}

}  // namespace
}  // namespace vistrel::platform
