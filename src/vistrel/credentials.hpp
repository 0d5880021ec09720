#pragma once
// The executor credential file, "vistrel-executor-credentials.json" in the configuration folder:
// the companion service origin, the node's identity and models, and one entry per paired project
// with the secret the service issued for it. The executor reads it itself; the node loads it
// afresh for every operation, changes it and writes the whole record back, privately and
// atomically. No copy is kept in memory between operations.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/paths.hpp"
#include "core/error.hpp"
#include "core/record.hpp"

namespace node::vistrel {

inline constexpr std::string_view credentials_schema = "vistrel.executor.credentials.v1";

struct LocalPairing {
    std::string id;
    std::string project_id;
    std::string project_title;
    std::string credential;  // never leaves the file towards the console
    std::string status;
    std::string base_url;

    friend bool operator==(const LocalPairing&, const LocalPairing&) = default;
};

inline const auto& node_json_record(std::type_identity<LocalPairing>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        core::json::record<LocalPairing>("struct LocalPairing", required("id", &LocalPairing::id),
                                         required("project_id", &LocalPairing::project_id),
                                         required("project_title", &LocalPairing::project_title),
                                         required("credential", &LocalPairing::credential),
                                         required("status", &LocalPairing::status),
                                         required("base_url", &LocalPairing::base_url))
            .without_array_form();
    return table;
}

struct ExecutorCredentials {
    std::string schema;
    std::string base_url;
    std::string device_id;
    std::string device_name;
    std::vector<std::string> installed_models;
    std::vector<LocalPairing> pairings;

    friend bool operator==(const ExecutorCredentials&, const ExecutorCredentials&) = default;
};

inline const auto& node_json_record(std::type_identity<ExecutorCredentials>) {
    using namespace ::node::core::json::fields;
    static const auto table =
        core::json::record<ExecutorCredentials>(
            "struct ExecutorCredentials", required("schema", &ExecutorCredentials::schema),
            required("base_url", &ExecutorCredentials::base_url),
            required("device_id", &ExecutorCredentials::device_id),
            required("device_name", &ExecutorCredentials::device_name),
            with_default("installed_models", &ExecutorCredentials::installed_models),
            required("pairings", &ExecutorCredentials::pairings))
            .without_array_form();
    return table;
}

// A pairing as the console sees it: everything but the credential.
struct LocalPairingView {
    std::string id;
    std::string projectId;
    std::string projectTitle;
    std::string status;
    std::string baseUrl;

    explicit LocalPairingView(const LocalPairing& p = {})
        : id(p.id),
          projectId(p.project_id),
          projectTitle(p.project_title),
          status(p.status),
          baseUrl(p.base_url) {}

    friend bool operator==(const LocalPairingView&, const LocalPairingView&) = default;
};

NODE_JSON_RECORD(LocalPairingView, "struct LocalPairingView", required("id", &LocalPairingView::id),
                 required("projectId", &LocalPairingView::projectId),
                 required("projectTitle", &LocalPairingView::projectTitle),
                 required("status", &LocalPairingView::status),
                 required("baseUrl", &LocalPairingView::baseUrl));

// The reply body of a view: compact, members in declared order.
std::string view_reply_text(const LocalPairingView& view);

// The file's text: indented by two spaces, no final line break.
std::string credentials_file_text(const ExecutorCredentials& record);

// The record from the file's bytes. Failures: "Invalid Vistrel credential file: " and the reader's
// description (member, line and column, never the value found), or "Vistrel credential file schema
// must be vistrel.executor.credentials.v1".
core::Result<ExecutorCredentials> read_credentials_text(std::string_view text);

// The record in the file; the default record (preferences' Vistrel URL, name and models, the device
// identifier, no pairings) when there is no file, without writing it. Fails with the folder's
// text, the operating system's text for an unreadable file, or the reading's failures.
core::Result<ExecutorCredentials> credential_file(const config::AppDirs& dirs);

// Replaces the file privately and atomically; the previous file stays intact on failure.
core::Status save_credential_file(const config::AppDirs& dirs, const ExecutorCredentials& record);

// The file's path and its record, for the supervisor. Writes nothing.
core::Result<std::pair<std::filesystem::path, ExecutorCredentials>> credentials_for_supervisor(
    const config::AppDirs& dirs);

// The credentials of the record's pairings, in file order.
std::vector<std::string> credentials_of(const ExecutorCredentials& record);

// The credentials of the file's pairings, for masking them where they must not be shown: none when
// there is no file or it cannot be read (its credentials are then unknown). Writes nothing.
std::vector<std::string> load_held_credentials(const config::AppDirs& dirs);

// Every change of the file is one load, change and save under this process-wide lock, so that
// concurrent commands, node start and preferences saves never drop each other's change. The lock
// is never held across a network request: a command asks the service first and changes the file
// afterwards.
std::unique_lock<std::mutex> lock_credential_file();

// Loads, hands the record to `change` and saves it when `change` succeeds, all under the lock.
core::Status update_credential_file(
    const config::AppDirs& dirs, const std::function<core::Status(ExecutorCredentials&)>& change);

// Copies the preferences' device name and installed models into the file (creating it with the
// default record when missing); "base_url", "device_id" and the pairings stay.
core::Status refresh_credential_inventory(const config::AppDirs& dirs);

}  // namespace node::vistrel
