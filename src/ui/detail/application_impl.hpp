#pragma once
// The inside of Application, shared by the files of the window layer. Window thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ui/application.hpp"
#include "ui/detail/held_events.hpp"

namespace node::ui {

struct Application::Impl {
    explicit Impl(ApplicationOptions o);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ApplicationOptions options;
    Autostart autostart;
    std::weak_ptr<Impl> self;

    GtkApplication* app = nullptr;                // owned
    WebKitWebContext* context = nullptr;          // owned
    WebKitUserContentManager* content = nullptr;  // owned
    GtkWidget* window = nullptr;                  // owned by GTK; cleared on destroy
    WebKitWebView* view = nullptr;                // child of window
    std::vector<std::string> arguments;
    bool setup_done = false;

    // Events wait here until the page's bridge has said it is ready, so that what the node emits
    // during start-up (a background start's first status and log lines) reaches the page, in order.
    // A new load of the page makes them wait again until its bridge is up.
    bool page_ready = false;
    std::deque<HeldEvent> pending_events;
    // Events for a ready page whose window is hidden; they go to it when the window is shown, when
    // the page sends a message, or when they reach their limits.
    HeldEvents held_events;
    // The newest whole-state event of each name that a page was sent, oldest first. A page knows
    // only what it was told since it loaded, so a new load of the page is told these again first:
    // a reloaded page then stands where the one before it stood.
    std::vector<HeldEvent> last_states;
};

// At most this many events wait for the page; beyond it the oldest ones are dropped.
inline constexpr std::size_t max_pending_events = 512;

// Serves the embedded page files under our scheme on `impl.context`.
void install_page_scheme(Application::Impl& impl);

// Keeps `view` on our own page: other navigations refused, no new windows.
void install_navigation_policy(Application::Impl& impl, WebKitWebView* view);

// The page-side bridge script and the message handler with reply on `impl.content`.
void install_bridge(Application::Impl& impl);

// Hands one event to the page's listeners, or keeps it until the page is ready.
void deliver_event(Application::Impl& impl, HeldEvent event);

// The page's bridge is up: the newest whole states sent to its predecessors go to it, then the
// events kept so far, in order.
void page_became_ready(Application::Impl& impl);

// Hands one event to the page at once, if our own page is shown in the view.
void send_event(Application::Impl& impl, const HeldEvent& event);

// Hands the held events to a shown window's page.
void install_event_hold(Application::Impl& impl);

// While the window is hidden, keeps the event back for a ready page (true), else leaves it to be
// sent at once (false).
bool hold_while_hidden(Application::Impl& impl, HeldEvent& event);

// Sends the held events to a ready page, in order.
void release_held_events(Application::Impl& impl);

// The page-side bridge, injected at document start into the top frame.
extern const char* const bridge_script;

// The name of the script message handler the bridge posts to.
inline constexpr const char* bridge_handler_name = "nodeHost";

}  // namespace node::ui
