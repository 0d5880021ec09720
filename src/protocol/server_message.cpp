#include "protocol/server_message.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json_reader.hpp"

// A frame is read in two stages. Stage 1 scans the text once with the pull cursor: it finds the
// kind word wherever "type" stands and sets every other member aside as read (text order, repeated
// keys kept). Failures there are the reader's and carry the position where it stopped. Stage 2 maps
// the set-aside members onto the kind's variant through its field table; those failures name no
// position, because they are about values, not about the text. Only then may trailing text fail,
// so a frame with a missing member and trailing garbage reports the missing member.

namespace node::protocol {

namespace {

using core::Error;
using core::Result;
using core::Status;
using json::Cursor;
using json::Member;
using json::Node;
using json::Peek;
using json::Scalar;

constexpr std::size_t variant_count = std::variant_size_v<ServerMessage>;
constexpr std::size_t other_index = variant_count - 1;

template <std::size_t... I>
constexpr std::array<std::string_view, variant_count - 1> words_of(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, ServerMessage>::type_word...};
}

// The kind words, by variant index; `Other` has none.
constexpr auto kind_words = words_of(std::make_index_sequence<variant_count - 1>{});

std::size_t kind_index(std::string_view word) {
    for (std::size_t i = 0; i < kind_words.size(); ++i)
        if (kind_words[i] == word)
            return i;
    return other_index;
}

template <typename T>
constexpr bool has_no_members =
    std::is_same_v<T, server::InventoryRequest> || std::is_same_v<T, server::Other>;

template <typename T, std::size_t I = 0>
constexpr std::size_t index_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, ServerMessage>, T>)
        return I;
    else
        return index_of<T, I + 1>();
}

bool ignores_members(std::size_t kind) {
    return kind == other_index || kind == index_of<server::InventoryRequest>();
}

// Whether a record's table names `key`.
template <typename Table>
bool names_member(const Table& table, std::string_view key) {
    return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, table.fields);
}

// The kind word: the value of "type", or the first element of the array form. A container is
// refused before it is consumed; a scalar is consumed whole first.
Result<std::size_t> read_kind(Cursor& c) {
    NODE_TRY(Peek p, c.peek());
    if (p == Peek::Array || p == Peek::Object)
        return c.fail(json::invalid_type(json::container_words(p), "variant identifier"));
    NODE_TRY(Scalar s, c.scalar());
    if (s.kind != json::Kind::String)
        return c.fail(json::invalid_type(json::words(s), "variant identifier"));
    return kind_index(s.s);
}

// ---- stage 2 ----------------------------------------------------------------------------------

template <typename T>
Result<ServerMessage> map_members(std::vector<Member>&& members) {
    if constexpr (has_no_members<T>) {
        return ServerMessage(T{});
    } else if constexpr (std::is_same_v<T, server::ChatRequest>) {
        // The message's own members are those its table names; every other member, whatever its
        // key, is the chat record's to take or ignore, in frame order.
        const auto& table = json::record_table<server::ChatRequest>();
        std::vector<Member> own;
        std::vector<Member> side;
        for (Member& m : members) {
            (names_member(table, m.key) ? own : side).push_back(std::move(m));
        }
        Result<ServerMessage> out(ServerMessage(std::in_place_type<T>));
        auto& chat = std::get<T>(*out);
        auto own_src = json::NodeSource::of_members(own);
        NODE_CHECK(json::Codec<server::ChatRequest>::read_object(own_src, chat));
        auto side_src = json::NodeSource::of_members(side);
        NODE_CHECK(json::Codec<protocol::ChatRequest>::read_object(side_src, chat.request));
        return out;
    } else {
        // Read in place: a message record is large, and every move through a Result copies it.
        Result<ServerMessage> out(ServerMessage(std::in_place_type<T>));
        auto src = json::NodeSource::of_members(members);
        NODE_CHECK(json::Codec<T>::read_object(src, std::get<T>(*out)));
        return out;
    }
}

