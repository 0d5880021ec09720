#pragma once
// The record codec: one generic reader and one generic writer for every record.
//
// A record is a plain struct whose members are spelled like the wire keys, plus one declarative
// field table beside it, in the same namespace as the struct:
//
//     struct ChatMessage {
//         std::string role;
//         std::string content;
//         std::optional<std::string> image_url;
//     };
//     NODE_JSON_RECORD(ChatMessage, "struct ChatMessage",
//                      required("role", &ChatMessage::role),
//                      required("content", &ChatMessage::content),
//                      optional("image_url", &ChatMessage::image_url));
//
//     auto m = json::read<ChatMessage>(node);        // Result<ChatMessage>, from an as-read Node
//     auto t = json::read_text<AsrOutput>(stdout);   // straight from a text, failures with positions
//     std::string wire = json::to_text(m.value());   // {"role":"user","content":"hi"}
//
// The second argument is the record's expected text in failure messages ("invalid type: string
// \"x\", expected struct ChatMessage"); the array form's length text adds " with N elements".
//
// Marks, one per member (the builders live in json::fields and are in scope inside the macro):
//   required(key, &T::m)             absent: "missing field `key`"; null is a type error
//   with_default(key, &T::m[, v])    absent: v (or a value-initialised member); null is a type error
//   optional(key, &T::m)             member is std::optional<X>; absent or null: none
// Modifiers, chained on a field:
//   .omit_empty()       written only when the list (or text) is not empty
//   .write_null()       an optional that is none is written as null (otherwise it is left out)
//   .position_required()  in the array form the element must be there even though the member is
//                         optional in the object form (it may be null)
//
// Reading, object form: members in input order, each converted as soon as it is met; a member
// seen twice fails "duplicate field `x`" before its value is read; unknown keys are skipped with
// their values; after the last member the required ones are checked in declaration order, defaults
// are filled, absent optionals are none. Array form: element i is member i; running out at a
// required member fails "invalid length {i}, expected struct X with N elements"; too many elements
// fail "invalid length {n}, expected N elements in sequence". Anything else fails "invalid type:
// {words}, expected struct X".
//
// Member types: std::string, bool, the integer types (u32, u64, i64, ...: only integers in range),
// float and double (any number), std::vector<X>, std::optional<X>, Value (any JSON, null included),
// Node (any JSON as read), other records, and enums declared with NODE_JSON_WORDS:
//
//     enum class JobKind { image, music, video };
//     NODE_JSON_WORDS(JobKind, "image", "music", "video");   // enumerators 0..N-1 in order
//
// A type with rules of its own specialises json::Codec<T> with
//     template <class Src> static Status read(Src& src, T& out);
//     static void write(Writer& w, const T& v);
// where Src is any of the sources below (see the concept `Source`).
//
// Writing: members in declared order, absent optionals left out (never null unless write_null()),
// lists always written unless omit_empty(). write_members() writes them into an object the caller
// has opened (a message writes its "type" first).
//
// A record without members (a message kind that carries nothing) is declared with no fields; its
// array form then accepts no element ("invalid length 1, expected 0 elements in sequence").
//
// Record tables that need options the macro does not take (no array form) are written by hand:
//     inline const auto& node_json_record(std::type_identity<T>) {
//         using namespace ::node::core::json::fields;
//         static const auto table = ::node::core::json::record<T>("struct T", ...).without_array_form();
//         return table;
//     }

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_document.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"

namespace node::core::json {

// ---- failure texts ----------------------------------------------------------------------------

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);
// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t count);
// The words of a value that is about to be refused: an unconsumed array or object, or a scalar.
std::string container_words(Peek p);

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
            if (!key) return {};
            NODE_CHECK(f(*key, *this));
        }
    }
    template <typename F>
    Status read_array(F&& f) {
        NODE_CHECK(c_.begin_array());
        for (;;) {
            NODE_TRY(bool more, c_.next_element());
            if (!more) return {};
            NODE_CHECK(f(*this));
        }
    }

private:
    Cursor& c_;
};

// ---- codecs of member types -------------------------------------------------------------------

template <typename T, typename = void>
struct Codec;

