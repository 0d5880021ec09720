#include "core/record.hpp"

namespace node::core::json {

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string s = "invalid type: ";
    s += found;
    s += ", expected ";
    s += expected;
    return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string s = "invalid value: ";
    s += found;
    s += ", expected ";
    s += expected;
    return s;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
    std::string s = "invalid length ";
    s += std::to_string(count);
    s += ", expected ";
    s += expected;
    return s;
}

std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s += key;
    s += '`';
    return s;
}

std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s += key;
    s += '`';
    return s;
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    std::string s = "unknown variant `";
    s += found;
    s += "`, expected ";
    if (names.empty()) {
        s += "nothing";
    } else if (names.size() == 1) {
        s += '`';
        s += names[0];
        s += '`';
    } else if (names.size() == 2) {
        s += '`';
        s += names[0];
        s += "` or `";
        s += names[1];
        s += '`';
    } else {
        s += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                s += ", ";
            s += '`';
            s += names[i];
            s += '`';
        }
    }
    return s;
}

std::string elements_in_sequence(std::size_t count) {
    // Only 1 takes the singular, so a count of 0 reads "0 elements in sequence".
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string with_elements(std::string_view expecting, std::size_t count) {
    std::string s(expecting);
    s += " with ";
    s += std::to_string(count);
    s += count == 1 ? " element" : " elements";
    return s;
}

std::string container_words(Peek p) {
    switch (p) {
        case Peek::Array:
            return "sequence";
        case Peek::Object:
            return "map";
        default:
            return "value";
    }
}

Result<std::size_t> read_word(const Node& n, std::span<const std::string_view> names) {
    auto lookup = [&](std::string_view name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return i;
        return Error(unknown_variant(name, names));
    };
    if (n.kind() == Kind::String)
        return lookup(n.as_string());
    if (n.kind() != Kind::Object)
        return Error(invalid_type(words(n), "string or map"));
    if (n.members().size() != 1)
        return Error(invalid_value("map", "map with a single key"));
    const Member& m = n.members().front();
    NODE_TRY(std::size_t index, lookup(m.key));
    bool unit = m.value.is_null() || (m.value.kind() == Kind::Object && m.value.members().empty());
    if (!unit)
        return Error(invalid_type(words(m.value), "unit"));
    return index;
}

namespace {

Peek peek_of(Kind k) {
    switch (k) {
        case Kind::Null:
            return Peek::Null;
        case Kind::Bool:
            return Peek::Bool;
        case Kind::UInt:
        case Kind::Int:
        case Kind::Float:
            return Peek::Number;
        case Kind::String:
            return Peek::String;
        case Kind::Array:
            return Peek::Array;
        case Kind::Object:
            return Peek::Object;
    }
    return Peek::Null;
}

template <typename N>
Scalar scalar_of(const N& n) {
    Scalar s;
    s.kind = n.kind();
    switch (n.kind()) {
        case Kind::Bool:
            s.b = n.as_bool();
            break;
        case Kind::UInt:
            s.u = n.as_u64();
            break;
        case Kind::Int:
            s.i = n.as_i64();
            break;
        case Kind::Float:
            s.f = n.as_f64();
            break;
        case Kind::String:
            s.s = n.as_string();
            break;
        default:
            break;
    }
    return s;
}

}  // namespace

Result<Peek> NodeSource::peek() const {
    return peek_of(kind());
}

Result<Scalar> NodeSource::scalar() const {
    // Loose members or elements have no node to take a scalar from, so a caller has to look at
    // peek() first.
    assert(node_ != nullptr);
    return scalar_of(*node_);
}

Result<Value> NodeSource::value() const {
    if (node_)
        return to_value(*node_);
    if (virtual_ == Kind::Object) {
        Object o;
        for (const Member& m : members_)
            o.insert_or_assign(m.key, to_value(m.value));
        return Value(std::move(o));
    }
    Array a;
    for (const Node& e : items_)
        a.push_back(to_value(e));
    return Value(std::move(a));
}

Result<Node> NodeSource::node() const {
    if (node_)
        return *node_;
    if (virtual_ == Kind::Object)
        return Node::object(Node::Members(members_.begin(), members_.end()));
    return Node::array(Node::Items(items_.begin(), items_.end()));
}

Result<Peek> ValueSource::peek() const {
    return peek_of(v_->kind());
}

Result<Scalar> ValueSource::scalar() const {
    return scalar_of(*v_);
}

}  // namespace node::core::json
