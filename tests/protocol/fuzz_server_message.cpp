// Fuzzes the reading of relay text frames: any byte string must either read as a message or fail
// with a message text, never crash or overrun; a message that reads must render in full.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/probe_render.hpp"
#include "protocol/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    auto message = node::protocol::read_server_message(frame);
    if (message) {
        std::string text = node::protocol::probe::render(*message);
        // Every rendering is one object that names its kind first.
        if (text.rfind("{\"type\":", 0) != 0 || text.back() != '}')
            std::abort();
    } else if (message.error().message().empty()) {
        std::abort();
    }
    return 0;
}