template <typename T>
concept Readable = requires { sizeof(Codec<T>); };

template <>
struct Codec<bool> {
    template <Source S>
    static Status read(S& src, bool& out) {
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array || p == Peek::Object)
            return src.fail(invalid_type(container_words(p), "a boolean"));
        NODE_TRY(Scalar s, src.scalar());
        if (s.kind != Kind::Bool) return src.fail(invalid_type(words(s), "a boolean"));
        out = s.b;
        return {};
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
    template <Source S>
    static Status read(S& src, std::string& out) {
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array || p == Peek::Object)
            return src.fail(invalid_type(container_words(p), "a string"));
        NODE_TRY(Scalar s, src.scalar());
        if (s.kind != Kind::String) return src.fail(invalid_type(words(s), "a string"));
        out.assign(s.s);
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <typename I>
constexpr std::string_view integer_word() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
    template <Source S>
    static Status read(S& src, I& out) {
        constexpr std::string_view word = integer_word<I>();
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array || p == Peek::Object)
            return src.fail(invalid_type(container_words(p), word));
        NODE_TRY(Scalar s, src.scalar());
        if (s.kind == Kind::UInt) {
            if (s.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return src.fail(invalid_value("integer `" + std::to_string(s.u) + "`", word));
            out = static_cast<I>(s.u);
            return {};
        }
        if (s.kind == Kind::Int) {
            if constexpr (std::is_unsigned_v<I>) {
                return src.fail(invalid_value("integer `" + std::to_string(s.i) + "`", word));
            } else {
                if (s.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                    return src.fail(invalid_value("integer `" + std::to_string(s.i) + "`", word));
                out = static_cast<I>(s.i);
                return {};
            }
        }
        return src.fail(invalid_type(words(s), word));
    }
    static void write(Writer& w, I v) { w.integer(v); }
};

template <typename F>
    requires std::is_floating_point_v<F>
struct Codec<F> {
    template <Source S>
    static Status read(S& src, F& out) {
        constexpr std::string_view word = sizeof(F) == 4 ? "f32" : "f64";
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array || p == Peek::Object)
            return src.fail(invalid_type(container_words(p), word));
        NODE_TRY(Scalar s, src.scalar());
        switch (s.kind) {
            case Kind::UInt: out = static_cast<F>(s.u); return {};
            case Kind::Int: out = static_cast<F>(s.i); return {};
            case Kind::Float: out = narrow(s.f); return {};
            default: return src.fail(invalid_type(words(s), word));
        }
    }
    // The nearest F, as IEEE rounding gives it: a double beyond the float range becomes an
    // infinity (a plain cast would be undefined there).
    static F narrow(double d) {
        if constexpr (sizeof(F) < sizeof(double)) {
            constexpr double limit = 3.4028235677973366e38;  // FLT_MAX plus half its last step
            if (d >= limit) return std::numeric_limits<F>::infinity();
            if (d <= -limit) return -std::numeric_limits<F>::infinity();
        }
        return static_cast<F>(d);
    }
    static void write(Writer& w, F v) { w.number(v); }
};

template <>
struct Codec<Value> {
    template <Source S>
    static Status read(S& src, Value& out) {
        NODE_TRY(out, src.value());
        return {};
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
};

template <>
struct Codec<Node> {
    template <Source S>
    static Status read(S& src, Node& out) {
        NODE_TRY(out, src.node());
        return {};
    }
    static void write(Writer& w, const Node& v) { w.value(v); }
};

template <typename X>
struct Codec<std::vector<X>> {
    template <Source S>
    static Status read(S& src, std::vector<X>& out) {
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Object) return src.fail(invalid_type("map", "a sequence"));
        if (p != Peek::Array) {
            NODE_TRY(Scalar s, src.scalar());
            return src.fail(invalid_type(words(s), "a sequence"));
        }
        out.clear();
        return src.read_array([&](auto& element) -> Status {
            return Codec<X>::read(element, out.emplace_back());
        });
    }
    static void write(Writer& w, const std::vector<X>& v) {
        w.begin_array();
        for (const X& e : v) Codec<X>::write(w, e);
        w.end_array();
    }
};

