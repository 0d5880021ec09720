// Holding the page's events while the window is hidden, and handing them over when it is shown
// again or the page itself turns to the host.

#include "ui/detail/application_impl.hpp"

namespace node::ui {

namespace {

bool window_hidden(const Application::Impl& impl) {
    return impl.window != nullptr && !gtk_widget_get_visible(impl.window);
}

void on_window_show(GtkWidget*, gpointer data) {
    release_held_events(*static_cast<Application::Impl*>(data));
}

}  // namespace

void install_event_hold(Application::Impl& impl) {
    g_signal_connect(impl.window, "show", G_CALLBACK(on_window_show), &impl);
}

bool hold_while_hidden(Application::Impl& impl, HeldEvent& event) {
    if (!window_hidden(impl))
        return false;
    if (impl.held_events.hold(std::move(event)))
        release_held_events(impl);
    return true;
}

void release_held_events(Application::Impl& impl) {
    // A page that is being replaced takes nothing; its successor gets them once its bridge is up.
    if (!impl.page_ready || impl.held_events.empty())
        return;
    for (const HeldEvent& e : impl.held_events.take())
        send_event(impl, e);
}

}  // namespace node::ui
