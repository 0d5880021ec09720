#include "ui/application.hpp"

#include <cstdio>

#include "ui/detail/application_impl.hpp"
#include "ui/detail/main_thread.hpp"
#include "ui/page_rules.hpp"

namespace node::ui {

namespace {

constexpr double memory_poll_seconds = 300;

std::vector<std::string> command_line_arguments(GApplicationCommandLine* command_line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    return args;
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    if (impl->options.allow_close && !impl->options.allow_close()) {
        // Close-to-hide: the window stays alive, so the application and its work go on.
        gtk_widget_hide(window);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document is on its way: its bridge announces itself when it is up, and until then
    // events wait instead of going to a page that is being replaced.
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<Application::Impl*>(data)->page_ready = false;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
}

void build_window(Application::Impl& impl) {
    const WindowOptions& w = impl.options.window;

    // The page's web process measures its memory (a walk of its whole memory map) at each poll of
    // its pressure handler, every 30 seconds by default: the larger part of what an idle console
    // costs. The console page is small and holds little; a slower poll still releases memory.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, memory_poll_seconds);
    impl.context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    // The page's web process runs confined (bubblewrap), whatever this WebKit's default is.
    webkit_web_context_set_sandbox_enabled(impl.context, TRUE);
    install_page_scheme(impl);
    impl.content = webkit_user_content_manager_new();
    install_bridge(impl);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                              "user-content-manager", impl.content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    install_navigation_policy(impl, view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);

    GtkWidget* window = gtk_application_window_new(impl.app);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    auto hints = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE);
    if (w.max_width > 0) {
        // GDK knows no "maximum width only"; the largest X11 window height stands for none.
        geometry.max_width = w.max_width;
        geometry.max_height = G_MAXSHORT;
        hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, hints);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &impl);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &impl);
    impl.window = window;
    impl.view = view;
    install_event_hold(impl);

    webkit_web_view_load_uri(view, page_uri(impl.options.page).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (w.visible)
        gtk_widget_show(window);
}

void on_startup(GApplication*, gpointer data) {
    // Only the primary instance starts up; a second launch hands over before this point.
    build_window(*static_cast<Application::Impl*>(data));
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    std::vector<std::string> args = command_line_arguments(command_line);
    if (!g_application_command_line_get_is_remote(command_line)) {
        impl->arguments = std::move(args);
        if (!impl->setup_done) {
            impl->setup_done = true;
            if (impl->options.setup)
                impl->options.setup();
        }
        return 0;
    }
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (impl->options.second_instance) {
        impl->options.second_instance(std::move(args), cwd != nullptr ? cwd : "");
    } else if (impl->window != nullptr) {
        gtk_widget_show(impl->window);
        gtk_window_present(GTK_WINDOW(impl->window));
    }
    // The second process exits with this status once the handler returns.
    return 0;
}

void on_activate(GApplication*, gpointer data) {
    // Activation without a command line (D-Bus activation by the desktop) brings the window back.
    auto* impl = static_cast<Application::Impl*>(data);
    if (impl->window != nullptr)
        gtk_window_present(GTK_WINDOW(impl->window));
}

}  // namespace

Application::Impl::Impl(ApplicationOptions o)
    : options(std::move(o)),
      autostart(options.app_id, options.window.title, options.autostart_comment,
                options.autostart_args) {}

Application::Impl::~Impl() {
    if (window != nullptr)
        gtk_widget_destroy(window);
    if (app != nullptr)
        g_object_unref(app);
    if (content != nullptr)
        g_object_unref(content);
    if (context != nullptr)
        g_object_unref(context);
}

Application::Application(ApplicationOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
    impl_->self = impl_;
}

Application::~Application() = default;

int Application::run(int argc, char** argv) {
    if (impl_->app != nullptr)
        return 1;
    if (!g_application_id_is_valid(impl_->options.app_id.c_str())) {
        std::fprintf(stderr, "invalid application identifier: %s\n", impl_->options.app_id.c_str());
        return 1;
    }
    // Every launch's command line goes to the primary instance whole. No option entries are
    // registered, so GLib passes all arguments through, and GtkApplication initialises GTK without
    // the process arguments: "--background" stays for the caller to read.
    impl_->app =
        gtk_application_new(impl_->options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->app, "startup", G_CALLBACK(on_startup), impl_.get());
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), impl_.get());
    g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
    return g_application_run(G_APPLICATION(impl_->app), argc, argv);
}

const std::vector<std::string>& Application::arguments() const {
    return impl_->arguments;
}

void Application::quit() {
    if (impl_->app != nullptr)
        g_application_quit(G_APPLICATION(impl_->app));
}

void Application::emit(std::string_view name, std::string json_text) {
    // Dated here, where the node emits it: the page dates its news by it, however long the event
    // then waits for the page.
    const std::int64_t emitted_ms =
        impl_->options.event_clock ? impl_->options.event_clock() : g_get_real_time() / 1000;
    post_to_main([weak = impl_->self, event = HeldEvent{std::string(name), std::move(json_text),
                                                        false, emitted_ms}]() mutable {
        if (auto impl = weak.lock())
            deliver_event(*impl, std::move(event));
    });
}

void Application::show() {
    if (impl_->window == nullptr)
        return;
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    gtk_widget_show(impl_->window);
}

void Application::hide() {
    if (impl_->window != nullptr)
        gtk_widget_hide(impl_->window);
}

void Application::focus() {
    if (impl_->window != nullptr)
        gtk_window_present(GTK_WINDOW(impl_->window));
}

bool Application::is_visible() const {
    return impl_->window != nullptr && gtk_widget_get_visible(impl_->window);
}

const Autostart& Application::autostart() const {
    return impl_->autostart;
}

void* Application::native_window() const {
    return impl_->window;
}

void* Application::native_web_view() const {
    return impl_->view;
}

}  // namespace node::ui