template <typename X>
struct Codec<std::optional<X>> {
    template <Source S>
    static Status read(S& src, std::optional<X>& out) {
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Null) {
            NODE_TRY(Scalar s, src.scalar());
            (void)s;
            out.reset();
            return {};
        }
        return Codec<X>::read(src, out.emplace());
    }
    static void write(Writer& w, const std::optional<X>& v) {
        if (v)
            Codec<X>::write(w, *v);
        else
            w.null();
    }
};

// ---- enums written as words -------------------------------------------------------------------

#define NODE_JSON_WORDS(Type, ...)                                                        \
    inline std::span<const std::string_view> node_json_words(std::type_identity<Type>) { \
        static constexpr std::string_view words[] = {__VA_ARGS__};                        \
        return words;                                                                     \
    }

template <typename E>
concept WordEnum = std::is_enum_v<E> && requires {
    { node_json_words(std::type_identity<E>{}) } -> std::same_as<std::span<const std::string_view>>;
};

template <WordEnum E>
std::string_view word_of(E e) {
    return node_json_words(std::type_identity<E>{})[static_cast<std::size_t>(e)];
}

// Reads an enum's word from a node: a string naming it, or an object whose single member names it
// and holds null or an empty object. Failures as message texts.
Result<std::size_t> read_word(const Node& n, std::span<const std::string_view> names);

template <WordEnum E>
struct Codec<E> {
    template <Source S>
    static Status read(S& src, E& out) {
        auto names = node_json_words(std::type_identity<E>{});
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array) return src.fail(invalid_type("sequence", "string or map"));
        NODE_TRY(Node n, src.node());
        auto r = read_word(n, names);
        if (!r) return src.fail(r.error().message());
        out = static_cast<E>(*r);
        return {};
    }
    static void write(Writer& w, E v) { w.string(word_of(v)); }
};

// ---- records ----------------------------------------------------------------------------------

enum class Mark : std::uint8_t { Required, Default, Optional };
enum class Omit : std::uint8_t { Never, WhenAbsent, WhenEmpty };

template <typename T, typename M>
struct Field {
    using Record = T;
    using Member = M;

    std::string_view key;
    M T::*member;
    Mark mark;
    Omit omit = Omit::Never;
    bool positional = false;
    std::optional<M> fallback;  // the default of a Mark::Default member; empty: value-initialised

    Field omit_empty() const {
        Field f = *this;
        f.omit = Omit::WhenEmpty;
        return f;
    }
    Field write_null() const {
        Field f = *this;
        f.omit = Omit::Never;
        return f;
    }
    Field position_required() const {
        Field f = *this;
        f.positional = true;
        return f;
    }
};

template <typename>
struct is_optional : std::false_type {};
template <typename X>
struct is_optional<std::optional<X>> : std::true_type {};

namespace fields {

template <typename T, typename M>
Field<T, M> required(std::string_view key, M T::*member) {
    return Field<T, M>{key, member, Mark::Required};
}

template <typename T, typename M>
Field<T, M> with_default(std::string_view key, M T::*member) {
    return Field<T, M>{key, member, Mark::Default};
}

template <typename T, typename M, typename D>
Field<T, M> with_default(std::string_view key, M T::*member, D&& fallback) {
    return Field<T, M>{key, member, Mark::Default, Omit::Never, false, M(std::forward<D>(fallback))};
}

template <typename T, typename M>
Field<T, M> optional(std::string_view key, M T::*member) {
    static_assert(is_optional<M>::value, "an optional member must be a std::optional");
    return Field<T, M>{key, member, Mark::Optional, Omit::WhenAbsent};
}

}  // namespace fields

template <typename T, typename... Fs>
struct RecordTable {
    std::string_view expecting;  // "struct JobRequest"
    std::tuple<Fs...> fields;
    bool array_form = true;

    static constexpr std::size_t size = sizeof...(Fs);

    RecordTable without_array_form() const {
        RecordTable t = *this;
        t.array_form = false;
        return t;
    }
};

