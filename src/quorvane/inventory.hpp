#pragma once
// What the local engine offers, asked anew on every call: its installed models, the capability
// words and model ids the node advertises, its version and inventory state for the relay, and
// live transcription support. None of these fails: an engine that is missing, fails or prints
// something unreadable gives an empty list, an absent value, or a status and diagnostic word.
// Within one call the engine runs strictly one after another; calls may run side by side.

#include "quorvane/detail/inventory_records.hpp"
#include "quorvane/engine_environment.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace node::quorvane {

// The unique ids of the installed models: from "status --json", else from "model list", else
// none.
boost::asio::awaitable<std::vector<std::string>> installed_models(
    EngineEnvironment env = EngineEnvironment::from_process());

// `start` (unique-list rule), then one word for each engine subcommand whose "--help" succeeds:
// "image", "text", "music", "video", "asr", and "embed" with "text-embed-qwen3-0.6b". All six
// probes always run, in that order.
boost::asio::awaitable<std::vector<std::string>> capability_models_from(
    std::vector<std::string> start, EngineEnvironment env = EngineEnvironment::from_process());

// The capability model ids the engine reports installed (status, else model list), without the
// probe words.
boost::asio::awaitable<std::vector<std::string>> list_models(
    EngineEnvironment env = EngineEnvironment::from_process());

// What the relay is told the node can run: the configured capability model ids, or when there are
// none the installed ones, followed by the probe words.
boost::asio::awaitable<std::vector<std::string>> capability_models(
    std::vector<std::string> configured, EngineEnvironment env = EngineEnvironment::from_process());

boost::asio::awaitable<RuntimeInventory> runtime_inventory(
    EngineEnvironment env = EngineEnvironment::from_process());

boost::asio::awaitable<std::optional<protocol::AsrStreamingCapabilities>>
asr_streaming_capabilities(EngineEnvironment env = EngineEnvironment::from_process());

}  // namespace node::quorvane
