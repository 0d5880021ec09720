#pragma once
// The generic JSON value: what the node holds and passes on unchanged (`inputs`, `options`,
// `metadata`, worker events, manifests, catalogs, plug-in output).
//
// Objects are kept as a map sorted by key, compared byte by byte, so a value is always written with
// its members in ascending key order whatever order it was built or read in; when a text names a
// key twice the last value wins. Numbers keep their written class: an integer without fraction or
// exponent that fits 64 bits stays an integer (unsigned when non-negative, signed when negative),
// every other number is a 64-bit float.
//
//     json::Value v = json::Object{{"b", 1}, {"a", json::Array{true, nullptr, "x"}}};
//     v.is_object();             // true
//     v.object().at("b").kind(); // Kind::UInt
//     json::words(v);            // "map", the word a failure text uses for it

#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace node::core::json {

// The kinds of JSON value; numbers are split by their class. UInt holds every non-negative
// integer, Int only negative ones, Float everything else ("-0", fractions, exponents, integers
// beyond 64 bits).
enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}  // NOLINT: implicit by design
    Value(bool b) : v_(b) {}  // NOLINT
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i) {  // NOLINT
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                v_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        v_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : v_(d) {}                         // NOLINT
    Value(float f) : v_(static_cast<double>(f)) {}     // NOLINT
    Value(std::string s) : v_(std::move(s)) {}         // NOLINT
    Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
    Value(const char* s) : v_(std::string(s)) {}       // NOLINT
    Value(Array a) : v_(std::move(a)) {}               // NOLINT
    Value(Object o) : v_(std::move(o)) {}              // NOLINT

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const {
        return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float;
    }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors for a value known to be of that kind (asserted).
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& array() const { return std::get<Array>(v_); }
    Array& array() { return std::get<Array>(v_); }
    const Object& object() const { return std::get<Object>(v_); }
    Object& object() { return std::get<Object>(v_); }

    // Any number as a double (integers converted), for callers that only need a magnitude.
    double to_f64() const {
        switch (kind()) {
            case Kind::UInt:
                return static_cast<double>(as_u64());
            case Kind::Int:
                return static_cast<double>(as_i64());
            case Kind::Float:
                return as_f64();
            default:
                assert(false && "not a number");
                return 0.0;
        }
    }

    // The member `key` of an object, or nullptr when absent or when this is no object.
    const Value* find(std::string_view key) const {
        if (!is_object())
            return nullptr;
        auto it = object().find(key);
        return it == object().end() ? nullptr : &it->second;
    }

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v_;
};

// The words a failure text uses for a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string words(const Value& v);

}  // namespace node::core::json
