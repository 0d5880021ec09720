// Fuzzes the reading of the saved sign-in, "auth.json": any text either reads as a token set or
// counts as no saved sign-in; a set that reads is judged fresh or stale without fault (its access
// token may be any text, a JWT-like one included) and saves in a form that reads back equal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "deviceauth/token_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace d = node::deviceauth;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto set = node::core::json::read_text<d::TokenSet>(text);
    if (!set)
        return 0;
    for (std::uint64_t now :
         {std::uint64_t{0}, std::uint64_t{1700000000}, std::numeric_limits<std::uint64_t>::max()}) {
        (void)d::token_is_fresh(*set, now);
        (void)d::requires_sign_in(*set, now);
    }
    (void)d::token_expiry(*set);
    auto again = node::core::json::read_text<d::TokenSet>(d::token_set_file_text(*set));
    if (!again || !(*again == *set))
        std::abort();
    return 0;
}
