#include "app/shell/desktop_shell.hpp"

#include "app/context/access_control.hpp"
#include "app/models/download_task.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/command_thread.hpp"
#include "app/shell/dialogs.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/page_schemes.hpp"
#include "app/shell/pending_reply.hpp"
#include "app/shell/plugin_commands.hpp"
#include "app/shell/shell_commands.hpp"
#ifdef VISTREL_TEST_HOOKS
#include "app/shell/dialog_stub.hpp"
#endif
#include "app/shell/tray.hpp"
#include "app/state/emit_queue.hpp"
#include "app/state/program_folders.hpp"
#include "app/state/retention_thread.hpp"
#include "app/state/settings_file.hpp"
#include "telemetry/telemetry.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <csignal>

#include <fmt/format.h>

namespace vistrel::app {

namespace {

enum class Theme { System, Dark, Light };

Theme stored_theme(const AppEnv& env) {
    const std::string theme = settings_in_effect(load_settings(env)).theme;
    if (theme == "dark") return Theme::Dark;
    if (theme == "light") return Theme::Light;
    return Theme::System;
}

bool system_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const bool dark_name = name != nullptr && std::string_view(name).ends_with("-dark");
    g_free(name);
    return prefer_dark != FALSE || dark_name;
}

bool theme_is_dark(Theme theme) { return theme == Theme::Dark || (theme == Theme::System && system_prefers_dark()); }

// Runs before the page's own scripts: the stored theme is on the root element before the first
// paint, and the page starts from it instead of a default.
std::string theme_script(Theme theme) {
    const char* name = theme == Theme::Dark ? "dark" : theme == Theme::Light ? "light" : "system";
    return fmt::format(R"JS((() => {{
  const theme = "{}";
  window.__VISTREL_THEME__ = theme;
  const dark = theme === "dark" || (theme === "system" && window.matchMedia("(prefers-color-scheme: dark)").matches);
  const apply = () => document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
  if (document.documentElement) {{ apply(); return; }}
  new MutationObserver((_, seen) => {{
    if (!document.documentElement) return;
    apply();
    seen.disconnect();
  }}).observe(document, {{ childList: true }});
}})();)JS",
                       name);
}

class DesktopShell;

// What other threads may ask of the shell: events go through the bounded queue, the rest is posted.
class ShellBridgeOps final : public ShellOps {
public:
    explicit ShellBridgeOps(DesktopShell* shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload_json) override;
    void exit(int code) override;
    void show_main_window() override;
    EmitQueue queue;

private:
    DesktopShell* shell_;
};

class DesktopShell {
public:
    DesktopShell(AppContext context, AppEnv env, std::optional<PrimaryInstance> primary, ShellOptions options)
        : context_(std::move(context)), env_(std::move(env)), primary_(std::move(primary)),
          options_(std::move(options)), key_(make_bridge_key()) {}

    int run() {
        ops_ = std::make_shared<ShellBridgeOps>(this);
        build_web_context();
        open_window();
        // The web process starts and the page loads while the set-up step runs; the page's requests
        // wait in the main loop until it is done.
        webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
        setup_app();
        if (primary_) primary_->listen([ops = ops_] { ops->show_main_window(); });
        // Logout and shutdown end the program with SIGTERM: that is a quit, clips finished.
        const guint sigterm = g_unix_signal_add(SIGTERM, &DesktopShell::on_sigterm, this);
        gtk_main();
        g_source_remove(sigterm);
        on_app_exit();
        return exit_code_;
    }

    // Main thread.
    void drain_events() {
        for (auto& event : ops_->queue.take_all()) deliver(event.name, event.payload);
    }
    void request_exit(int code) {
        exit_code_ = code;
        if (window_ != nullptr) {
            GtkWidget* window = window_;
            window_ = nullptr;
            gtk_widget_destroy(window);
        }
        if (gtk_main_level() > 0) gtk_main_quit();
    }
    // Main thread. Stops the sources away from the main loop, so the page stays alive to show that
    // clips are being finished, then exits. Asked again meanwhile, it does nothing.
    void begin_quit() {
        if (quit_thread_.joinable()) return;
        quit_thread_ = std::thread([this] {
            stop_all_sources(state_.get());
            post_to_main([this] { request_exit(0); });
        });
    }
    void bring_back() {
        if (window_ == nullptr) return;
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }

private:
    // --- start-up -----------------------------------------------------------------------------
    void build_web_context() {
        web_context_ = webkit_web_context_new();
        webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
        schemes_.register_on(web_context_);
#ifdef VISTREL_TEST_HOOKS
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(&DesktopShell::on_automation_started), this);
            dialog_stub_ = DialogStub::from_env(env_.env);
        }
#else
        options_.automation = false;
