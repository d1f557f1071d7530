// The desktop opener and the file-manager request against a private desktop: a handler program
// registered in private XDG folders and a private session bus on which the test plays the file
// manager. GIO reads the XDG folders once per process, so they are set up before the first test and
// the environment is restored after the last.

#include "app/commands/desktop_services.hpp"

#include "platform/process.hpp"
#include "support/scratch_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vistrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // for a started program or a bus call to arrive; met in milliseconds

// The desktop every test of this program sees: its folders, its handler's log and its session bus.
class PrivateDesktop : public ::testing::Environment {
public:
    static inline PrivateDesktop* current = nullptr;

    void SetUp() override {
        dir_ = std::make_unique<testing::ScratchDir>();
        const fs::path data = dir_->path() / "data";
        const fs::path config = dir_->path() / "config";
        log_ = dir_->path() / "launched.log";

        // The handler writes the arguments of each start as one line.
        const fs::path opener = testing::write_file(dir_->path() / "opener.sh",
                                                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_.string() + "'\n");
        ::chmod(opener.c_str(), 0755);
        testing::write_file(data / "applications" / "vistrel-test-opener.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
                            "Exec=" + opener.string() + " %u\n"
                            "MimeType=application/x-vistrel-clip;inode/directory;\n");
        // A file type of our own (no shared MIME cache: GIO then reads the globs file itself).
        testing::write_file(data / "mime" / "globs2", "50:application/x-vistrel-clip:*.vclip\n");
        testing::write_file(config / "mimeapps.list",
                            "[Default Applications]\n"
                            "application/x-vistrel-clip=vistrel-test-opener.desktop\n"
                            "inode/directory=vistrel-test-opener.desktop\n");
        fs::create_directories(dir_->path() / "none");

        auto bus = platform::Process::spawn({.program = "dbus-daemon",
                                             .args = {"--config-file=" VISTREL_TEST_BUS_CONFIG, "--nofork",
                                                      "--print-address=1"},
                                             .stdout_mode = platform::Stdio::Pipe});
        ASSERT_TRUE(bus) << bus.error().message;
        bus_ = std::move(*bus);
        std::string address;
        char c = 0;
        while (::read(bus_.stdout_pipe().get(), &c, 1) == 1 && c != '\n') address += c;
        ASSERT_FALSE(address.empty()) << "the session bus printed no address";

        // Nothing of the machine's own desktop: no system handlers or MIME types, no desktop-specific
        // lists, no GVfs or dconf daemons, messages untranslated.
        set("XDG_DATA_HOME", data.string());
        set("XDG_CONFIG_HOME", config.string());
        set("XDG_DATA_DIRS", (dir_->path() / "none").string());
        set("XDG_CONFIG_DIRS", (dir_->path() / "none").string());
        set("XDG_CURRENT_DESKTOP", std::nullopt);
        set("DBUS_SESSION_BUS_ADDRESS", address);
        set("GIO_USE_VFS", "local");
        set("GSETTINGS_BACKEND", "memory");
        set("LANGUAGE", std::nullopt);
        current = this;
    }

    void TearDown() override {
        current = nullptr;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        bus_ = {};  // killed and reaped
        dir_.reset();
    }

