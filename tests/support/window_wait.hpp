#pragma once
// What the window tests share: pumping the GTK main context until a condition holds, running a
// script in the page (also once what was posted has gone through) and reading its value, and where
// a test leaves its screenshots. Header-only, for test programs that link GTK and WebKitGTK.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace node::testing {

// Pumps the default main context until `done` holds or the deadline passes.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer keeps a blocking iteration from waiting past the deadline.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

// Runs a script in the page and gives back its value as text, or nothing on failure.
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
    struct State {
        bool done = false;
        std::optional<std::string> value;
    } state;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            if (value != nullptr) {
                gchar* text = jsc_value_to_string(value);
                s->value = text;
                g_free(text);
                g_object_unref(value);
            }
            s->done = true;
        },
        &state);
    pump_until([&] { return state.done; }, std::chrono::seconds(5));
    return state.value;
}

// The same, once every event posted to the main context so far has gone through it: the script
// runs after the deliveries posted before it, so it sees what they did.
inline std::optional<std::string> evaluate_settled(WebKitWebView* view, const std::string& script) {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return evaluate(view, script);
}

// The folder the test wrapper names for screenshots, else the working folder.
inline std::string output_dir() {
    const char* dir = std::getenv("UI_TEST_OUTPUT_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : ".";
}

}  // namespace node::testing