#endif
    }

    void open_window() {
        const WindowConfig& config = *context_.window;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), std::string(config.title).c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
        const WindowIcon& icon = context_.default_window_icon;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        g_object_unref(pixbuf);

        content_manager_ = webkit_user_content_manager_new();
        const std::string script = bridge_script(key_);
        // The page document only: another address of the page scheme gets neither the bridge nor
        // the theme (the bridge's own script checks the same again).
        const std::string page_pattern(kPageUrl);
        const char* const allow[] = {page_pattern.c_str(), nullptr};
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_manager_, user_script);
        webkit_user_script_unref(user_script);
        const Theme theme = stored_theme(env_);
        const std::string theme_js = theme_script(theme);
        WebKitUserScript* theme_user_script =
            webkit_user_script_new(theme_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_manager_, theme_user_script);
        webkit_user_script_unref(theme_user_script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, "vistrel", nullptr);
        g_signal_connect(content_manager_, "script-message-with-reply-received::vistrel",
                         G_CALLBACK(&DesktopShell::on_bridge_message), this);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VISTREL_DEBUG") != nullptr);
        // The page is a few cards and live pictures: painting only what changed costs far less CPU
        // than compositing the whole window for every preview, which is done in software wherever
        // GL is (no GPU, virtual machines, remote desktops).
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                             content_manager_, "settings", settings, "is-controlled-by-automation",
                                             options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        schemes_.attach_view(view_);
        // The page's own background on the window and the view, so neither shows a light frame
        // before a dark page (nor a dark one before a light page).
        const bool dark = theme_is_dark(theme);
        const GdkRGBA background = dark ? GdkRGBA{0.055, 0.055, 0.055, 1.0} : GdkRGBA{0.957, 0.957, 0.957, 1.0};
        webkit_web_view_set_background_color(view_, &background);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, dark ? "window { background-color: #0e0e0e; }" : "window { background-color: #f4f4f4; }",
                                        -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopShell::on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopShell::on_load_changed), this);
        g_signal_connect(view_, "close", G_CALLBACK(&DesktopShell::on_view_close), this);
        // A view driven by WebDriver leaves the page's boxes to WebKit, whose automation session
        // shows them to the client and answers them (accept, dismiss, the prompt's text); a box of
        // our own would be invisible to it and the client would wait for ever.
        if (!options_.automation) {
            g_signal_connect(view_, "script-dialog", G_CALLBACK(&DesktopShell::on_script_dialog), this);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopShell::on_delete_event), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&DesktopShell::on_destroy), this);
        gtk_widget_show_all(window_);
    }

    // The setup step: settings, telemetry, shared state, tray, retention, autostart.
    void setup_app() {
        Settings settings = load_settings_logged(env_);
        std::filesystem::path config;
        if (auto dir = config_dir(env_)) config = *dir;
        auto client = telemetry::telemetry_init(config, "vistrel", kAppVersion, settings_in_effect(settings).analytics);
        state_ = std::make_unique<AppState>(client, ops_, std::move(settings));
        if (auto dir = instance_dir(env_.env)) {
            tray_ = std::make_unique<Tray>(
                context_.default_window_icon, *dir, [this] { bring_back(); },
                [this] { begin_quit(); });
        }
        apply_retention(env_);
        retention_ = std::make_unique<RetentionThread>(env_);
        autostart_sources(*state_, env_, options_.start_source);
    }

    void on_app_exit() {
        if (quit_thread_.joinable()) quit_thread_.join();
        stop_all_sources(state_.get());
        commands_.stop();
        // The download thread must be gone before the state and the window it reports to; with the
        // command thread stopped, no new download can start after this.
        if (state_) stop_pack_download(*state_);
        if (retention_) retention_->stop();
        if (primary_) primary_->stop();
        schemes_.stop();
    }

    // --- bridge ---------------------------------------------------------------------------------
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self_ptr) {
        auto* self = static_cast<DesktopShell*>(self_ptr);
        if (!jsc_value_is_string(message)) return FALSE;
        char* text = jsc_value_to_string(message);
        auto call = parse_bridge_message(text, self->key_);
        g_free(text);
        if (!call) return FALSE;  // a wrong key: dropped, nothing runs
        const PendingReply pending(reply);
        const char* uri = webkit_web_view_get_uri(self->view_);
        const CallOrigin origin{uri != nullptr && is_page_uri(uri), self->context_.window->label};
        if (auto admitted = admit_call(call->cmd, origin); !admitted) {
            pending.send(reply_error(admitted.error()));
            return TRUE;
        }
        if (is_plugin_key(call->cmd)) {
            GtkWindow* parent = self->window_ != nullptr ? GTK_WINDOW(self->window_) : nullptr;
            const PluginHost host{self->listeners_, self->commands_, parent, self->dialog_stub()};
            run_plugin_command(*call, pending, host);
            return TRUE;
        }
        self->commands_.post([self, call = std::move(*call), pending] {
            CommandContext ctx{*self->state_, self->env_, self->ops_};
            const Responder respond = [pending](CommandResult result) {
                std::string answer = result ? reply_ok(*result) : reply_error(result.error());
                post_to_main([pending, answer = std::move(answer)] { pending.send(answer); });
            };
            bool handled = false;
            try {
                const CommandDispatcher& dispatch = self->options_.dispatcher;
                handled = (dispatch && dispatch(call.cmd, call.args, ctx, respond)) ||
                          shell_dispatch(call.cmd, call.args, ctx, respond);
            } catch (const std::exception& e) {
                respond(std::unexpected(std::string(e.what())));
                return;
            }
            if (!handled) respond(std::unexpected(fmt::format("Command {} not found", call.cmd)));
        });
        return TRUE;
    }

    void deliver(const std::string& event, const std::string& payload) {
        // A hidden or iconified window shows no picture: its previews would only cost the page.
        if (event == "preview" && !window_on_screen()) return;
        for (const auto& target : listeners_.targets(event)) {
            GVariantDict dict;
            g_variant_dict_init(&dict, nullptr);
            g_variant_dict_insert_value(&dict, "h", g_variant_new_int64(target.handler));
            g_variant_dict_insert_value(&dict, "e", g_variant_new_string(event.c_str()));
            g_variant_dict_insert_value(&dict, "i", g_variant_new_int64(target.event_id));
            g_variant_dict_insert_value(&dict, "p", g_variant_new_string(payload.c_str()));
            webkit_web_view_call_async_javascript_function(view_, "window.__VISTREL_DELIVER__(h, e, i, p);", -1,
                                                           g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
                                                           nullptr, nullptr);
        }
    }

    bool window_on_screen() const {
        if (window_ == nullptr || !gtk_widget_get_visible(window_)) return false;
        GdkWindow* gdk_window = gtk_widget_get_window(window_);
        return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) == 0;
    }

    DialogStub* dialog_stub() {
#ifdef VISTREL_TEST_HOOKS
        if (dialog_stub_) return &*dialog_stub_;
#endif
        return nullptr;
    }

    // --- window and view signals ----------------------------------------------------------------
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri == nullptr || !navigation_allowed(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
        // A new document has none of the old one's callbacks.
        if (event == WEBKIT_LOAD_STARTED) static_cast<DesktopShell*>(self_ptr)->listeners_.clear();
    }

    // The page's alert, confirm and prompt boxes as the program's own dialogs: its title, not
    // WebKit's "JavaScript - {address}" sheet. Answered asynchronously; the page waits meanwhile.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
        auto* self = static_cast<DesktopShell*>(self_ptr);
        GtkWidget* window = self->window_;
        // The saved theme is the page's: the page saves a theme as soon as it shows it.
        show_script_dialog(window != nullptr ? GTK_WINDOW(window) : nullptr, dialog, theme_is_dark(stored_theme(self->env_)));
        return TRUE;
    }

    static void on_view_close(WebKitWebView*, gpointer self_ptr) { static_cast<DesktopShell*>(self_ptr)->request_exit(0); }

    static gboolean on_sigterm(gpointer self_ptr) {
        static_cast<DesktopShell*>(self_ptr)->begin_quit();
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<DesktopShell*>(self_ptr);
        if (self->state_ == nullptr) return FALSE;
        if (!close_keeps_running(*self->state_)) {
            // Running sources may be recording clips: the window stays until they are finished.
            if (self->state_->running_count() == 0) return FALSE;
            self->begin_quit();
            return TRUE;
        }
        // Without a tray host a hidden window could not be found again.
        if (self->tray_ != nullptr && self->tray_->host_available()) {
            gtk_widget_hide(window);
        } else {
            gtk_window_iconify(GTK_WINDOW(window));
        }
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<DesktopShell*>(self_ptr);
        self->window_ = nullptr;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

#ifdef VISTREL_TEST_HOOKS
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "vistrel-desktop");
        webkit_application_info_set_version(info, 0, 3, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&DesktopShell::on_create_web_view), self_ptr);
    }
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
        return static_cast<DesktopShell*>(self_ptr)->view_;
    }
