#pragma once
// The codecs of the record codec's member types (booleans, texts, numbers, lists, optionals,
// generic values, enums written as words) and the failure texts they share with the record tables.
// record.hpp describes the codec as a whole.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/detail/record_source.hpp"
#include "core/error.hpp"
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

// ---- codecs of member types -------------------------------------------------------------------

template <typename T, typename = void>
struct Codec;

template <typename T>
concept Readable = requires {
    sizeof(Codec<T>);
};

template <>
struct Codec<bool> {
    template <Source S>
    static Status read(S& src, bool& out) {
        NODE_TRY(Peek p, src.peek());
        if (p == Peek::Array || p == Peek::Object)
            return src.fail(invalid_type(container_words(p), "a boolean"));
        NODE_TRY(Scalar s, src.scalar());
        if (s.kind != Kind::Bool)
            return src.fail(invalid_type(words(s), "a boolean"));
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
        if (s.kind != Kind::String)
            return src.fail(invalid_type(words(s), "a string"));
        out.assign(s.s);
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <typename I>
constexpr std::string_view integer_word() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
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
            case Kind::UInt:
                out = static_cast<F>(s.u);
                return {};
            case Kind::Int:
                out = static_cast<F>(s.i);
                return {};
            case Kind::Float:
                out = narrow(s.f);
                return {};
            default:
                return src.fail(invalid_type(words(s), word));
        }
    }
    // The nearest F, as IEEE rounding gives it: a double beyond the float range becomes an
    // infinity (a plain cast would be undefined there).
    static F narrow(double d) {
        if constexpr (sizeof(F) < sizeof(double)) {
            constexpr double limit = 3.4028235677973366e38;  // FLT_MAX plus half its last step
            if (d >= limit)
                return std::numeric_limits<F>::infinity();
            if (d <= -limit)
                return -std::numeric_limits<F>::infinity();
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
        if (p == Peek::Object)
            return src.fail(invalid_type("map", "a sequence"));
        if (p != Peek::Array) {
            NODE_TRY(Scalar s, src.scalar());
            return src.fail(invalid_type(words(s), "a sequence"));
        }
        out.clear();
        return src.read_array(
            [&](auto& element) -> Status { return Codec<X>::read(element, out.emplace_back()); });
    }
    static void write(Writer& w, const std::vector<X>& v) {
        w.begin_array();
        for (const X& e : v)
            Codec<X>::write(w, e);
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

#define NODE_JSON_WORDS(Type, ...)                                                       \
    inline std::span<const std::string_view> node_json_words(std::type_identity<Type>) { \
        static constexpr std::string_view words[] = {__VA_ARGS__};                       \
        return words;                                                                    \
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
        if (p == Peek::Array)
            return src.fail(invalid_type("sequence", "string or map"));
        NODE_TRY(Node n, src.node());
        auto r = read_word(n, names);
        if (!r)
            return src.fail(r.error().message());
        out = static_cast<E>(*r);
        return {};
    }
    static void write(Writer& w, E v) { w.string(word_of(v)); }
};

}  // namespace node::core::json
