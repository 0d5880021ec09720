/*
 * Runs one text chat through the engine: the request is flattened into command-line arguments, the
 * process is awaited, and its output becomes the reply or an error. The builder does no I/O and
 * rejects unusable requests, so a bad request fails before a process starts.
 */
#include "quorvane/chat.hpp"

#include "core/text.hpp"
#include "quorvane/detail/arg_text.hpp"
#include "quorvane/locator.hpp"

#include <utility>

namespace asio = boost::asio;

namespace node::quorvane {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

core::Result<std::vector<std::string>> build_chat_args(const protocol::ChatRequest& request) {
    if (request.messages.empty()) {
        return core::Error("chat request must include at least one message");
    }
    std::vector<std::string> system_parts;
    std::vector<std::string> turns;
    for (const auto& message : request.messages) {
        // Blank messages are dropped before their role is looked at, so every turn that gets a
        // label also has content.
        std::string_view content = core::trim(message.content);
        if (content.empty())
            continue;
        std::string text(content);
        if (message.image_url) {
            std::string_view url = core::trim(*message.image_url);
            if (!url.empty()) {
                text += "\nImage: ";
                text += url;
            }
        }
        if (message.role == "system") {
            system_parts.push_back(std::move(text));
        } else if (message.role == "user") {
            turns.push_back("User: " + text);
        } else if (message.role == "assistant") {
            turns.push_back("Assistant: " + text);
        } else {
            turns.push_back(message.role + ": " + text);
        }
    }
    // Added last, so it follows the request's own system messages; it also brings in --system when
    // there were none.
    if (request.requires_json.value_or(false)) {
        system_parts.emplace_back("Respond with valid JSON only.");
    }
    std::string prompt = join(turns, "\n\n");
    // Each turn carries a role label, so the prompt is blank only when no turn was kept, for
    // example when all messages are system ones.
    if (core::is_blank(prompt)) {
        return core::Error("chat request must include a non-empty user or assistant message");
    }
    std::vector<std::string> args = {"text", "chat", "--prompt", std::move(prompt), "--quiet"};
    if (!system_parts.empty()) {
        args.emplace_back("--system");
        args.push_back(join(system_parts, "\n\n"));
    }
    if (request.model && !core::is_blank(*request.model)) {
        args.emplace_back("--model");
        args.push_back(*request.model);
    }
    // An absent limit and a limit of 0 both leave the flag out.
    if (request.max_tokens && *request.max_tokens != 0) {
        args.emplace_back("--max-tokens");
        args.push_back(std::to_string(*request.max_tokens));
    }
    // Unlike the token limit, zero is a real value here and is passed on as "0".
    if (request.temperature) {
        args.emplace_back("--temperature");
        args.push_back(decimal_arg(*request.temperature));
    }
    return args;
}

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended on
// the engine.
asio::awaitable<core::Result<std::string>> chat_text(protocol::ChatRequest request,
                                                     EngineEnvironment env) {
    NODE_CO_TRY(auto args, build_chat_args(request));
    NODE_CO_TRY(auto output, co_await quor_vane_output(std::move(args), std::move(env)));
    // The exit status is judged before the output, so text printed by a failed run is never
    // returned as a reply.
    if (!output.status.success()) {
        co_return core::Error("quor.vane text chat failed: " + engine_text(output.err));
    }
    std::string reply = engine_text(output.out);
    if (reply.empty())
        co_return core::Error("quor.vane text chat returned an empty response");
    co_return reply;
}

}  // namespace node::quorvane