#endif

    AppContext context_;
    AppEnv env_;
#ifdef VISTREL_TEST_HOOKS
    std::optional<DialogStub> dialog_stub_;
#endif
    std::optional<PrimaryInstance> primary_;
    ShellOptions options_;
    const std::string key_;
    std::shared_ptr<ShellBridgeOps> ops_;
    std::unique_ptr<AppState> state_;
    // After the state: media reads in flight use it until the pool is gone.
    PageSchemes schemes_{context_, env_, state_};
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<RetentionThread> retention_;
    std::thread quit_thread_;
    CommandThread commands_;
    EventListeners listeners_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    int exit_code_ = 0;
};

void ShellBridgeOps::emit(std::string_view event, std::string payload_json) {
    if (queue.push(QueuedEvent{std::string(event), std::move(payload_json)})) {
        post_to_main([shell = shell_] { shell->drain_events(); });
    }
}

void ShellBridgeOps::exit(int code) {
    post_to_main([shell = shell_, code] { shell->request_exit(code); });
}

void ShellBridgeOps::show_main_window() {
    post_to_main([shell = shell_] { shell->bring_back(); });
}

}  // namespace

int run_desktop(AppContext context, AppEnv env, std::optional<PrimaryInstance> primary, ShellOptions options) {
    DesktopShell shell(std::move(context), std::move(env), std::move(primary), std::move(options));
    return shell.run();
}

}  // namespace vistrel::app