template <typename T>
Result<ServerMessage> map_elements(std::vector<Node>&& elements, std::size_t skipped) {
    if constexpr (has_no_members<T>) {
        if (skipped != 0)
            return Error(json::invalid_length(skipped, json::elements_in_sequence(0)));
        return ServerMessage(T{});
    } else if constexpr (std::is_same_v<T, server::ChatRequest>) {
        return Error(json::invalid_type("sequence", json::record_table<T>().expecting));
    } else {
        Result<ServerMessage> out(ServerMessage(std::in_place_type<T>));
        auto src = json::NodeSource::of_elements(elements);
        NODE_CHECK(json::Codec<T>::read_array(src, std::get<T>(*out)));
        return out;
    }
}

using MembersMapper = Result<ServerMessage> (*)(std::vector<Member>&&);
using ElementsMapper = Result<ServerMessage> (*)(std::vector<Node>&&, std::size_t);

template <std::size_t... I>
constexpr std::array<MembersMapper, variant_count> members_mappers(std::index_sequence<I...>) {
    return {&map_members<std::variant_alternative_t<I, ServerMessage>>...};
}
template <std::size_t... I>
constexpr std::array<ElementsMapper, variant_count> elements_mappers(std::index_sequence<I...>) {
    return {&map_elements<std::variant_alternative_t<I, ServerMessage>>...};
}

constexpr auto by_members = members_mappers(std::make_index_sequence<variant_count>{});
constexpr auto by_elements = elements_mappers(std::make_index_sequence<variant_count>{});

// ---- stage 1 ----------------------------------------------------------------------------------

Result<ServerMessage> read_object_form(Cursor& c) {
    NODE_CHECK(c.begin_object());
    std::optional<std::size_t> kind;
    std::vector<Member> aside;
    for (;;) {
        NODE_TRY(auto key, c.next_key());
        if (!key)
            break;
        if (*key == "type") {
            // Reported right after the key, before its value is looked at.
            if (kind)
                return c.fail(json::duplicate_field("type"));
            NODE_TRY(kind, read_kind(c));
            continue;
        }
        if (kind && ignores_members(*kind)) {
            // Still read (the whole frame must be well-formed), but nothing is kept.
            NODE_CHECK(c.skip());
            continue;
        }
        std::string k(*key);
        NODE_TRY(Node v, c.node());
        if (aside.empty())
            aside.reserve(16);  // a frame's members, without regrowing
        aside.push_back(Member{std::move(k), std::move(v)});
    }
    if (!kind)
        return c.fail(json::missing_field("type"));
    Result<ServerMessage> m = by_members[*kind](std::move(aside));
    if (!m)
        return m;
    NODE_CHECK(c.finish());
    return m;
}

Result<ServerMessage> read_array_form(Cursor& c) {
    NODE_CHECK(c.begin_array());
    NODE_TRY(bool any, c.next_element());
    if (!any)
        return c.fail(json::missing_field("type"));
    NODE_TRY(std::size_t kind, read_kind(c));
    const bool ignore = ignores_members(kind);
    std::vector<Node> elements;
    std::size_t skipped = 0;
    for (;;) {
        NODE_TRY(bool more, c.next_element());
        if (!more)
            break;
        if (ignore) {
            NODE_CHECK(c.skip());
            ++skipped;
            continue;
        }
        NODE_TRY(Node v, c.node());
        elements.push_back(std::move(v));
    }
    Result<ServerMessage> m = by_elements[kind](std::move(elements), skipped);
    if (!m)
        return m;
    NODE_CHECK(c.finish());
    return m;
}

}  // namespace

Result<ServerMessage> read_server_message(std::string_view frame) {
    // The set-aside members may refer to the frame's own text (strings without escapes): they
    // live only until stage 2 has copied what the message keeps, so each string is copied once.
    Cursor c(frame, json::Strings::Borrow);
    NODE_TRY(Peek first, c.peek());
    if (first == Peek::Object)
        return read_object_form(c);
    if (first == Peek::Array)
        return read_array_form(c);
    NODE_TRY(Scalar s, c.scalar());
    return c.fail(json::invalid_type(json::words(s), "internally tagged enum ServerMessage"));
}

}  // namespace node::protocol
