/*
 * Asks the local engine what its graph worker can do and adds the assets already in the cache.
 * probe resolves the engine, runs its description command, then its catalog command, and finally
 * lists the cache folder on the blocking pool. Only the first command decides whether there is a
 * result at all; a failed catalog or an unreadable cache folder just leaves its own field empty.
 */
#include "graph/probe.hpp"

#include <algorithm>
#include <system_error>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "graph/cache.hpp"
#include "proc/collect.hpp"
#include "quorvane/locator.hpp"

namespace node::graph {

namespace fs = std::filesystem;

namespace {

bool is_digest_name(std::string_view name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Standard output of a command that started and exited with status 0, decoded and trimmed.
boost::asio::awaitable<std::optional<std::string>> successful_output(
    const GraphContext& ctx, const std::string& engine, std::vector<std::string> args) {
    proc::Command command(engine, std::move(args));
    command.env = ctx.child_env;
    auto output = co_await proc::run_collect(std::move(command));
    // An empty output means the command could not be run or collected; a non-zero exit is treated
    // the same way, whatever was printed.
    if (!output || !output->status.success())
        co_return std::nullopt;
    co_return std::string(core::trim(core::decode_utf8_lossy(output->out)));
}

// Argument lists are built outside the coroutines: g++ 12 cannot keep a braced list in a
// coroutine frame.
std::vector<std::string> args_of(std::string_view words) {
    // Splits at each single space, so two spaces in a row would give an empty argument. For "graph
    // catalog --json" (20 bytes) the pieces start at 0, 6 and 14; the last one sets start to 21,
    // which ends the loop.
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= words.size()) {
        std::size_t space = words.find(' ', start);
        if (space == std::string_view::npos)
            space = words.size();
        args.emplace_back(words.substr(start, space - start));
        start = space + 1;
    }
    return args;
}

}  // namespace

boost::asio::awaitable<std::vector<std::string>> cached_asset_digests(rt::BlockingPool& pool,
                                                                      fs::path cache_dir) {
    co_return co_await pool.run([&] {
        std::vector<std::string> digests;
        std::error_code ec;
        fs::directory_iterator it(cache_dir, ec);
        if (ec)
            return digests;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::string name = core::decode_utf8_lossy(it->path().filename().native());
            if (!is_digest_name(name))
                continue;
            std::error_code type_ec;
            auto status = it->symlink_status(type_ec);
            if (type_ec || !fs::is_regular_file(status))
                continue;
            digests.push_back(std::move(name));
            // The cap applies before the sort, so in a larger cache the folder's listing order
            // decides which names are kept, not their alphabetical order.
            if (digests.size() == kMaxCachedDigests)
                break;
        }
        if (ec) {
            // The listing broke off: what was kept until then is still the answer.
        }
        // Folder iteration has no fixed order; sorting gives the same answer for the same set of
        // names.
        std::sort(digests.begin(), digests.end());
        return digests;
    });
}

boost::asio::awaitable<std::optional<protocol::GraphWorkerCapabilities>> probe(GraphContext& ctx) {
    std::string engine = co_await quorvane::resolve_quor_vane_binary(ctx.engine_env);
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries inside co_await
    // expressions (it can destroy them twice).
    auto probe_args = args_of("graph worker probe --json");
    auto described = co_await successful_output(ctx, engine, std::move(probe_args));
    if (!described)
        co_return std::nullopt;
    auto capabilities = protocol::read_graph_worker_capabilities(*described);
    if (!capabilities)
        co_return std::nullopt;

    // Drops any catalog the probe's answer carried, so the field is filled only from the catalog
    // command below.
    capabilities->catalog.reset();
    auto catalog_args = args_of("graph catalog --json");
    if (auto catalog = co_await successful_output(ctx, engine, std::move(catalog_args))) {
        // Output that is not valid JSON leaves the catalog unset, and the capabilities are still
        // returned.
        if (auto value = core::json::parse_value(*catalog))
            capabilities->catalog = std::move(*value);
    }
    fs::path cache_dir = asset_cache_root(ctx.env);
    capabilities->cached_asset_digests =
        co_await cached_asset_digests(ctx.pool, std::move(cache_dir));
    co_return std::move(*capabilities);
}

}  // namespace node::graph
