#pragma once
// Renders a read relay message as one compact JSON text that shows everything the reader filled
// in: "type" first, then every member of the variant in declaration order with defaults filled in,
// a member that is none as null, nested records the same way (all members, none as null), generic
// values as held. The chat record's members follow "chat_id" and "client_id" in the same object,
// as on the wire. `Other` keeps no kind word, so it renders as {"type":null}: no kind word can be
// null, so it is never mistaken for a known kind or for a kind named "other".
//
// Used by the wire_probe tool, the frame fuzzer and the message tests.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "protocol/server_message.hpp"

namespace node::protocol::probe {

template <typename>
struct is_vector : std::false_type {};
template <typename X>
struct is_vector<std::vector<X>> : std::true_type {};

template <typename T>
void render_value(json::Writer& w, const T& v);

template <json::Record T>
void render_members(json::Writer& w, const T& record) {
    std::apply([&](const auto&... f) { ((w.key(f.key), render_value(w, record.*f.member)), ...); },
               json::record_table<T>().fields);
}

template <typename T>
void render_value(json::Writer& w, const T& v) {
    if constexpr (json::is_optional<T>::value) {
        if (v)
            render_value(w, *v);
        else
            w.null();
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (const auto& e : v)
            render_value(w, e);
        w.end_array();
    } else if constexpr (json::Record<T>) {
        w.begin_object();
        render_members(w, v);
        w.end_object();
    } else {
        json::write(w, v);
    }
}

inline std::string render(const ServerMessage& message) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("type");
    std::visit(
        [&](const auto& m) {
            using T = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<T, server::Other>) {
                w.null();
            } else {
                w.string(T::type_word);
                if constexpr (json::Record<T>)
                    render_members(w, m);
                if constexpr (std::is_same_v<T, server::ChatRequest>)
                    render_members(w, m.request);
            }
        },
        message);
    w.end_object();
    return out;
}

// One probe line: "ok " and the rendering, or "err " and the failure text.
inline std::string probe_line(std::string_view frame) {
    auto m = read_server_message(frame);
    if (!m)
        return "err " + m.error().message();
    return "ok " + render(*m);
}

}  // namespace node::protocol::probe
