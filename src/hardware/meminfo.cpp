/*
 * Looks up one entry of the kernel's memory table by its label and returns it in bytes.
 */
#include "hardware/detail/meminfo.hpp"

#include "hardware/detail/sys_text.hpp"

namespace node::hardware {

std::optional<std::uint64_t> meminfo_value(std::string_view meminfo, std::string_view key) {
    for (std::string_view line : text_lines(meminfo)) {
        if (!line.starts_with(key))
            continue;
        auto fields = whitespace_fields(line);
        if (fields.size() < 2)
            return std::nullopt;
        // The kernel counts these entries in units of 1024 bytes, so "MemTotal: 16 kB" gives
        // 16384.
        return parse_scaled(fields[1], 1024);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> linux_memory(std::string_view key, const ProbeRoots& roots) {
    auto text = read_text(roots.proc / "meminfo");
    if (!text)
        return std::nullopt;
    return meminfo_value(*text, key);
}

}  // namespace node::hardware
