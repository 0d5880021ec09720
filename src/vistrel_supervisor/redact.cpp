#include "vistrel_supervisor/detail/redact.hpp"

#include <algorithm>
#include <vector>

#include "core/secret_mask.hpp"
#include "core/text.hpp"

namespace node::vistrel_supervisor {

namespace json = core::json;

namespace {

std::vector<std::string_view> credential_views(const vistrel::ExecutorCredentials& creds) {
    std::vector<std::string_view> secrets;
    secrets.reserve(creds.pairings.size());
    for (const auto& pairing : creds.pairings)
        secrets.push_back(pairing.credential);
    return secrets;
}

}  // namespace

std::string mask_credentials(std::string_view text, const vistrel::ExecutorCredentials& creds) {
    return core::mask_secrets(text, credential_views(creds));
}

std::string redact(std::string_view line, const vistrel::ExecutorCredentials& creds) {
    // Masking comes before the cut. The other way round, a credential split at the limit would no
    // longer match and its first part would stay readable.
    std::string masked = mask_credentials(line, creds);
    return std::string(core::truncate_chars(masked, redacted_line_chars));
}

json::Value mask_value(const json::Value& value, const vistrel::ExecutorCredentials& creds) {
    return core::mask_json_secrets(value, credential_views(creds));
}

// Length in bytes, 0 without pairings; stderr_line_cap sizes its line limit by it.
std::size_t longest_credential(const vistrel::ExecutorCredentials& creds) {
    std::size_t longest = 0;
    for (const auto& pairing : creds.pairings)
        longest = std::max(longest, pairing.credential.size());
    return longest;
}

}  // namespace node::vistrel_supervisor
