#include "hardware/detail/host.hpp"

#include "core/host_name.hpp"
#include "core/text.hpp"
#include "hardware/detail/sys_text.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <sched.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace node::hardware {

namespace {

// Processors in the affinity mask. The mask is grown until it holds every processor the kernel
// knows, since a fixed cpu_set_t covers only 1024 of them.
std::optional<std::uint32_t> affinity_processors() {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            if (count <= 0)
                return std::nullopt;
            return static_cast<std::uint32_t>(count);
        }
        int error = errno;
        CPU_FREE(set);
        // EINVAL means the mask is smaller than the kernel's, so the next round doubles it, from
        // 1024 to 2048 and so on. A larger mask would not cure other errors.
        if (error != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

// The whole processors one "cpu.max" allows ("150000 100000" allows 1); none for "max".
std::optional<std::uint64_t> quota_processors(std::string_view cpu_max) {
    auto fields = whitespace_fields(cpu_max);
    if (fields.size() != 2)
        return std::nullopt;
    auto quota = parse_unsigned(fields[0]);
    auto period = parse_unsigned(fields[1]);
    if (!quota || !period || *period == 0)
        return std::nullopt;
    // Whole division rounds down, and a quota below one processor, such as 50000 of 100000, is
    // raised from 0 to 1.
    return std::max<std::uint64_t>(1, *quota / *period);
}

}  // namespace

std::optional<std::string> usable_host_name(std::optional<std::string> raw) {
    if (!raw || !core::is_valid_utf8(*raw))
        return std::nullopt;
    return raw;
}

std::optional<std::string> host_name() {
    return usable_host_name(core::read_host_name());
}

std::optional<std::uint32_t> cgroup_processor_limit(const ProbeRoots& roots) {
    auto membership = read_text(roots.proc / "self/cgroup");
    if (!membership)
        return std::nullopt;
    // The unified (v2) hierarchy is the one line "0::/path".
    std::optional<std::string_view> group;
    for (std::string_view line : text_lines(*membership))
        if (line.starts_with("0::/"))
            group = line.substr(4);
    if (!group)
        return std::nullopt;

    // Inside a cgroup namespace the group is "/" and the quota sits on the mount itself.
    const fs::path mount = roots.sys / "fs/cgroup";
    // The path must be relative, because joining an absolute one would replace the mount.
    fs::path relative = fs::path(*group).lexically_normal().relative_path();
    if (!relative.empty() && *relative.begin() == "..")
        return std::nullopt;

    std::optional<std::uint64_t> limit;
    // A parent's quota binds its children too, so 4 on the group and 2 on its parent give 2. The
    // empty path, the mount itself, is checked last.
    for (;;) {
        const fs::path dir = relative.empty() ? mount : mount / relative;
        if (auto text = read_text(dir / "cpu.max")) {
            if (auto allowed = quota_processors(*text))
                limit = limit ? std::min(*limit, *allowed) : *allowed;
        }
        if (relative.empty())
            break;
        relative = relative.parent_path();
    }
    if (!limit)
        return std::nullopt;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint32_t> available_processors(const ProbeRoots& roots) {
    auto count = affinity_processors();
    if (!count)
        return std::nullopt;
    if (auto limit = cgroup_processor_limit(roots))
        return std::min(*count, *limit);
    return count;
}

}  // namespace node::hardware
