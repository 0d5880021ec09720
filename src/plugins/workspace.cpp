#include "plugins/detail/workspace.hpp"

#include "core/private_folder.hpp"

#include "plugins/detail/file_ops.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace node::plugins {

core::Status check_tool_id(std::string_view tool_id) {
    if (tool_id.empty() || tool_id == "." || tool_id == ".." ||
        tool_id.find('/') != std::string_view::npos ||
        tool_id.find('\0') != std::string_view::npos) {
        return core::Error("invalid tool id \"" + std::string(tool_id) +
                           "\": it must be usable as one folder name");
    }
    return {};
}

Workspace workspace_paths(const fs::path& temp_dir, std::string_view tool_id) {
    Workspace ws;
    ws.root = core::node_work_folder(temp_dir) / "tools" / fs::path(std::string(tool_id));
    ws.inputs = ws.root / "inputs";
    ws.groups = ws.root / "input-groups";
    ws.request_file = ws.root / "request.json";
    ws.run_file = ws.root / "run.json";
    return ws;
}

asio::awaitable<core::Result<Workspace>> prepare_workspace(fs::path temp_dir, std::string tool_id,
                                                           rt::BlockingPool* pool) {
    NODE_CO_CHECK(check_tool_id(tool_id));
    Workspace ws = workspace_paths(temp_dir, tool_id);
    // The lambda refers to temp_dir and ws in this coroutine's frame, so the frame must outlive
    // the job.
    auto prepared = co_await on_pool(pool, [&]() -> core::Status {
        std::error_code temp_ec;
        fs::create_directories(temp_dir, temp_ec);
        // With /tmp and the id "a1" these two calls take /tmp/quor-vane-node, then
        // /tmp/quor-vane-node/tools.
        NODE_CHECK(core::ensure_private_folder(ws.root.parent_path().parent_path()));
        NODE_CHECK(core::ensure_private_folder(ws.root.parent_path()));
        std::error_code ec;
        // The folders above are the user's own, so nobody else can put anything here between
        // the removal and the creation.
        fs::remove_all(ws.root, ec);
        // Removing a folder that does not exist is no error, so the first run with an id passes
        // here.
        if (ec)
            return fs_error("empty", ws.root, ec);
        NODE_CHECK(core::ensure_private_folder(ws.root));
        return core::ensure_private_folder(ws.inputs);
    });
    NODE_CO_CHECK(std::move(prepared));
    co_return ws;
}

}  // namespace node::plugins
