#include "vistrel/installer.hpp"

#include <unistd.h>

#include <system_error>

#include "core/json.hpp"
#include "core/private_folder.hpp"
#include "core/text.hpp"
#include "net/http_url.hpp"
#include "vistrel/client.hpp"
#include "vistrel/detail/base_url.hpp"
#include "vistrel/detail/download.hpp"
#include "vistrel/detail/on_pool.hpp"
#include "vistrel/detail/runtime_record.hpp"
#include "vistrel/release.hpp"

namespace node::vistrel {

namespace asio = boost::asio;

namespace {

// The manifest is small; a longer answer is no manifest.
constexpr std::uint64_t manifest_cap = 1 << 20;

// The error_code overload makes a missing path or a failed lookup count as false instead of
// throwing. Symbolic links are followed.
bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// `warning` carries the text of a failed release request; it is none when the release confirmed
// this entry.
ExecutorRuntime installed(const RuntimeArtifact& current, std::optional<std::string> warning) {
    ExecutorRuntime rt;
    rt.executable = current.path;
    rt.status.version = current.version;
    rt.status.sha256 = current.sha256;
    rt.status.source = "installed";
    rt.status.updateWarning = std::move(warning);
    return rt;
}

// The manifest's body; the connection closes when this returns, before the download opens its own.
asio::awaitable<core::Result<std::string>> read_and_close(net::StreamedResponse response) {
    co_return co_await response.read_all(manifest_cap);
}

asio::awaitable<core::Result<ExecutorRuntime>> find_runtime(VistrelOptions options,
                                                            std::string base_url) {
    if (auto bin = options.env(std::string(executor_bin_variable))) {
        if (!names_regular_file(*bin))
            co_return core::Error("VISTREL_EXECUTOR_BIN does not point to a file: " + *bin);
        ExecutorRuntime rt;
        rt.executable = *bin;
        rt.status.version = "development";
        rt.status.source = "environment";
        co_return rt;
    }

    const config::AppDirs& dirs = options.dirs;
    const RuntimeRecord record =
        co_await on_pool(options.pool, [&dirs] { return load_runtime_record(dirs); });
    auto answer = co_await open_service_answer(options, base_url, "GET", std::string(release_path));
    if (!answer.ok()) {
        if (record.current && names_regular_file(record.current->path))
            co_return installed(*record.current, answer.error().message());
        co_return std::move(answer).error();
    }
    NODE_CO_TRY(std::string body, co_await read_and_close(std::move(answer->response)));
    // The reader's description of a field it refuses can quote the value the service sent.
    auto read = read_manifest(body);
    if (!read.ok())
        co_return core::Error(answer->mask(read.error().message()));
    ReleaseManifest manifest = std::move(read).value();
    NODE_CO_TRY(ReleaseArtifact artifact, select_artifact(manifest, running_platform()));

    if (record.current && record.current->version == manifest.version &&
        record.current->sha256 == artifact.sha256 && names_regular_file(record.current->path)) {
        co_return installed(*record.current, std::nullopt);
    }

    NODE_CO_CHECK(check_version_name(manifest.version));
    NODE_CO_TRY(auto runtime_folder, config::runtime_dir(options.dirs));
    const std::filesystem::path version_folder = runtime_folder / manifest.version;
    NODE_CO_CHECK(co_await on_pool(options.pool, [&]() -> core::Status {
        NODE_CHECK(core::ensure_private_folder(runtime_folder));
        return core::ensure_private_folder(version_folder);
    }));
    const std::filesystem::path final_path = version_folder / executor_file_name;
    const std::filesystem::path temp = version_folder / (std::string(executor_file_name) +
                                                         ".download-" + std::to_string(::getpid()));

    NODE_CO_TRY(std::string origin, normalize_base_url(base_url));
    NODE_CO_TRY(std::string path, download_path(origin, artifact.download_url));
    // A download that runs out of time names the file, without the URL's query.
    const std::string stalled =
        "Vistrel executor download failed for " + net::url_for_messages(origin + path);
    auto answer_to_download = co_await node_request(options, base_url, "GET", std::move(path));
    if (!answer_to_download)
        co_return net::name_timed_out(std::move(answer_to_download).error(), stalled);
    // Named, not braced inside the co_await: g++ 12 moves a braced aggregate temporary there
    // without its move constructor, which frees its strings twice.
    ExpectedExecutable expected;
    expected.byte_count = artifact.byte_count;
    expected.sha256 = artifact.sha256;
    auto downloaded = co_await download_verified(std::move(*answer_to_download), temp, final_path,
                                                 expected, options.pool);
    if (!downloaded)
        co_return net::name_timed_out(std::move(downloaded).error(), stalled);
    std::string digest = std::move(*downloaded);

    RuntimeArtifact current;
    current.version = manifest.version;
    current.path = core::decode_utf8_lossy(final_path.native());
    current.sha256 = digest;
    RuntimeRecord next;
    next.schema = std::string(runtime_schema);
    next.current = std::move(current);
    next.previous = record.current;
    NODE_CO_CHECK(co_await on_pool(options.pool, [&] { return save_runtime_record(dirs, next); }));

    ExecutorRuntime rt;
    rt.executable = final_path;
    rt.status.version = manifest.version;
    rt.status.sha256 = digest;
    rt.status.source = "downloaded";
    co_return rt;
}

}  // namespace

asio::awaitable<core::Result<ExecutorRuntime>> ensure_runtime(VistrelOptions options,
                                                              core::EventSink& events,
                                                              std::string base_url) {
    auto found = co_await find_runtime(std::move(options), std::move(base_url));
    if (found.ok())
        events.emit(runtime_event, core::json::to_text(found->status));
    co_return found;
}

}  // namespace node::vistrel
