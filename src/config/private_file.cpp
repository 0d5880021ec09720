#include "config/private_file.hpp"

#include "config/abandoned_temps.hpp"
#include "core/whole_file.hpp"

#include <system_error>

namespace node::config {

core::Result<std::string> read_private_file(const std::filesystem::path& path, bool& missing) {
    remove_abandoned_temps(path);
    auto text = core::read_whole_file(path);
    missing = !text && text.error().kind() == std::errc::no_such_file_or_directory;
    return text;
}

}  // namespace node::config
