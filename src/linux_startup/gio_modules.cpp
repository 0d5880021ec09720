#include "linux_startup/detail/gio_modules.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace node::linux_startup {

std::optional<fs::path> bundled_gio_module_dir(const fs::path& app_dir) {
    const fs::path lib = app_dir / "usr" / "lib";
    std::vector<fs::path> candidates = {lib / "aarch64-linux-gnu" / "gio" / "modules",
                                        lib / "gio" / "modules"};
    std::vector<fs::path> others;
    std::error_code ec;
    fs::directory_iterator it(lib, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            others.push_back(it->path() / "gio" / "modules");
        }
    }
    // path's ordering compares component by component.
    std::sort(others.begin(), others.end());
    // A folder listed here may repeat a fixed candidate. It has then already failed the test, so
    // it cannot change the choice.
    candidates.insert(candidates.end(), others.begin(), others.end());
    for (const fs::path& candidate : candidates) {
        // The error_code form turns a missing path into false instead of an exception.
        if (fs::is_directory(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace node::linux_startup
