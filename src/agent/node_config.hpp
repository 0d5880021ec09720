#pragma once
// The relay session's configuration for one node run: built by node start, moved into `run_agent`
// and lent read-only to every connection of the run.

#include <filesystem>
#include <string>
#include <vector>

namespace node::agent {

struct NodeConfig {
    // The relay's WebSocket URL as the user gave it (or the default relay endpoint), used without
    // further normalisation.
    std::string relay_url;
    // The saved sign-in ("auth.json").
    std::filesystem::path token_path;
    // Sent in the hello.
    std::string device_name;
    // As loaded or created from the configuration folder; blank means "derive from the host name".
    std::string device_id;
    // The configured model ids, for the inventory and the dispatcher.
    std::vector<std::string> models;
};

}  // namespace node::agent
