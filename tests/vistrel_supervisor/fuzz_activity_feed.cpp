// Fuzzes the reading of the companion service's activity feed as the poller takes it: the body
// read as JSON, the cursor for the next request taken from it, and the snapshot written for the
// console. Nothing may crash; a cursor is taken only from a whole non-negative integer, exactly
// as the service wrote it, and the next request's path carries it; otherwise the previous cursor
// stays.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "vistrel/client.hpp"
#include "vistrel_supervisor/detail/activity_poller.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = node::core::json;
    auto reply = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply)
        return 0;
    (void)json::to_text(*reply);
    const json::Value* written = reply->find("cursor");
    for (std::optional<std::uint64_t> previous :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(41)}) {
        const auto next = node::vistrel_supervisor::next_cursor(*reply, previous);
        const bool taken = written != nullptr && written->kind() == json::Kind::UInt;
        if (!taken) {
            if (next != previous)
                std::abort();
            continue;
        }
        if (!next || json::to_text(*written) != std::to_string(*next))
            std::abort();
        const std::string path = node::vistrel::activity_path(next);
        if (path != "/api/node/activity?updated_since=" + std::to_string(*next) + "&limit=50")
            std::abort();
    }
    return 0;
}
