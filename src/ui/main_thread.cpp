#include "ui/detail/main_thread.hpp"

#include <glib.h>

namespace node::ui {

void post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where a busy loop could keep posted tasks waiting.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes GLib call the destroy function below, which deletes the
            // task.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference from the attach on, so only the local one is dropped
    // here.
    g_source_unref(source);
}

}  // namespace node::ui
