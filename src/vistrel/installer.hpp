#pragma once
// The executor runtime installer: which executor the supervisor runs. One of three roads: a local
// executable named by VISTREL_EXECUTOR_BIN; the installed executor when the service's release
// names the same version and digest (or when the release cannot be fetched at all); or a verified
// download of the release's build for this system into "runtime/{version}/vistrel-executor",
// entered in "runtime.json" with the former executor kept as `previous`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/event_sink.hpp"
#include "core/record.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel {

inline constexpr std::string_view executor_bin_variable = "VISTREL_EXECUTOR_BIN";
inline constexpr std::string_view executor_file_name = "vistrel-executor";
inline constexpr std::string_view runtime_event = "node:vistrel-runtime";

// The payload of "node:vistrel-runtime".
struct ExecutorRuntimeStatus {
    bool installed = true;
    std::string version;
    std::string sha256;
    std::string source;  // "environment", "installed" or "downloaded"
    std::optional<std::string> updateWarning;

    friend bool operator==(const ExecutorRuntimeStatus&, const ExecutorRuntimeStatus&) = default;
};

NODE_JSON_RECORD(ExecutorRuntimeStatus, "struct ExecutorRuntimeStatus",
                 required("installed", &ExecutorRuntimeStatus::installed),
                 required("version", &ExecutorRuntimeStatus::version),
                 required("sha256", &ExecutorRuntimeStatus::sha256),
                 required("source", &ExecutorRuntimeStatus::source),
                 optional("updateWarning", &ExecutorRuntimeStatus::updateWarning).write_null());

struct ExecutorRuntime {
    std::filesystem::path executable;
    ExecutorRuntimeStatus status;
};

// The executor to run, asking the service at `base_url`. Each success is also sent to `events` as
// "node:vistrel-runtime" with the status, before it is returned, so the caller does not send it
// again. Failures are one message text and leave "runtime.json" as it was. Calls must not overlap:
// the temporary file's name depends only on the process.
boost::asio::awaitable<core::Result<ExecutorRuntime>> ensure_runtime(VistrelOptions options,
                                                                     core::EventSink& events,
                                                                     std::string base_url);

}  // namespace node::vistrel
