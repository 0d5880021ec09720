#include "config/abandoned_temps.hpp"

#include "config/atomic_write.hpp"
#include "core/text.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <system_error>

namespace node::config {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A process that this user may not signal still runs; only "no such process" means it is gone. A
// process that has ended but not yet been reaped by its parent counts as running.
bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

std::optional<pid_t> temp_writer(const fs::path& target, std::string_view name) {
    // The name `private_temp_path` gives for process 0 at time 0, without the "0-0".
    const std::string pattern = private_temp_path(target, 0, 0).filename().string();
    const std::string_view prefix = std::string_view(pattern).substr(0, pattern.size() - 3);
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view pid_text = name.substr(0, dash);
    if (!all_digits(pid_text) || !all_digits(name.substr(dash + 1)))
        return std::nullopt;
    const auto pid = core::parse_decimal(pid_text, core::LeadingPlus::refused,
                                         static_cast<std::uint64_t>(INT_MAX));
    if (!pid || *pid == 0)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

void remove_abandoned_temps(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        const auto writer = temp_writer(target, entry.filename().string());
        if (!writer || process_runs(*writer))
            continue;
        // Only files (and links planted at such a name) are removed: a folder is nobody's
        // temporary file. The removal goes by name and never follows a link.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory || type_ec)
            continue;
        ::unlink(entry.c_str());
    }
}

}  // namespace node::config
