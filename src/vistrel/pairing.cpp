#include "vistrel/pairing.hpp"

#include <algorithm>
#include <optional>

#include "config/device_id.hpp"
#include "config/preferences.hpp"
#include "core/json.hpp"
#include "core/path_segment.hpp"
#include "core/text.hpp"
#include "vistrel/client.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel/detail/base_url.hpp"

namespace node::vistrel {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

constexpr std::string_view pairings_path = "/api/node/pairings";

// The fields are listed by hand from the view, so the entry's credential does not reach the
// console.
json::Value view_value(const LocalPairing& p) {
    const LocalPairingView v(p);
    return json::Object{{"id", v.id},
                        {"projectId", v.projectId},
                        {"projectTitle", v.projectTitle},
                        {"status", v.status},
                        {"baseUrl", v.baseUrl}};
}

// The options with the pairing credentials of the file as it is now, for requests made before the
// command has loaded the file itself (or that never load it).
VistrelOptions holding_file_credentials(VistrelOptions options) {
    options.held_credentials = load_held_credentials(options.dirs);
    return options;
}

// The first local pairing with this id.
core::Result<LocalPairing> find_pairing(const ExecutorCredentials& record, std::string_view id) {
    // The match is returned as a copy, so callers can hold it across a request while the file
    // changes. An empty list ends in the same error as an unknown id.
    for (const LocalPairing& p : record.pairings) {
        if (p.id == id)
            return p;
    }
    return core::Error(std::string(pairing_not_configured_message));
}

}  // namespace

std::string pairing_path(std::string_view pairing_id) {
    // The id "a/b" gives "/api/node/pairings/a%2Fb", still a single segment after the fixed
    // prefix.
    return std::string(pairings_path) + "/" + core::encode_path_segment(pairing_id);
}

asio::awaitable<core::Result<std::string>> vistrel_projects(VistrelOptions options,
                                                            std::string base_url) {
    NODE_CO_TRY(json::Value reply,
                co_await get_masked_json(holding_file_credentials(std::move(options)),
                                         std::move(base_url), "/api/node/projects"));
    co_return json::to_text(reply);
}

asio::awaitable<core::Result<std::string>> vistrel_pairings(VistrelOptions options,
                                                            std::string base_url) {
    NODE_CO_TRY(json::Value remote,
                co_await get_masked_json(holding_file_credentials(options), std::move(base_url),
                                         std::string(pairings_path)));
    NODE_CO_TRY(ExecutorCredentials record, credential_file(options.dirs));
    json::Array local;
    for (const LocalPairing& p : record.pairings)
        local.push_back(view_value(p));
    co_return json::to_text(
        json::Value(json::Object{{"local", std::move(local)}, {"remote", std::move(remote)}}));
}

asio::awaitable<core::Result<std::string>> pair_vistrel_project(VistrelOptions options,
                                                                PairProjectArgs args) {
    NODE_CO_TRY(std::string origin, normalize_base_url(args.baseUrl));
    const std::string device_id = config::load_or_create_device_id(options.dirs);
    json::Value body = json::Object{{"capabilities", args.capabilities},
                                    {"device_id", device_id},
                                    {"device_name", args.deviceName},
                                    {"project_id", args.projectId}};
    NODE_CO_TRY(net::StreamedResponse response,
                co_await node_request(holding_file_credentials(options), origin, "POST",
                                      std::string(pairings_path), std::move(body)));
    NODE_CO_TRY(std::string text, co_await response.read_all(net::kDefaultBodyCap));
    // The answer holds the pairing's credential: a reader's description of a fault in it could
    // quote it, so only the plain decoding failure is reported.
    auto envelope = json::read_text<PairingEnvelope>(text);
    if (!envelope.ok())
        co_return core::Error(std::string(decoding_failure_message));

    LocalPairing entry;
    entry.id = envelope->pairing.id;
    entry.project_id = envelope->pairing.project_id;
    entry.project_title = std::string(core::trim(args.projectTitle));
    entry.credential = envelope->credential;
    entry.status = envelope->pairing.status;
    entry.base_url = origin;

    NODE_CO_CHECK(update_credential_file(options.dirs, [&](ExecutorCredentials& record) {
        const config::NodePreferences prefs = config::load_preferences(options.dirs);
        record.base_url = origin;
        record.device_id = device_id;
        record.device_name = std::string(core::trim(args.deviceName));
        record.installed_models = prefs.installedModels;
        std::erase_if(record.pairings,
                      [&](const LocalPairing& p) { return p.project_id == entry.project_id; });
        record.pairings.push_back(entry);
        std::stable_sort(record.pairings.begin(), record.pairings.end(),
                         [](const LocalPairing& a, const LocalPairing& b) {
                             return a.project_title < b.project_title;
                         });
        return core::Status{};
    }));
    co_return view_reply_text(LocalPairingView(entry));
}

asio::awaitable<core::Result<std::string>> set_vistrel_pairing_status(VistrelOptions options,
                                                                      std::string pairing_id,
                                                                      std::string status) {
    if (status != "enabled" && status != "paused")
        co_return core::Error(std::string(pairing_status_message));
    NODE_CO_TRY(ExecutorCredentials before, credential_file(options.dirs));
    NODE_CO_TRY(LocalPairing pairing, find_pairing(before, pairing_id));
    options.held_credentials = credentials_of(before);
    // Built outside the co_await expression: g++ 12 cannot hold a braced initializer list there.
    json::Object status_body;
    status_body.emplace("status", status);
    NODE_CO_TRY(net::StreamedResponse response,
                co_await node_request(options, pairing.base_url, "PATCH", pairing_path(pairing.id),
                                      json::Value(std::move(status_body))));
    (void)response;

    // The service has answered: change the entry as the file holds it now.
    std::optional<LocalPairing> changed;
    NODE_CO_CHECK(update_credential_file(options.dirs, [&](ExecutorCredentials& record) {
        for (LocalPairing& p : record.pairings) {
            if (p.id == pairing_id) {
                p.status = status;
                changed = p;
                return core::Status{};
            }
        }
        return core::Status(core::Error(std::string(pairing_not_configured_message)));
    }));
    co_return view_reply_text(LocalPairingView(*changed));
}

asio::awaitable<core::Result<std::string>> unpair_vistrel_project(VistrelOptions options,
                                                                  std::string pairing_id) {
    NODE_CO_TRY(ExecutorCredentials before, credential_file(options.dirs));
    NODE_CO_TRY(LocalPairing pairing, find_pairing(before, pairing_id));
    options.held_credentials = credentials_of(before);
    NODE_CO_TRY(
        net::StreamedResponse response,
        co_await node_request(options, pairing.base_url, "DELETE", pairing_path(pairing.id)));
    (void)response;
    NODE_CO_CHECK(update_credential_file(options.dirs, [&](ExecutorCredentials& record) {
        std::erase_if(record.pairings, [&](const LocalPairing& p) { return p.id == pairing.id; });
        return core::Status{};
    }));
    co_return std::string("null");
}

asio::awaitable<core::Result<std::string>> refresh_vistrel_activity(VistrelOptions options,
                                                                    std::string base_url) {
    NODE_CO_TRY(json::Value feed,
                co_await fetch_activity(holding_file_credentials(std::move(options)),
                                        std::move(base_url), std::nullopt));
    co_return json::to_text(feed);
}

}  // namespace node::vistrel
