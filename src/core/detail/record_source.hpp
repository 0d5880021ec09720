#pragma once
// The sources the record codec reads from: one JSON value at a time, from an as-read document, a
// generic value or straight from a text. record.hpp describes the codec as a whole.

#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "core/detail/json_document.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"

namespace node::core::json {

// ---- sources ----------------------------------------------------------------------------------
// A source hands the codec one JSON value at a time. Sources over a document or a generic value
// fail with the message alone; the cursor source adds the reader's position.
//
//   peek()              what the value is
//   scalar()            the value, which must be null, boolean, number or string
//   skip()              consume the value unread
//   value(), node()     the value whole, as a generic value or as read
//   read_object(f)      f(std::string_view key, Src& member) for each member in order; f must read
//                       or skip the member
//   read_array(f)       f(Src& element) for each element in order; f must read or skip it
//   fail(message)       the failure at the current place

template <typename S>
concept Source = requires(S& s, std::string_view m) {
    { s.peek() } -> std::same_as<Result<Peek>>;
    { s.scalar() } -> std::same_as<Result<Scalar>>;
    { s.skip() } -> std::same_as<Status>;
    { s.value() } -> std::same_as<Result<Value>>;
    { s.node() } -> std::same_as<Result<Node>>;
    { s.fail(m) } -> std::same_as<Error>;
};

// Over an as-read node (or a list of set-aside members or elements, read as an object or array).
class NodeSource {
public:
    explicit NodeSource(const Node& n) : node_(&n) {}
    static NodeSource of_members(std::span<const Member> m) { return NodeSource(m); }
    static NodeSource of_elements(std::span<const Node> e) { return NodeSource(e); }

    Result<Peek> peek() const;
    Result<Scalar> scalar() const;
    Status skip() const { return {}; }
    Result<Value> value() const;
    Result<Node> node() const;
    Error fail(std::string_view message) const { return Error(std::string(message)); }

    template <typename F>
    Status read_object(F&& f) const {
        for (const Member& m : members_span()) {
            NodeSource child(m.value);
            NODE_CHECK(f(std::string_view(m.key), child));
        }
        return {};
    }
    template <typename F>
    Status read_array(F&& f) const {
        for (const Node& e : items_span()) {
            NodeSource child(e);
            NODE_CHECK(f(child));
        }
        return {};
    }

private:
    explicit NodeSource(std::span<const Member> m) : members_(m), virtual_(Kind::Object) {}
    explicit NodeSource(std::span<const Node> e) : items_(e), virtual_(Kind::Array) {}
    Kind kind() const { return node_ ? node_->kind() : virtual_; }
    std::span<const Member> members_span() const { return node_ ? node_->members() : members_; }
    std::span<const Node> items_span() const { return node_ ? node_->items() : items_; }

    const Node* node_ = nullptr;
    std::span<const Member> members_;
    std::span<const Node> items_;
    Kind virtual_ = Kind::Null;
};

// Over a generic value (objects in key order).
class ValueSource {
public:
    explicit ValueSource(const Value& v) : v_(&v) {}

    Result<Peek> peek() const;
    Result<Scalar> scalar() const;
    Status skip() const { return {}; }
    Result<Value> value() const { return *v_; }
    Result<Node> node() const { return to_node(*v_); }
    Error fail(std::string_view message) const { return Error(std::string(message)); }

    template <typename F>
    Status read_object(F&& f) const {
        for (const auto& [k, e] : v_->object()) {
            ValueSource child(e);
            NODE_CHECK(f(std::string_view(k), child));
        }
        return {};
    }
    template <typename F>
    Status read_array(F&& f) const {
        for (const Value& e : v_->array()) {
            ValueSource child(e);
            NODE_CHECK(f(child));
        }
        return {};
    }

private:
    const Value* v_;
};

// Straight from a text, through a cursor: failures carry the reader's position.
class CursorSource {
public:
    explicit CursorSource(Cursor& c) : c_(c) {}

    Result<Peek> peek() { return c_.peek(); }
    Result<Scalar> scalar() { return c_.scalar(); }
    Status skip() { return c_.skip(); }
    Result<Value> value() { return c_.value(); }
    Result<Node> node() { return c_.node(); }
    Error fail(std::string_view message) const { return c_.fail(message); }

    template <typename F>
    Status read_object(F&& f) {
        NODE_CHECK(c_.begin_object());
        for (;;) {
            NODE_TRY(auto key, c_.next_key());
            if (!key)
                return {};
            NODE_CHECK(f(*key, *this));
        }
    }
    template <typename F>
    Status read_array(F&& f) {
        NODE_CHECK(c_.begin_array());
        for (;;) {
            NODE_TRY(bool more, c_.next_element());
            if (!more)
                return {};
            NODE_CHECK(f(*this));
        }
    }

private:
    Cursor& c_;
};

}  // namespace node::core::json
