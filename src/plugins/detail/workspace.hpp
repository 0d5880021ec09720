#pragma once
// The workspace of one tool run: the node work folder in the system temporary folder (see
// core::node_work_folder), "tools" and the tool id. Every folder on the way is the user's own
// (created 0700, and refused when it is a link or belongs to someone else), since the temporary
// folder is shared with every user.
//
// The workspace is emptied when a run starts. The plug-in's "run.json" and the inputs are read
// from it, so anything an earlier run with the same tool id left there would otherwise be taken
// for this run's.

#include "core/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

namespace node::rt {
class BlockingPool;
}

namespace node::plugins {

struct Workspace {
    std::filesystem::path root;    // passed to the plug-in as its output folder
    std::filesystem::path inputs;  // the downloaded assets
    std::filesystem::path groups;  // "input-groups", made only for folder references
    std::filesystem::path request_file;
    std::filesystem::path run_file;
};

// Fails unless `tool_id` can serve as one folder name: not empty, not "." or "..", without "/"
// and without a NUL byte.
core::Status check_tool_id(std::string_view tool_id);

// The paths of the workspace for `tool_id` under `temp_dir`; nothing is created.
Workspace workspace_paths(const std::filesystem::path& temp_dir, std::string_view tool_id);

// Creates the folders down to the workspace, empties the workspace and creates "inputs".
boost::asio::awaitable<core::Result<Workspace>> prepare_workspace(std::filesystem::path temp_dir,
                                                                  std::string tool_id,
                                                                  rt::BlockingPool* pool);

}  // namespace node::plugins