template <typename T, typename... Fs>
RecordTable<T, Fs...> record(std::string_view expecting, Fs... fs) {
    static_assert((std::is_same_v<typename Fs::Record, T> && ...), "every field belongs to the record");
    return RecordTable<T, Fs...>{expecting, std::tuple<Fs...>(std::move(fs)...)};
}

#define NODE_JSON_RECORD(Type, expecting, ...)                                                 \
    inline const auto& node_json_record(std::type_identity<Type>) {                            \
        using namespace ::node::core::json::fields;                                            \
        static const auto table =                                                              \
            ::node::core::json::record<Type>(expecting __VA_OPT__(, ) __VA_ARGS__);            \
        return table;                                                                          \
    }

template <typename T>
concept Record = requires { node_json_record(std::type_identity<T>{}); };

template <Record T>
const auto& record_table() {
    return node_json_record(std::type_identity<T>{});
}

// "struct X with N elements"
std::string with_elements(std::string_view expecting, std::size_t count);

namespace detail {

template <typename Tuple, typename F, std::size_t... I>
Status visit_field_at(const Tuple& t, std::size_t i, F& f, std::index_sequence<I...>) {
    if constexpr (sizeof...(I) == 0) {
        (void)t;
        (void)i;
        (void)f;
        return {};
    } else {
        // One entry per field: a jump straight to the field's own code.
        assert(i < sizeof...(I));
        using Call = Status (*)(const Tuple&, F&);
        static constexpr Call calls[] = {
            [](const Tuple& tuple, F& fn) -> Status { return fn(std::get<I>(tuple)); }...};
        return calls[i](t, f);
    }
}

// Calls f(field) for the field at index i (< the field count) of the tuple.
template <typename Tuple, typename F>
Status visit_field(const Tuple& t, std::size_t i, F&& f) {
    return visit_field_at(t, i, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// A table's keys by field index, for finding a member's field without walking the tuple.
template <std::size_t N>
struct Keys {
    std::array<std::string_view, N> keys;
    bool unique = true;  // no key is named twice, so a match is the first match

    // The index of the field named `key`, or N. Members mostly come in the table's order, so the
    // field after the previous member's (`hint`) is tried first.
    std::size_t find(std::string_view key, std::size_t hint) const {
        if (unique && hint < N && keys[hint] == key) return hint;
        for (std::size_t i = 0; i < N; ++i)
            if (keys[i] == key) return i;
        return N;
    }
};

template <typename Tuple>
Keys<std::tuple_size_v<Tuple>> keys_of(const Tuple& t) {
    constexpr std::size_t n = std::tuple_size_v<Tuple>;
    Keys<n> k;
    std::apply(
        [&](const auto&... field) {
            std::size_t i = 0;
            ((k.keys[i++] = field.key), ...);
            (void)i;
        },
        t);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (k.keys[i] == k.keys[j]) k.unique = false;
    return k;
}

template <typename T, typename M>
void fill_absent(const Field<T, M>& f, T& out) {
    if (f.mark == Mark::Optional) {
        out.*f.member = M();
    } else if (f.fallback) {
        out.*f.member = *f.fallback;
    } else {
        out.*f.member = M();
    }
}

template <typename T, typename M>
void write_field(Writer& w, const Field<T, M>& f, const T& v) {
    const M& m = v.*f.member;
    if constexpr (is_optional<M>::value) {
        if (!m) {
            if (f.omit == Omit::Never) {
                w.key(f.key);
                w.null();
            }
            return;
        }
        if constexpr (requires { m->empty(); }) {
            if (f.omit == Omit::WhenEmpty && m->empty()) return;
        }
    } else if constexpr (requires { m.empty(); }) {
        if (f.omit == Omit::WhenEmpty && m.empty()) return;
    }
    w.key(f.key);
    Codec<M>::write(w, m);
}

}  // namespace detail

template <Record T>
struct Codec<T> {
    template <Source S>
    static Status read(S& src, T& out) {
        const auto& table = record_table<T>();
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Object) return read_object(src, out);
        if (p == Peek::Array) {
            if (table.array_form) return read_array(src, out);
            return src.fail(invalid_type("sequence", table.expecting));
        }
        NODE_TRY(Scalar s, src.scalar());
        return src.fail(invalid_type(words(s), table.expecting));
    }

    // The object form, from a source positioned at an object.
    template <Source S>
    static Status read_object(S& src, T& out) {
        const auto& table = record_table<T>();
        constexpr std::size_t n = std::remove_cvref_t<decltype(table)>::size;
        std::array<bool, n> seen{};
        static const auto keys = detail::keys_of(table.fields);
        std::size_t hint = 0;
        NODE_CHECK(src.read_object([&](std::string_view key, auto& member) -> Status {
            std::size_t i = keys.find(key, hint);
            if (i == n) return member.skip();
            hint = i + 1;
            if (seen[i]) return member.fail(duplicate_field(key));
            seen[i] = true;
            return detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                return Codec<M>::read(member, out.*f.member);
            });
        }));
        for (std::size_t i = 0; i < n; ++i) {
            if (seen[i]) continue;
            NODE_CHECK(detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                if (f.mark == Mark::Required) return src.fail(missing_field(f.key));
                detail::fill_absent(f, out);
                return {};
            }));
        }
        return {};
    }

    // The array form, from a source positioned at an array.
    template <Source S>
    static Status read_array(S& src, T& out) {
        const auto& table = record_table<T>();
        constexpr std::size_t n = std::remove_cvref_t<decltype(table)>::size;
        std::size_t count = 0;
        NODE_CHECK(src.read_array([&](auto& element) -> Status {
            std::size_t i = count++;
            if (i >= n) return element.skip();
            return detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                return Codec<M>::read(element, out.*f.member);
            });
        }));
        if (count > n) return src.fail(invalid_length(count, elements_in_sequence(n)));
        for (std::size_t i = count; i < n; ++i) {
            NODE_CHECK(detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                if (f.mark == Mark::Required || f.positional)
                    return src.fail(invalid_length(i, with_elements(table.expecting, n)));
                detail::fill_absent(f, out);
                return {};
            }));
        }
        return {};
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_members(w, v);
        w.end_object();
    }

    static void write_members(Writer& w, const T& v) {
        std::apply([&](const auto&... f) { (detail::write_field(w, f, v), ...); },
                   record_table<T>().fields);
    }
};

