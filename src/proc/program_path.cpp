#include "proc/detail/program_path.hpp"

#include "proc/errc.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace node::proc {

core::Result<std::string> find_program(std::string_view program,
                                       const std::optional<std::string>& path_value) {
    if (program.empty())
        return core::Error(Errc::program_not_found);
    if (program.find('/') != std::string_view::npos)
        return std::string(program);
    std::string_view dirs = path_value ? std::string_view(*path_value) : "/bin:/usr/bin";
    for (;;) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate =
            dir.empty() ? std::string(program) : std::string(dir) + "/" + std::string(program);
        if (dir.empty())
            candidate = "./" + candidate;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    return core::Error(Errc::program_not_found);
}

}  // namespace node::proc
