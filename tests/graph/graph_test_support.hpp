#pragma once
// Shared pieces of the graph tests: a private scratch folder that stands in for the temporary
// folder, the cache and the run folders; an io_context with a blocking pool; an HTTPS fake server
// with a throw-away CA; and the context a graph run takes, pointing only into the scratch folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/digest.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/test_ca.hpp"
#include "graph/context.hpp"
#include "protocol/request_records.hpp"
#include "rt/blocking_pool.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_folder.hpp"

namespace node::graph::testing {

namespace fs = std::filesystem;

inline std::string sha(const std::string& bytes) {
    return core::sha256_hex(bytes);
}

// A bundle file whose URL is `url` and whose declaration matches `content`.
inline protocol::GraphBundleFile bundle_file(std::string path, std::string url,
                                             const std::string& content) {
    protocol::GraphBundleFile f;
    f.path = std::move(path);
    f.url = std::move(url);
    f.sha256 = sha(content);
    f.size_bytes = content.size();
    return f;
}

class GraphTest : public ::testing::Test {
protected:
    template <typename T>
    T run(boost::asio::awaitable<T> task,
          std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
        return node::testing::run_task(ioc_, std::move(task), limit);
    }

    fs::path temp_dir() const { return scratch_.path() / "tmp"; }
    fs::path cache_root() const { return scratch_.path() / "cache"; }
    fs::path cache_dir() const { return cache_root() / "assets" / "sha256"; }

    Environment env(std::vector<std::pair<std::string, std::string>> extra = {}) const {
        extra.emplace_back("QUORVANE_NODE_GRAPH_CACHE", cache_root().string());
        return Environment::fixed(std::move(extra), temp_dir());
    }

    GraphContext context() const {
        GraphContext ctx{pool_};
        ctx.env = env();
        ctx.timings = rt::Timings::shortened(std::chrono::milliseconds(1));
        ctx.extra_ca_pem = ca_.cert_pem();
        // The engine is looked for nowhere real: without QUORVANE_BIN and any fixed place the
        // lookup ends with searches that cannot start.
        ctx.engine_env = quorvane::EngineEnvironment{};
        ctx.engine_env.temp_dir = temp_dir();
        ctx.engine_env.system_paths.clear();
        ctx.engine_env.which_program = (scratch_.path() / "no-which").string();
        ctx.engine_env.default_shell = (scratch_.path() / "no-shell").string();
        return ctx;
    }

    boost::asio::io_context ioc_;
    mutable rt::BlockingPool pool_{2};
    node::testing::TempFolder scratch_{"graph-test-"};
    fakes::TestCa ca_ = fakes::TestCa::make();
    fakes::FakeHttpServer server_{ioc_, ca_.issue({"127.0.0.1"})};
};

}  // namespace node::graph::testing
