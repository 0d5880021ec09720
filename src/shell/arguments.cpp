/*
 * Turns the JSON text of a command into typed values, looked up by key. Parsing accepts only an
 * object and keeps the command name, so that later errors can name both command and argument. The
 * required getters go through one presence check before testing the type, so a missing argument
 * and a wrongly typed one give different errors.
 */
#include "shell/detail/arguments.hpp"

#include "core/json_reader.hpp"

namespace node::shell {

namespace json = core::json;

core::Result<Arguments> Arguments::parse(std::string_view command, std::string_view json_text) {
    auto value = json::parse_value(json_text);
    if (!value || !value->is_object())
        return core::Error("invalid arguments of command " + std::string(command) +
                           ": expected a JSON object");
    return Arguments(std::string(command), std::move(*value));
}

core::Error Arguments::invalid(std::string_view key, std::string_view expected) const {
    const json::Value* v = object_.find(key);
    std::string text = "invalid argument `" + std::string(key) + "` of command " + command_ +
                       ": expected " + std::string(expected);
    if (v != nullptr)
        text += ", found " + json::words(*v);
    return core::Error(std::move(text));
}

// A key holding null counts as present, so `text` reports it as a wrong type, not as missing.
core::Result<const json::Value*> Arguments::present(std::string_view key) const {
    const json::Value* v = object_.find(key);
    if (v == nullptr)
        return core::Error("command " + command_ + " is missing its argument `" + std::string(key) +
                           "`");
    return v;
}

core::Result<std::string> Arguments::text(std::string_view key) const {
    NODE_TRY(const json::Value* v, present(key));
    if (!v->is_string())
        return invalid(key, "a text");
    return v->as_string();
}

core::Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
    const json::Value* v = object_.find(key);
    // A missing key and an explicit null both succeed with an empty optional; an empty string
    // stays a value.
    if (v == nullptr || v->is_null())
        return std::optional<std::string>();
    if (!v->is_string())
        return invalid(key, "a text or null");
    return std::optional<std::string>(v->as_string());
}

core::Result<std::uint64_t> Arguments::unsigned_number(std::string_view key) const {
    NODE_TRY(const json::Value* v, present(key));
    // Nothing is converted: the text "5" is refused.
    if (v->kind() != json::Kind::UInt)
        return invalid(key, "an unsigned integer");
    return v->as_u64();
}

core::Result<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
    NODE_TRY(const json::Value* v, present(key));
    if (!v->is_array())
        return invalid(key, "a list of texts");
    std::vector<std::string> out;
    out.reserve(v->array().size());
    // One wrong item refuses the whole list, so ["a", 1] gives an error, while [] gives an empty
    // vector.
    for (const json::Value& item : v->array()) {
        if (!item.is_string())
            return invalid(key, "a list of texts");
        out.push_back(item.as_string());
    }
    return out;
}

// Accepts every kind, null included, and returns a copy.
core::Result<json::Value> Arguments::any(std::string_view key) const {
    NODE_TRY(const json::Value* v, present(key));
    return *v;
}

}  // namespace node::shell
