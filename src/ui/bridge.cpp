// The host side of the bridge: command messages from the page with their replies, events to the
// page, and the shell's own services (URL opener, launch at login).

#include <string>
#include <vector>

#include "ui/detail/application_impl.hpp"
#include "ui/detail/main_thread.hpp"
#include "ui/page_rules.hpp"

namespace node::ui {

namespace {

constexpr std::size_t max_command_name = 128;

// One page call waiting for its answer. Created and finished on the window thread; the Reply's
// delivery carries the answer here from whichever thread gave it.
//
// Only the reply itself is kept, never the message's script context or a value made in it: WebKit
// turns a reply value into the page's value in the context it deserialises messages in at that
// moment, and it lets that context go after some ten seconds without messages and makes a new one.
// A value made in the old context then meets the new one, and the collector crashes. The error
// message form of a reply takes plain text and no script value at all, so every answer travels as
// text: "json:" and the reply's JSON, or "error:" and the error text; the page's bridge reads the
// tag.
struct PendingReply {
    WebKitScriptMessageReply* reply;

    void finish(bool ok, const std::string& text) {
        const std::string tagged = (ok ? "json:" : "error:") + text;
        webkit_script_message_reply_return_error_message(reply, tagged.c_str());
        webkit_script_message_reply_unref(reply);
    }
};

Reply make_reply(WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply)};
    return Reply([pending](bool ok, std::string text) {
        if (g_main_context_is_owner(g_main_context_default())) {
            // Answered on the window's thread (a command that runs there): the page gets the
            // reply at once, without another turn of the loop.
            pending->finish(ok, text);
            delete pending;
            return;
        }
        post_to_main([pending, ok, text = std::move(text)] {
            pending->finish(ok, text);
            delete pending;
        });
    });
}

// The text is read whole, with its length: a name or an argument text cut at a NUL character
// would pass for another, shorter one.
std::string string_property(JSCValue* object, const char* name, bool& present) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    present = value != nullptr && jsc_value_is_string(value);
    if (present) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data != nullptr)
            text.assign(data, size);
        g_bytes_unref(bytes);
    }
    if (value != nullptr)
        g_object_unref(value);
    return text;
}

bool plain_command_name(const std::string& name) {
    if (name.empty() || name.size() > max_command_name)
        return false;
    for (const char c : name) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

// Hands an https address to the desktop's default browser; `done` gets the outcome on the window
// thread. Addresses outside the rule fail at once.
void launch_url(const std::string& url, std::function<void(core::Status)> done) {
    const core::Status rule = check_openable_url(url);
    if (!rule) {
        if (done)
            done(rule);
        return;
    }
    auto* heap = new std::function<void(core::Status)>(std::move(done));
    GdkAppLaunchContext* launch_context =
        gdk_display_get_app_launch_context(gdk_display_get_default());
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch_context), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* callback = static_cast<std::function<void(core::Status)>*>(data);
            GError* error = nullptr;
            core::Status status;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                status = core::Error(std::string("cannot open the address: ") + error->message);
                g_error_free(error);
            }
            if (*callback)
                (*callback)(status);
            delete callback;
        },
        heap);
    g_object_unref(launch_context);
}

