#include "vistrel_supervisor/detail/redact.hpp"

#include <algorithm>
#include <vector>

#include "core/secret_mask.hpp"
#include "core/text.hpp"

namespace node::vistrel_supervisor {

namespace json = core::json;

std::string mask_credentials(std::string_view text, const vistrel::ExecutorCredentials& creds) {
    std::vector<std::string_view> secrets;
    secrets.reserve(creds.pairings.size());
    for (const auto& pairing : creds.pairings)
        secrets.push_back(pairing.credential);
    return core::mask_secrets(text, secrets);
}

std::string redact(std::string_view line, const vistrel::ExecutorCredentials& creds) {
    std::string masked = mask_credentials(line, creds);
    return std::string(core::truncate_chars(masked, redacted_line_chars));
}

json::Value mask_value(const json::Value& value, const vistrel::ExecutorCredentials& creds) {
    switch (value.kind()) {
        case json::Kind::String:
            return json::Value(mask_credentials(value.as_string(), creds));
        case json::Kind::Array: {
            json::Array out;
            out.reserve(value.array().size());
            for (const auto& element : value.array())
                out.push_back(mask_value(element, creds));
            return json::Value(std::move(out));
        }
        case json::Kind::Object: {
            json::Object out;
            for (const auto& [key, member] : value.object())
                out.insert_or_assign(mask_credentials(key, creds), mask_value(member, creds));
            return json::Value(std::move(out));
        }
        default:
            return value;
    }
}

std::size_t longest_credential(const vistrel::ExecutorCredentials& creds) {
    std::size_t longest = 0;
    for (const auto& pairing : creds.pairings)
        longest = std::max(longest, pairing.credential.size());
    return longest;
}

}  // namespace node::vistrel_supervisor
