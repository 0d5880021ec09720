#include "protocol/agent_message.hpp"

#include <type_traits>

#include "core/json_writer.hpp"

namespace node::protocol {

namespace {

// Most messages (ids and a few numbers) fit in the first allocation.
constexpr std::size_t initial_capacity = 256;

template <AgentMessageKind V>
void write_message(json::Writer& w, const V& message) {
    w.begin_object();
    w.key("type");
    w.string(V::type_word);
    // Adds its members to the object already open, so it must stay between begin_object and
    // end_object.
    json::write_members(w, message);
    w.end_object();
}

}  // namespace

template <AgentMessageKind V>
void render_to(std::string& out, const V& message) {
    json::Writer w(out);
    write_message(w, message);
}

template <AgentMessageKind V>
std::string render(const V& message) {
    std::string out;
    out.reserve(initial_capacity);
    render_to(out, message);
    return out;
}

// Inside the visit `m` has its concrete type, so the template is the exact match and this overload
// does not call itself.
void render_to(std::string& out, const AgentMessage& message) {
    std::visit([&](const auto& m) { render_to(out, m); }, message);
}

std::string render(const AgentMessage& message) {
    std::string out;
    out.reserve(initial_capacity);
    render_to(out, message);
    return out;
}

std::string_view type_word(const AgentMessage& message) {
    // `m` is a const reference, which has no members to name until remove_cvref_t strips it.
    return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::type_word; },
                      message);
}

static_assert(std::variant_size_v<AgentMessage> == 21, "every kind of message has its forms below");

// Every variant type gets its single-message forms here, once.
#define NODE_AGENT_MESSAGE_FORMS(V)                               \
    template std::string render<to_relay::V>(const to_relay::V&); \
    template void render_to<to_relay::V>(std::string&, const to_relay::V&);
NODE_AGENT_MESSAGE_FORMS(Auth)
NODE_AGENT_MESSAGE_FORMS(InventoryUpdate)
NODE_AGENT_MESSAGE_FORMS(AvailabilityUpdate)
NODE_AGENT_MESSAGE_FORMS(Progress)
NODE_AGENT_MESSAGE_FORMS(Result)
NODE_AGENT_MESSAGE_FORMS(ToolProgress)
NODE_AGENT_MESSAGE_FORMS(ToolResult)
NODE_AGENT_MESSAGE_FORMS(ToolError)
NODE_AGENT_MESSAGE_FORMS(GraphEvent)
NODE_AGENT_MESSAGE_FORMS(GraphResult)
NODE_AGENT_MESSAGE_FORMS(GraphError)
NODE_AGENT_MESSAGE_FORMS(ModelPlanEvent)
NODE_AGENT_MESSAGE_FORMS(ModelPlanResult)
NODE_AGENT_MESSAGE_FORMS(ChatResponse)
NODE_AGENT_MESSAGE_FORMS(ChatError)
NODE_AGENT_MESSAGE_FORMS(AsrResponse)
NODE_AGENT_MESSAGE_FORMS(AsrError)
NODE_AGENT_MESSAGE_FORMS(AsrStreamEvent)
NODE_AGENT_MESSAGE_FORMS(EmbedResponse)
NODE_AGENT_MESSAGE_FORMS(EmbedError)
NODE_AGENT_MESSAGE_FORMS(Ping)
#undef NODE_AGENT_MESSAGE_FORMS

}  // namespace node::protocol