// ---- entry points -----------------------------------------------------------------------------

// From an as-read node or a generic value: failures carry no position.
template <Readable T>
Result<T> read(const Node& n) {
    T out{};
    NodeSource src(n);
    NODE_CHECK(Codec<T>::read(src, out));
    return out;
}

template <Readable T>
Result<T> read(const Value& v) {
    T out{};
    ValueSource src(v);
    NODE_CHECK(Codec<T>::read(src, out));
    return out;
}

// A record from members set aside in text order (object form) or from elements by position
// (array form), as a message reader holds them once it knows the kind.
template <Record T>
Result<T> read_members(std::span<const Member> members) {
    T out{};
    auto src = NodeSource::of_members(members);
    NODE_CHECK(Codec<T>::read_object(src, out));
    return out;
}

template <Record T>
Result<T> read_elements(std::span<const Node> elements) {
    T out{};
    auto src = NodeSource::of_elements(elements);
    NODE_CHECK(Codec<T>::read_array(src, out));
    return out;
}

// Straight from a text: the whole text is one value (whitespace around it allowed); failures carry
// the reader's position, in text order.
template <Readable T>
Result<T> read_text(std::string_view text) {
    T out{};
    Cursor c(text);
    CursorSource src(c);
    NODE_CHECK(Codec<T>::read(src, out));
    NODE_CHECK(c.finish());
    return out;
}

template <Readable T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// A record's members into an object the caller has opened.
template <Record T>
void write_members(Writer& w, const T& v) {
    Codec<T>::write_members(w, v);
}

template <Readable T>
    requires(!std::is_same_v<T, Value> && !std::is_same_v<T, Node>)
std::string to_text(const T& v, Layout layout = Layout::Compact) {
    std::string out;
    Writer w(out, layout);
    Codec<T>::write(w, v);
    return out;
}

}  // namespace node::core::json
