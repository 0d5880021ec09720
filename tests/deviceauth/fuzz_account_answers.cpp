// Fuzzes the reading of the account service's answers: the token endpoint's and the device
// authorization endpoint's, and the quoting of any answer body in failure texts. Nothing may
// crash; a quoted body is valid UTF-8, and the refresh token the node sent never survives in it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "deviceauth/account_service.hpp"
#include "deviceauth/device_flow.hpp"
#include "deviceauth/token_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace d = node::deviceauth;
    namespace json = node::core::json;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    (void)json::read_text<d::TokenResponse>(body);
    if (auto start = json::read_text<d::DeviceCodeResponse>(body))
        (void)json::to_text(*start);

    // Seeds carry this text where the service could echo the node's own refresh token.
    constexpr std::string_view sent = "SENT-REFRESH-TOKEN";
    const std::string quoted = d::quoted_body(body, {sent});
    if (!node::core::is_valid_utf8(quoted))
        std::abort();
    if (quoted.find(sent) != std::string::npos)
        std::abort();
    return 0;
}
