/*
 * Turns a value into its failure-text phrase by switching on its kind: scalars show their content,
 * while arrays and objects give one fixed word however large they are.
 */
#include "core/json_value.hpp"

#include "core/detail/json_number.hpp"

namespace node::core::json {

std::string words(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            return "integer `" + std::to_string(v.as_u64()) + "`";
        case Kind::Int:
            return "integer `" + std::to_string(v.as_i64()) + "`";
        case Kind::Float:
            return float_words(v.as_f64());
        case Kind::String:
            return string_words(v.as_string());
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    // Reached only if kind() matches none of the cases above.
    return {};
}

}  // namespace node::core::json
