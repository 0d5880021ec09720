// The embedded page under our own URI scheme, and the rule that the window shows nothing else.

#include <libsoup/soup.h>

#include <string>

#include "ui/detail/application_impl.hpp"
#include "ui/page_rules.hpp"

namespace node::ui {

namespace {

// The page reaches the host through the bridge only. Scripts come from our own origin alone (no
// inline or evaluated code), nothing is fetched from or framed in from elsewhere, and styles allow
// the inline style attributes and style elements that the page's UI library writes.
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'none'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
             const unsigned char* data, gsize size) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Headers we set replace the ones WebKit would derive, so Content-Type must be among them: with
    // nosniff a script or stylesheet without its proper type is refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    static constexpr unsigned char not_found[] = "not found";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_page_uri(uri) || impl->options.assets == nullptr) {
        respond(request, 404, "Not Found", "text/plain; charset=utf-8", not_found,
                sizeof not_found - 1);
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::optional<std::string> path =
        asset_path_for(raw_path != nullptr ? raw_path : "", impl->options.page);
    const EmbeddedFile* file = path ? impl->options.assets->find(*path) : nullptr;
    if (file == nullptr) {
        respond(request, 404, "Not Found", "text/plain; charset=utf-8", not_found,
                sizeof not_found - 1);
        return;
    }
    // The bytes live in the executable for its whole life, so the stream borrows them.
    respond(request, 200, "OK", content_type_for(file->path), file->bytes.data(),
            file->bytes.size());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Any frame, the top one included, may show our own page only; the bridge is never
            // reachable from another origin.
            if (uri == nullptr || !is_own_page_uri(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // No second window, whatever the page asks.
    return nullptr;
}

}  // namespace

void install_page_scheme(Application::Impl& impl) {
    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(impl.context, scheme.c_str(), on_page_request, &impl,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void install_navigation_policy(Application::Impl&, WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace node::ui
