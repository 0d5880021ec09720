#include "model_plan/detail/engine_answers.hpp"

#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace node::model_plan {

namespace json = core::json;

namespace {

bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_model_id(std::string_view id) {
    // The first byte has a stricter rule than the rest, so "--quiet" and ".." fail here although
    // "-" and "." may follow later.
    if (id.empty() || id.size() > 128 || !is_lower_or_digit(id.front()))
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return is_lower_or_digit(c) || c == '.' || c == '_' || c == '-';
    });
}

std::string diagnostic(std::string_view stdout_bytes, std::string_view stderr_bytes,
                       std::string_view fallback) {
    std::string err = core::decode_utf8_lossy(stderr_bytes);
    // A view into `err`, which must stay alive until the text is copied out.
    std::string_view trimmed = core::trim(err);
    if (!trimmed.empty())
        return std::string(core::truncate_chars(trimmed, max_diagnostic_chars));

    auto out = json::parse_value(core::decode_utf8_lossy(stdout_bytes));
    if (out.ok()) {
        const json::Value* summary = out->find("summary");
        // An empty "summary" string still counts and is returned instead of the fallback.
        if (summary != nullptr && summary->is_string()) {
            return std::string(core::truncate_chars(summary->as_string(), max_diagnostic_chars));
        }
    }
    return std::string(fallback);
}

bool preflight_installed(std::string_view stdout_bytes, std::string_view model_id) {
    auto out = json::parse_value(core::decode_utf8_lossy(stdout_bytes));
    if (!out.ok())
        return false;
    const json::Value* result = out->find("result");
    const json::Value* models = result != nullptr ? result->find("models") : nullptr;
    if (models == nullptr || !models->is_array())
        return false;
    // One entry must satisfy both conditions; with duplicate ids a single installed one is enough,
    // and "installed" given as a string does not count.
    return std::any_of(models->array().begin(), models->array().end(), [&](const json::Value& m) {
        const json::Value* id = m.find("id");
        const json::Value* installed = m.find("installed");
        return id != nullptr && id->is_string() && id->as_string() == model_id &&
               installed != nullptr && installed->is_bool() && installed->as_bool();
    });
}

}  // namespace node::model_plan
