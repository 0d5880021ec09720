#pragma once
// The as-read JSON document: a tree that keeps a text exactly as it was written, for readers that
// must see it that way before mapping it onto a record. Object members stay in text order, a key
// given twice stays twice, and every number keeps the class of its written form (see Kind in
// json_value.hpp). Convert to the generic Value (sorted, last duplicate wins) with to_value().
//
//     auto doc = json::parse(R"({"b":1,"a":2,"b":3})");   // Result<Node>
//     doc->members().size();                              // 3, in text order
//     json::to_value(*doc);                               // {"a":2,"b":3}
//
// A string node either owns its text or, when read with Strings::Borrow from a text that needed no
// unescaping, refers to that text; such a document must not outlive the text it was read from. A
// frame reader uses this so that a large string (an inline image) is copied only once, into the
// record that keeps it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_value.hpp"

namespace node::core::json {

struct Member;

class Node {
public:
    using Items = std::vector<Node>;
    using Members = std::vector<Member>;

    Node() = default;  // null
    // The factories and the payload constructor are defined below `Member`, which the payload
    // needs complete.
    static Node boolean(bool b);
    static Node unsigned_integer(std::uint64_t u);
    static Node signed_integer(std::int64_t i);
    static Node floating(double d);
    static Node string(std::string s);
    // A string that refers to text owned elsewhere (see above).
    static Node borrowed(std::string_view s);
    static Node array(Items items);
    static Node object(Members members);

    Kind kind() const { return v_.index() == 8 ? Kind::String : static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_borrowed() const { return v_.index() == 8; }

    bool as_bool() const { return std::get<1>(v_); }
    std::uint64_t as_u64() const { return std::get<2>(v_); }
    std::int64_t as_i64() const { return std::get<3>(v_); }
    double as_f64() const { return std::get<4>(v_); }
    std::string_view as_string() const {
        return v_.index() == 8 ? std::get<8>(v_) : std::string_view(std::get<5>(v_));
    }
    // The string moved out (an owned one) or copied (a borrowed one).
    std::string take_string() {
        return v_.index() == 8 ? std::string(std::get<8>(v_)) : std::move(std::get<5>(v_));
    }
    const Items& items() const { return std::get<6>(v_); }
    Items& items() { return std::get<6>(v_); }
    const Members& members() const { return std::get<7>(v_); }
    Members& members() { return std::get<7>(v_); }

    friend bool operator==(const Node& a, const Node& b);

private:
    using Payload = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Items, Members, std::string_view>;
    explicit Node(Payload v);
    Payload v_;
};

struct Member {
    std::string key;
    Node value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Node::Node(Payload v) : v_(std::move(v)) {}
inline Node Node::boolean(bool b) {
    return Node(Payload(std::in_place_index<1>, b));
}
inline Node Node::unsigned_integer(std::uint64_t u) {
    return Node(Payload(std::in_place_index<2>, u));
}
inline Node Node::signed_integer(std::int64_t i) {
    return Node(Payload(std::in_place_index<3>, i));
}
inline Node Node::floating(double d) {
    return Node(Payload(std::in_place_index<4>, d));
}
inline Node Node::string(std::string s) {
    return Node(Payload(std::in_place_index<5>, std::move(s)));
}
inline Node Node::borrowed(std::string_view s) {
    return Node(Payload(std::in_place_index<8>, s));
}
inline Node Node::array(Items items) {
    return Node(Payload(std::in_place_index<6>, std::move(items)));
}
inline Node Node::object(Members members) {
    return Node(Payload(std::in_place_index<7>, std::move(members)));
}

// Equal when the trees hold the same values, whether their strings are owned or borrowed.
inline bool operator==(const Node& a, const Node& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return a.as_bool() == b.as_bool();
        case Kind::UInt:
            return a.as_u64() == b.as_u64();
        case Kind::Int:
            return a.as_i64() == b.as_i64();
        case Kind::Float:
            return a.as_f64() == b.as_f64();
        case Kind::String:
            return a.as_string() == b.as_string();
        case Kind::Array:
            return a.items() == b.items();
        case Kind::Object:
            return a.members() == b.members();
    }
    return false;
}

// The generic value of an as-read node: objects sorted by key, the last of a repeated key kept.
Value to_value(const Node& n);
Value to_value(Node&& n);
// The as-read form of a generic value (members in key order).
Node to_node(const Value& v);

// The words a failure text uses for the node (as for Value).
std::string words(const Node& n);

}  // namespace node::core::json
