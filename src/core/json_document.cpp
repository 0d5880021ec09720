#include "core/detail/json_document.hpp"

#include "core/detail/json_number.hpp"

namespace node::core::json {

namespace {

template <typename N>
Value convert(N&& n) {
    switch (n.kind()) {
        case Kind::Null:
            return Value();
        case Kind::Bool:
            return Value(n.as_bool());
        case Kind::UInt:
            return Value(n.as_u64());
        case Kind::Int:
            return Value(n.as_i64());
        case Kind::Float:
            return Value(n.as_f64());
        case Kind::String:
            if constexpr (std::is_const_v<std::remove_reference_t<N>>)
                return Value(n.as_string());
            else
                return Value(n.take_string());
        case Kind::Array: {
            Array a;
            a.reserve(n.items().size());
            for (auto& item : n.items()) {
                if constexpr (std::is_const_v<std::remove_reference_t<N>>)
                    a.push_back(convert(item));
                else
                    a.push_back(convert(std::move(item)));
            }
            return Value(std::move(a));
        }
        case Kind::Object: {
            Object o;
            for (auto& m : n.members()) {
                if constexpr (std::is_const_v<std::remove_reference_t<N>>)
                    o.insert_or_assign(m.key, convert(m.value));
                else
                    o.insert_or_assign(std::move(m.key), convert(std::move(m.value)));
            }
            return Value(std::move(o));
        }
    }
    return Value();
}

}  // namespace

Value to_value(const Node& n) {
    return convert(n);
}
Value to_value(Node&& n) {
    return convert(std::move(n));
}

Node to_node(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            return Node();
        case Kind::Bool:
            return Node::boolean(v.as_bool());
        case Kind::UInt:
            return Node::unsigned_integer(v.as_u64());
        case Kind::Int:
            return Node::signed_integer(v.as_i64());
        case Kind::Float:
            return Node::floating(v.as_f64());
        case Kind::String:
            return Node::string(v.as_string());

        case Kind::Array: {
            Node::Items items;
            items.reserve(v.array().size());
            for (const auto& e : v.array())
                items.push_back(to_node(e));
            return Node::array(std::move(items));
        }
        case Kind::Object: {
            Node::Members members;
            members.reserve(v.object().size());
            for (const auto& [k, e] : v.object())
                members.push_back(Member{k, to_node(e)});
            return Node::object(std::move(members));
        }
    }
    return Node();
}

std::string words(const Node& n) {
    switch (n.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return n.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            return "integer `" + std::to_string(n.as_u64()) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(n.as_i64()) + "`";
        case Kind::Float:
            return float_words(n.as_f64());
        case Kind::String:
            return string_words(n.as_string());
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return {};
}

}  // namespace node::core::json
