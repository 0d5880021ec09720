// Fuzzes the reading of what a plug-in prints for "manifest --json": any text either reads as a
// manifest or is passed over; a manifest that reads becomes a capability that writes out as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "plugins/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace p = node::plugins;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = node::core::json::read_text<p::PluginManifest>(text);
    if (!manifest) {
        if (manifest.error().message().empty())
            std::abort();
        return 0;
    }
    auto capability = p::capability_from(std::move(*manifest), "/usr/local/bin/quor-fuzz");
    const std::string written = node::core::json::to_text(capability);
    if (written.empty() || written.front() != '{')
        std::abort();
    return 0;
}
