#include "core/private_folder.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace node::core {

namespace {

std::string quoted(const std::filesystem::path& p) {
    return "\"" + p.string() + "\"";
}

Error refuse(const std::filesystem::path& folder, const std::string& why) {
    return Error("refusing to use the work folder " + quoted(folder) + ": " + why);
}

}  // namespace

std::filesystem::path node_work_folder(const std::filesystem::path& temp_dir) {
    const std::filesystem::path shared = temp_dir / node_work_folder_name;
    struct stat st {};
    if (::lstat(shared.c_str(), &st) != 0 || st.st_uid == ::geteuid())
        return shared;
    // Another user made the shared name first. Refusing it would leave this user with no work
    // folder at all, so this user works in a name of its own instead.
    return temp_dir / (std::string(node_work_folder_name) + "-" + std::to_string(::geteuid()));
}

Status ensure_private_folder(const std::filesystem::path& folder) {
    if (folder.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) {
            return Error("cannot create the folder " + quoted(folder.parent_path()) + ": " +
                         ec.message());
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error("cannot create the work folder " + quoted(folder) + ": " +
                     std::strerror(errno));
    }
    // Whether it was made just now or was there before, look at what the name holds now.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return Error("cannot inspect the work folder " + quoted(folder) + ": " +
                     std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        return refuse(folder, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return refuse(folder, "it is not a folder");
    if (st.st_uid != ::geteuid())
        return refuse(folder, "it belongs to another user");
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return Error("cannot make the work folder " + quoted(folder) +
                     " private: " + std::strerror(errno));
    }
    return {};
}

}  // namespace node::core
