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
//     auto t = json::read_text<AsrOutput>(stdout);   // straight from a text, failures with
//     positions std::string wire = json::to_text(m.value());   // {"role":"user","content":"hi"}
//
// The second argument is the record's expected text in failure messages ("invalid type: string
// \"x\", expected struct ChatMessage"); the array form's length text adds " with N elements".
//
// Marks, one per member (the builders live in json::fields and are in scope inside the macro):
//   required(key, &T::m)             absent: "missing field `key`"; null is a type error
//   with_default(key, &T::m[, v])    absent: v (or a value-initialised member); null is a type
//   error optional(key, &T::m)             member is std::optional<X>; absent or null: none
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
// where Src is any of the sources in record_source.hpp (see the concept `Source`); the member
// types' own codecs are in record_codec.hpp.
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
//         static const auto table = ::node::core::json::record<T>("struct T",
//         ...).without_array_form(); return table;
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

#include "core/detail/json_document.hpp"
#include "core/detail/record_codec.hpp"
#include "core/detail/record_source.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"

namespace node::core::json {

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
    return Field<T, M>{key,         member, Mark::Default,
                       Omit::Never, false,  M(std::forward<D>(fallback))};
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
    static_assert((std::is_same_v<typename Fs::Record, T> && ...),
                  "every field belongs to the record");
    return RecordTable<T, Fs...>{expecting, std::tuple<Fs...>(std::move(fs)...)};
}

#define NODE_JSON_RECORD(Type, expecting, ...)                                      \
    inline const auto& node_json_record(std::type_identity<Type>) {                 \
        using namespace ::node::core::json::fields;                                 \
        static const auto table =                                                   \
            ::node::core::json::record<Type>(expecting __VA_OPT__(, ) __VA_ARGS__); \
        return table;                                                               \
    }

template <typename T>
concept Record = requires {
    node_json_record(std::type_identity<T>{});
};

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
        if (unique && hint < N && keys[hint] == key)
            return hint;
        for (std::size_t i = 0; i < N; ++i)
            if (keys[i] == key)
                return i;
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
            if (k.keys[i] == k.keys[j])
                k.unique = false;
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
            if (f.omit == Omit::WhenEmpty && m->empty())
                return;
        }
    } else if constexpr (requires { m.empty(); }) {
        if (f.omit == Omit::WhenEmpty && m.empty())
            return;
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
        if (p == Peek::Object)
            return read_object(src, out);
        if (p == Peek::Array) {
            if (table.array_form)
                return read_array(src, out);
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
            if (i == n)
                return member.skip();
            hint = i + 1;
            if (seen[i])
                return member.fail(duplicate_field(key));
            seen[i] = true;
            return detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                return Codec<M>::read(member, out.*f.member);
            });
        }));
        for (std::size_t i = 0; i < n; ++i) {
            if (seen[i])
                continue;
            NODE_CHECK(detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                if (f.mark == Mark::Required)
                    return src.fail(missing_field(f.key));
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
            if (i >= n)
                return element.skip();
            return detail::visit_field(table.fields, i, [&](const auto& f) -> Status {
                using M = typename std::remove_cvref_t<decltype(f)>::Member;
                return Codec<M>::read(element, out.*f.member);
            });
        }));
        if (count > n)
            return src.fail(invalid_length(count, elements_in_sequence(n)));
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
requires(!std::is_same_v<T, Value> && !std::is_same_v<T, Node>) std::string
    to_text(const T& v, Layout layout = Layout::Compact) {
    std::string out;
    Writer w(out, layout);
    Codec<T>::write(w, v);
    return out;
}

}  // namespace node::core::json
