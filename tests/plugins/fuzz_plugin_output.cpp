// Fuzzes the reading of a plug-in run's JSON output: its summary and its artifact declarations,
// collected against a small workspace. Nothing may crash, and every artifact collected is a file
// inside the workspace, whatever paths, links and folder items the output names.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "plugins/detail/artifacts.hpp"
#include "plugins/tool_run.hpp"

namespace {

namespace fs = std::filesystem;

// One workspace for the whole session: a file, a folder with files, a link leading out of it and
// a link cycle. The fuzzer's working folder is changed to it, so relative paths land inside.
struct Workspace {
    Workspace() {
        root = fs::temp_directory_path() / ("fuzz-plugin-ws-" + std::to_string(::getpid()));
        fs::create_directories(root / "ws" / "out" / "sub");
        std::ofstream(root / "ws" / "out" / "a.png") << "png";
        std::ofstream(root / "ws" / "out" / "sub" / "b.txt") << "text";
        std::ofstream(root / "secret.txt") << "outside";
        std::error_code ignored;
        fs::create_symlink(root / "secret.txt", root / "ws" / "out" / "leak.txt", ignored);
        fs::create_symlink(root / "ws" / "out", root / "ws" / "out" / "sub" / "again", ignored);
        fs::current_path(root / "ws", ignored);
        ws = fs::canonical(root / "ws");
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path ws;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    namespace json = node::core::json;
    auto output = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!output)
        return 0;
    if (auto summary = node::plugins::tool_summary(*output))
        (void)json::to_text(*summary);
    auto collected = node::plugins::parse_artifacts(*output, workspace.ws);
    if (!collected)
        return 0;
    const std::string prefix = workspace.ws.string() + "/";
    for (const auto& artifact : *collected) {
        if (artifact.path.string().rfind(prefix, 0) != 0)
            std::abort();
        if (!fs::is_regular_file(artifact.path))
            std::abort();
        (void)json::to_text(artifact.artifact);
    }
    return 0;
}
