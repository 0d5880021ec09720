#pragma once
// The bodies of the six console commands that browse projects, pair them with this node, pause,
// resume and remove pairings, and refresh the activity feed. Each reply is the JSON text the
// console receives; each failure one error text. A command that changes a pairing asks the service
// first and changes the credential file only once the service has accepted, under the file's lock,
// loading the file afresh then, so a pairing changed meanwhile by another command is kept. Nothing
// the service answers reaches the console with the bearer token or a credential of the file in it:
// failure texts and the lists and feed passed on have every spelling of them masked.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"
#include "vistrel/options.hpp"

namespace node::vistrel {

inline constexpr std::string_view pairing_status_message =
    "Pairing status must be enabled or paused";
inline constexpr std::string_view pairing_not_configured_message =
    "Vistrel pairing is not configured on this Node";

// The service's answer to a new pairing.
struct RemotePairing {
    std::string id;
    std::string project_id;
    std::string status;
};

NODE_JSON_RECORD(RemotePairing, "struct RemotePairing", required("id", &RemotePairing::id),
                 required("project_id", &RemotePairing::project_id),
                 required("status", &RemotePairing::status));

struct PairingEnvelope {
    RemotePairing pairing;
    std::string credential;
};

NODE_JSON_RECORD(PairingEnvelope, "struct PairingEnvelope",
                 required("pairing", &PairingEnvelope::pairing),
                 required("credential", &PairingEnvelope::credential));

struct PairProjectArgs {
    std::string baseUrl;
    std::string projectId;
    std::string projectTitle;
    std::string deviceName;
    core::json::Value capabilities;
};

// The path of one pairing: the id percent-encoded as one path segment, so an id holding "/",
// "..", "?", "#" or a line break cannot change which URL the authorised request goes to.
std::string pairing_path(std::string_view pairing_id);

// The service's project list, passed on.
boost::asio::awaitable<core::Result<std::string>> vistrel_projects(VistrelOptions options,
                                                                   std::string base_url);

// {"local": the views of the file's pairings in file order, "remote": the service's list}.
boost::asio::awaitable<core::Result<std::string>> vistrel_pairings(VistrelOptions options,
                                                                   std::string base_url);

// Pairs a project and replies the new entry's view.
boost::asio::awaitable<core::Result<std::string>> pair_vistrel_project(VistrelOptions options,
                                                                       PairProjectArgs args);

// Sets a pairing's status ("enabled" or "paused") at the service and in the file; replies the view.
boost::asio::awaitable<core::Result<std::string>> set_vistrel_pairing_status(VistrelOptions options,
                                                                             std::string pairing_id,
                                                                             std::string status);

// Removes a pairing at the service and from the file; replies null.
boost::asio::awaitable<core::Result<std::string>> unpair_vistrel_project(VistrelOptions options,
                                                                         std::string pairing_id);

// The activity feed without a cursor, passed on.
boost::asio::awaitable<core::Result<std::string>> refresh_vistrel_activity(VistrelOptions options,
                                                                           std::string base_url);

}  // namespace node::vistrel
