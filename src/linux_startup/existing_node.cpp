#include "linux_startup/detail/existing_node.hpp"

#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "linux_startup/detail/status_file.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace node::linux_startup {

namespace {

// The first non-empty NUL-separated piece of a command line, when it has non-blank content.
std::optional<std::string> first_argument(std::string_view cmdline) {
    // Arguments are separated by NUL bytes, and two in a row enclose an empty piece, which is
    // stepped over. A blank first piece ends the search without trying later arguments.
    std::size_t pos = 0;
    while (pos < cmdline.size()) {
        std::size_t end = cmdline.find('\0', pos);
        if (end == std::string_view::npos)
            end = cmdline.size();
        if (end > pos) {
            std::string piece = core::decode_utf8_lossy(cmdline.substr(pos, end - pos));
            if (core::is_blank(piece))
                return std::nullopt;
            return piece;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

bool is_node_name(const std::string& name) {
    return std::any_of(std::begin(node_process_names), std::end(node_process_names),
                       [&](const char* n) { return name == n; });
}

}  // namespace

std::optional<ExistingNodeProcess> existing_node_process(std::uint32_t own_pid,
                                                         std::uint32_t own_uid,
                                                         const fs::path& proc_root) {
    std::vector<std::uint32_t> pids;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto pid = parse_u32(it->path().filename().string());
        if (pid && *pid != own_pid)
            pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());

    for (const std::uint32_t pid : pids) {
        const fs::path folder = proc_root / std::to_string(pid);
        const auto status = core::read_whole_file(folder / "status");
        if (!status)
            continue;
        const auto name = process_name_from_status(*status);
        if (!name || !is_node_name(*name))
            continue;
        const auto uid = effective_uid_from_status(*status);
        if (!uid || *uid != own_uid)
            continue;
        std::optional<std::string> detail;
        if (const auto cmdline = core::read_whole_file(folder / "cmdline"))
            detail = first_argument(*cmdline);
        return ExistingNodeProcess{pid, detail.value_or("quor.vane-node")};
    }
    return std::nullopt;
}

}  // namespace node::linux_startup