    [[nodiscard]] const fs::path& folder() const { return dir_->path(); }
    [[nodiscard]] std::string bus_address() const { return std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

    // The lines the handler has written so far.
    [[nodiscard]] std::vector<std::string> launches() const {
        std::vector<std::string> lines;
        if (!fs::exists(log_)) return lines;
        std::istringstream in(testing::read_file(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until the handler was started with exactly these arguments.
    [[nodiscard]] bool launched_with(const std::string& args) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            for (const auto& line : launches()) {
                if (line == args) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

    std::unique_ptr<testing::ScratchDir> dir_;
    fs::path log_;
    platform::Process bus_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

[[maybe_unused]] const auto* const desktop_env = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

PrivateDesktop& desktop() { return *PrivateDesktop::current; }

// A file URI as a file manager expects it, for a file in the scratch folder (whose path has nothing
// to escape) with a name that does.
std::string uri_of(const fs::path& folder, const std::string& escaped_name) {
    return "file://" + folder.string() + "/" + escaped_name;
}

// ---- Opening with the default program

TEST(DefaultProgram, StartsTheRegisteredHandlerWithTheFile) {
    const fs::path folder = desktop().folder() / "open";
    const fs::path file = testing::write_file(folder / "event 1 \xC3\xA9.vclip", "x");
    testing::write_file(folder / "relative.vclip", "x");

    // GIO hands a local file's address to a "%u" handler as the file's path; the name survives the
    // way through an address intact.
    struct Case {
        const char* name;
        fs::path path;
        fs::path received;
    };
    const Case cases[] = {
        {"absolute path with a space and a non-ASCII letter", file, file},
        // Taken from the working folder, handed on whole.
        {"relative path", "relative.vclip", folder / "relative.vclip"},
    };
    const fs::path old_cwd = fs::current_path();
    fs::current_path(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_with_default_program(c.path);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(desktop().launched_with(c.received.string())) << ::testing::PrintToString(desktop().launches());
    }
    fs::current_path(old_cwd);
}

TEST(DefaultProgram, AFileTypeWithoutAHandlerIsAnError) {
    const fs::path file = testing::write_file(desktop().folder() / "unknown" / "notes.zzq", "x");
    const auto before = desktop().launches();
    auto opened = open_with_default_program(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No application is registered as handling this file");
    EXPECT_EQ(desktop().launches(), before);
}

// ---- Showing a file in the file manager

// Plays org.freedesktop.FileManager1 on the private bus from a thread of its own, and records the
// ShowItems calls it receives.
class FakeFileManager {
public:
    enum class Answer {
        Shown,    // replies at once
        Refused,  // replies with an error, as a file manager without a window might
        Held,     // replies only when release() is called
    };
    struct Call {
        std::vector<std::string> uris;
        std::string startup_id;
    };

    explicit FakeFileManager(Answer answer) : answer_(answer), thread_([this] { serve(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_ || failed_; });
    }

    ~FakeFileManager() {
        release();
        if (context_ != nullptr) {
            g_main_context_invoke(
                context_, [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        thread_.join();
    }

    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    [[nodiscard]] bool owns_the_name() const { return ready_; }

    // The next call received, once it has come.
    std::optional<Call> next_call() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [this] { return !calls_.empty(); })) return std::nullopt;
        Call call = std::move(calls_.front());
        calls_.erase(calls_.begin());
        return call;
    }

    // Answers the calls that are being held.
    void release() {
        std::lock_guard lock(mutex_);
        for (GDBusMethodInvocation* invocation : held_) g_dbus_method_invocation_return_value(invocation, nullptr);
        held_.clear();
    }

private:
    static constexpr const char* kInterfaceXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startup_id' direction='in'/></method>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        Call call;
        GVariantIter* uris = nullptr;
        const char* startup_id = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup_id);
        for (const char* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) call.uris.emplace_back(uri);
        g_variant_iter_free(uris);
        call.startup_id = startup_id;

        std::lock_guard lock(self->mutex_);
        if (std::string(method) != "ShowItems" || self->answer_ == Answer::Refused) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "no window to show it in");
        } else if (self->answer_ == Answer::Held) {
            self->held_.push_back(invocation);
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        self->calls_.push_back(std::move(call));
        self->changed_.notify_all();
    }

    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            desktop().bus_address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = bus != nullptr ? g_dbus_node_info_new_for_xml(kInterfaceXml, &error) : nullptr;
        const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        const guint object = node != nullptr ? g_dbus_connection_register_object(
                                                   bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                   &vtable, this, nullptr, &error)
                                             : 0;
        bool owner = false;
        if (object != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4U /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            guint32 result = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            owner = result == 1;  // the primary owner
        }
        if (error != nullptr) ADD_FAILURE() << "fake file manager: " << error->message;
        g_clear_error(&error);
        {
            std::lock_guard lock(mutex_);
            context_ = context;
            loop_ = loop;
            ready_ = owner;
            failed_ = !owner;
        }
        changed_.notify_all();
        if (owner) g_main_loop_run(loop);

        release();
        if (owner) {
            // Gone from the bus before the next test looks for a file manager.
            GVariant* released = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr);
            if (released != nullptr) g_variant_unref(released);
        }
        if (object != 0) g_dbus_connection_unregister_object(bus, object);
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node != nullptr) g_dbus_node_info_unref(node);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    const Answer answer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool failed_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::vector<Call> calls_;
    std::vector<GDBusMethodInvocation*> held_;
    std::thread thread_;
};

TEST(FileManager, ShowItemsCarriesTheFilesUriWithoutHoldingUpTheCaller) {
    const fs::path folder = desktop().folder() / "show";
    const fs::path file = testing::write_file(folder / "clip #2.mp4", "x");
    FakeFileManager manager(FakeFileManager::Answer::Held);
    ASSERT_TRUE(manager.owns_the_name());

    // Answers while the file manager has not replied yet.
    auto shown = show_in_file_manager(file);
    ASSERT_TRUE(shown) << shown.error();
    auto call = manager.next_call();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->uris, std::vector<std::string>{uri_of(folder, "clip%20%232.mp4")});
    EXPECT_EQ(call->startup_id, "");
    manager.release();

    // A file manager that answered is not followed by the folder opener. The opener would start
    // within milliseconds of the reply; a short look is enough to see it did not.
    std::this_thread::sleep_for(300ms);
    for (const auto& line : desktop().launches()) EXPECT_NE(line, folder.string());
}

TEST(FileManager, WithoutAFileManagerThatAnswersTheFolderOpens) {
    struct Case {
        const char* name;
        std::optional<FakeFileManager::Answer> manager;
    };
    const Case cases[] = {
        {"no file manager on the bus", std::nullopt},
        {"the file manager answers with an error", FakeFileManager::Answer::Refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = desktop().folder() / ("reveal-" + std::to_string(n++));
        const fs::path file = testing::write_file(folder / "snapshot.jpg", "x");
        std::optional<FakeFileManager> manager;
        if (c.manager) manager.emplace(*c.manager);

        auto shown = show_in_file_manager(file);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_TRUE(desktop().launched_with(folder.string()))
            << ::testing::PrintToString(desktop().launches());
        if (manager) {
            auto call = manager->next_call();
            ASSERT_TRUE(call);
            EXPECT_EQ(call->uris, std::vector<std::string>{uri_of(folder, "snapshot.jpg")});
        }
    }
}

}  // namespace
}  // namespace vistrel::app
