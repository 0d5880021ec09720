// Fuzzes the reading of what the engine's graph worker writes: each line of the input as an event
// line of a run, the whole input as the probe's self-description and as the catalog, and as the
// run's "run.json" manifest, whose artifact paths are confined to a small run folder and whose
// declared artifacts are checked against its files. Nothing may crash; a description that reads
// writes out again, and every artifact collected lies inside the run folder.

#include <unistd.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "graph/detail/artifacts.hpp"
#include "protocol/graph_worker_records.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = node::core::json;

// One run folder for the whole fuzzing session, with a file, a folder and a link leading out.
struct RunFolder {
    RunFolder() {
        root = fs::temp_directory_path() / ("fuzz-graph-run-" + std::to_string(::getpid()));
        fs::create_directories(root / "run" / "out");
        std::ofstream(root / "run" / "out" / "a.png") << "png bytes";
        std::ofstream(root / "run" / "report.json") << "{}";
        std::ofstream(root / "outside.txt") << "outside";
        std::error_code ignored;
        fs::create_symlink(root / "outside.txt", root / "run" / "leak.txt", ignored);
    }
    ~RunFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path run() const { return root / "run"; }
    fs::path root;
};

template <typename T>
std::optional<T> run_task(boost::asio::io_context& ioc, boost::asio::awaitable<T> task) {
    std::optional<T> out;
    auto store = [](boost::asio::awaitable<T> t,
                    std::optional<T>& into) -> boost::asio::awaitable<void> {
        into.emplace(co_await std::move(t));
    };
    boost::asio::co_spawn(ioc, store(std::move(task), out), [](std::exception_ptr e) {
        if (e)
            std::abort();  // a reader of outside input never throws
    });
    ioc.restart();
    ioc.run_for(std::chrono::seconds(10));
    if (!out)
        std::abort();  // nothing here waits on anything but the pool
    return out;
}

void read_manifest(std::string_view text) {
    static RunFolder folder;
    auto manifest = json::parse_value(text);
    if (!manifest)
        return;
    // The pool lives for one input only: its thread then ends while OpenSSL is still set up, and
    // OpenSSL frees the state it keeps for the thread (a pool kept until exit ends its thread
    // after OpenSSL's own clean-up, which LeakSanitizer reports as a leak of that state).
    node::rt::BlockingPool pool(1);
    boost::asio::io_context ioc;
    auto normalized =
        run_task(ioc, node::graph::normalize_manifest_paths(pool, *manifest, folder.run()));
    if (!normalized || !normalized->ok())
        return;
    node::graph::JobFolders folders{folder.run(), folder.root / "bundle"};
    auto collected = run_task(ioc, node::graph::collect_artifacts(pool, *manifest, folders));
    if (!collected || !collected->ok())
        return;
    // Whatever would be read for an artifact lies inside the run folder (no bundle folder here).
    for (const auto& artifact : (*collected)->records) {
        auto source = (*collected)->sources.find(artifact.path);
        const fs::path file =
            source != (*collected)->sources.end() ? source->second : folder.run() / artifact.path;
        const fs::path place = fs::weakly_canonical(file);
        const std::string prefix = fs::weakly_canonical(folder.run()).string() + "/";
        if (place.string().rfind(prefix, 0) != 0)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Event lines, as the run reads them: valid UTF-8, blank lines skipped, one JSON value each.
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (node::core::is_valid_utf8(line) && !node::core::is_blank(line)) {
            if (auto event = json::parse_value(line))
                (void)json::to_text(*event);
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }

    if (auto described = node::protocol::read_graph_worker_capabilities(text)) {
        const std::string written = json::to_text(*described);
        if (!node::protocol::read_graph_worker_capabilities(written))
            std::abort();
    }
    if (auto catalog = json::parse_value(text))
        (void)json::to_text(*catalog);

    read_manifest(text);
    return 0;
}
