/*
 * Finds the processor's name by scanning the kernel's text line by line and stopping at the first
 * accepted key.
 */
#include "hardware/detail/cpuinfo.hpp"

#include "core/text.hpp"
#include "hardware/detail/sys_text.hpp"

namespace node::hardware {

std::optional<std::string> cpuinfo_model(std::string_view cpuinfo) {
    for (std::string_view line : text_lines(cpuinfo)) {
        // Splitting at the first colon keeps later ones in the value: "model name : A: B" gives
        // "A: B".
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view key = core::trim(line.substr(0, colon));
        if (key == "Hardware" || key == "Processor" || key == "model name")
            return std::string(core::trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> cpu_model(const ProbeRoots& roots) {
    auto text = read_text(roots.proc / "cpuinfo");
    if (!text)
        return std::nullopt;
    return cpuinfo_model(*text);
}

}  // namespace node::hardware