void run_shell_command(Application::Impl& impl, const std::string& cmd, const std::string& args,
                       JSCContext* context, const Reply& reply) {
    if (cmd == "shell:ready") {
        reply.ok("null");
        page_became_ready(impl);
        return;
    }
    if (cmd == "shell:autostart_is_enabled") {
        const core::Result<bool> enabled = impl.autostart.is_enabled();
        if (!enabled)
            return reply.fail(enabled.error().message());
        return reply.ok(*enabled ? "true" : "false");
    }
    if (cmd == "shell:autostart_enable" || cmd == "shell:autostart_disable") {
        const core::Status done =
            cmd == "shell:autostart_enable" ? impl.autostart.enable() : impl.autostart.disable();
        if (!done)
            return reply.fail(done.error().message());
        return reply.ok("null");
    }
    if (cmd == "shell:open_url") {
        JSCValue* parsed = jsc_value_new_from_json(context, args.c_str());
        bool present = false;
        std::string url;
        if (parsed != nullptr && jsc_value_is_object(parsed))
            url = string_property(parsed, "url", present);
        if (parsed != nullptr)
            g_object_unref(parsed);
        jsc_context_clear_exception(context);
        if (!present)
            return reply.fail("argument url must be a text");
        launch_url(url, [reply](core::Status status) {
            if (status) {
                reply.ok("null");
            } else {
                reply.fail(status.error().message());
            }
        });
        return;
    }
    reply.fail("unknown command " + cmd);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    const char* shown = impl->view != nullptr ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (shown == nullptr || !is_own_page_uri(shown)) {
        // Only our own page may use the bridge; nothing from elsewhere is dispatched.
        webkit_script_message_reply_return_error_message(raw_reply, "refused");
        return TRUE;
    }
    // The page is awake and may act on what it knows: it learns what was held for it first.
    release_held_events(*impl);
    const Reply reply = make_reply(raw_reply);
    // The message's own context serves only while this handler runs, to read the message.
    JSCContext* context = jsc_value_get_context(message);
    bool has_cmd = false;
    bool has_args = false;
    std::string cmd;
    std::string args;
    if (jsc_value_is_object(message)) {
        cmd = string_property(message, "cmd", has_cmd);
        args = string_property(message, "args", has_args);
    }
    if (!has_cmd || !plain_command_name(cmd)) {
        reply.fail("invalid command name");
        return TRUE;
    }
    // JSON text never holds a raw NUL (inside a string it is written as an escape), so such an
    // argument text is no JSON object, whatever comes before it.
    const std::size_t first = args.find_first_not_of(" \t\r\n");
    if (!has_args || first == std::string::npos || args[first] != '{' ||
        args.find('\0') != std::string::npos) {
        reply.fail("command arguments must be a JSON object");
        return TRUE;
    }

    if (cmd.starts_with("shell:")) {
        run_shell_command(*impl, cmd, args, context, reply);
        return TRUE;
    }
    if (!impl->options.commands) {
        reply.fail("unknown command " + cmd);
        return TRUE;
    }
    if (impl->options.runtime) {
        impl->options.runtime(
            [handler = impl->options.commands, cmd = std::move(cmd), args = std::move(args),
             reply]() mutable { handler(std::move(cmd), std::move(args), reply); });
    } else {
        impl->options.commands(std::move(cmd), std::move(args), reply);
    }
    return TRUE;
}

}  // namespace

void install_bridge(Application::Impl& impl) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.content, script);
    webkit_user_script_unref(script);
    g_signal_connect(
        impl.content,
        (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
        G_CALLBACK(on_script_message), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        impl.content, bridge_handler_name, nullptr);
}

namespace {

// Keeps `event` as the newest of its name among the whole states sent.
void remember_state(Application::Impl& impl, const HeldEvent& event) {
    std::erase_if(impl.last_states, [&](const HeldEvent& e) { return e.name == event.name; });
    impl.last_states.push_back(event);
}

}  // namespace

void send_event(Application::Impl& impl, const HeldEvent& event) {
    if (impl.view == nullptr)
        return;
    const char* shown = webkit_web_view_get_uri(impl.view);
    if (shown == nullptr || !is_own_page_uri(shown))
        return;
    if (event.whole_state)
        remember_state(impl, event);
    // Name, payload and time travel as arguments of the function, never as script text, so no
    // payload can run as code; the page parses the payload as JSON. The time goes beside the
    // payload, which reaches the page as the node wrote it.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload",
                          g_variant_new_string(event.json_text.c_str()));
    g_variant_builder_add(&builder, "{sv}", "emittedAt",
                          g_variant_new_double(static_cast<double>(event.emitted_ms)));
    static constexpr const char* body =
        "if (typeof window.__nodeHostDeliver === 'function') window.__nodeHostDeliver(name, "
        "payload, emittedAt);";
    webkit_web_view_call_async_javascript_function(impl.view, body, -1,
                                                   g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void deliver_event(Application::Impl& impl, HeldEvent event) {
    if (!g_utf8_validate(event.name.data(), static_cast<gssize>(event.name.size()), nullptr) ||
        !g_utf8_validate(event.json_text.data(), static_cast<gssize>(event.json_text.size()),
                         nullptr)) {
        g_warning("event %s dropped: not UTF-8", event.name.c_str());
        return;
    }
    event.whole_state =
        impl.options.whole_state && impl.options.whole_state(event.name, event.json_text);
    if (!impl.page_ready) {
        if (impl.pending_events.size() >= max_pending_events)
            impl.pending_events.pop_front();
        impl.pending_events.push_back(std::move(event));
        return;
    }
    if (hold_while_hidden(impl, event))
        return;
    send_event(impl, event);
}

void page_became_ready(Application::Impl& impl) {
    impl.page_ready = true;
    // A copy: sending them again records them again.
    const std::vector<HeldEvent> states = impl.last_states;
    for (const HeldEvent& e : states)
        send_event(impl, e);
    release_held_events(impl);
    while (!impl.pending_events.empty()) {
        HeldEvent e = std::move(impl.pending_events.front());
        impl.pending_events.pop_front();
        send_event(impl, e);
    }
}

void Application::open_url(std::string url, std::function<void(core::Status)> done) {
    launch_url(url, std::move(done));
}

}  // namespace node::ui
