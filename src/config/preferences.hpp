#pragma once
// The node's one settings record, kept in "node-config.json": where the relay and the companion
// service are, what the node calls itself, which models it offers, and two start-up switches.
// Loading never fails (an unusable file gives the defaults); saving normalises, validates and
// replaces the file privately and atomically.

#include "config/paths.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace node::config {

// Fresh copies of the default texts. The hosts of the relay and companion service defaults are
// build-time settings; the relay default keeps the scheme "wss" and the path "/agent", the
// companion default is an "https" origin without a path.
std::string default_schema();
std::string default_relay_url();
std::string default_vistrel_url();

// Members are spelled like the keys of the file, the console's argument and its reply.
struct NodePreferences {
    std::string schema = default_schema();
    std::string relayUrl = default_relay_url();
    std::string vistrelUrl = default_vistrel_url();
    std::string deviceName;
    std::vector<std::string> models;
    std::vector<std::string> installedModels;
    bool launchAtLogin = false;
    bool resumeVistrelProjects = false;

    friend bool operator==(const NodePreferences&, const NodePreferences&) = default;
};

NODE_JSON_RECORD(NodePreferences, "struct NodePreferences",
                 with_default("schema", &NodePreferences::schema, default_schema()),
                 with_default("relayUrl", &NodePreferences::relayUrl, default_relay_url()),
                 with_default("vistrelUrl", &NodePreferences::vistrelUrl, default_vistrel_url()),
                 with_default("deviceName", &NodePreferences::deviceName),
                 with_default("models", &NodePreferences::models),
                 with_default("installedModels", &NodePreferences::installedModels),
                 with_default("launchAtLogin", &NodePreferences::launchAtLogin),
                 with_default("resumeVistrelProjects", &NodePreferences::resumeVistrelProjects));

// Trims the URLs (then drops their trailing "/") and the device name, and turns each model list
// into trimmed, non-empty, byte-sorted, distinct entries.
void normalize(NodePreferences& prefs);

// Succeeds when the text before the first "://" is one of `schemes` exactly; otherwise fails with
// "{label} URL must use {schemes joined by " or "}". Nothing else of the URL is checked.
core::Status validate_url(std::string_view url, std::initializer_list<std::string_view> schemes,
                          std::string_view label);

// The record from the file's bytes (a key given twice fails) or from a console argument that has
// already been parsed: an object, or an array of the members in order. Failures are the reader's.
core::Result<NodePreferences> read_preferences_text(std::string_view text);
core::Result<NodePreferences> read_preferences(const core::json::Value& value);

// The file's form (indented, two spaces, no final newline) and the reply's form (compact).
std::string preferences_file_text(const NodePreferences& prefs);
std::string preferences_reply_text(const NodePreferences& prefs);

// The saved preferences, normalised; the defaults when there is no configuration folder, no
// readable file, a file that is no record, or a schema that is not exactly the current one.
// Writes nothing.
NodePreferences load_preferences(const AppDirs& dirs);

// Sets the schema, normalises, checks the relay URL (ws or wss) and then the companion URL (http
// or https), and replaces "node-config.json"; returns the record as written. Fails with "Relay URL
// must use ws or wss", "Vistrel URL must use http or https", "unknown path" or the operating
// system's error text, and then leaves the file as it was.
core::Result<NodePreferences> save_preferences(const AppDirs& dirs, NodePreferences prefs);

}  // namespace node::config
