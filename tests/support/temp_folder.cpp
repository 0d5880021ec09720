#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace node::testing {

TempFolder::TempFolder(std::string_view prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // A test may have taken its own rights on the folder away.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

}  // namespace node::testing
