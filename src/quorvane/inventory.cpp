#include "quorvane/inventory.hpp"

#include "proc/errc.hpp"
#include "quorvane/inventory_parse.hpp"
#include "quorvane/locator.hpp"

#include <system_error>
#include <utility>

namespace asio = boost::asio;

namespace node::quorvane {

namespace {

using protocol::ModelInventoryStatus;
using protocol::RuntimeDiagnostic;

// Argument lists are built outside the coroutines: g++ 12 cannot copy a braced list into a
// coroutine frame.
std::vector<std::string> status_args() {
    return {"status", "--json"};
}
std::vector<std::string> model_list_args() {
    return {"model", "list"};
}
std::vector<std::string> version_args() {
    return {"--version"};
}

struct CapabilityProbe {
    std::vector<std::string> args;
    std::vector<std::string> words;
};

std::vector<CapabilityProbe> capability_probes() {
    return {
        {{"image", "generate", "--help"}, {"image"}},
        {{"text", "chat", "--help"}, {"text"}},
        {{"music", "generate", "--help"}, {"music"}},
        {{"video", "generate", "--help"}, {"video"}},
        {{"speech", "transcribe", "--help"}, {"asr"}},
        {{"text", "embed", "--help"}, {"embed", "text-embed-qwen3-0.6b"}},
    };
}

// The start of the engine failed because there is no such file: a path that names nothing
// ("No such file or directory"), or the bare name that nothing along PATH answers ("not found").
bool missing_file(const core::Error& error) {
    return error.kind() == std::errc::no_such_file_or_directory ||
           error.kind() == proc::Errc::program_not_found;
}

// The decoded, trimmed standard output of a run that started and exited with status 0.
std::optional<std::string> successful_output(const core::Result<EngineOutput>& run) {
    if (!run.ok() || !run->status.success())
        return std::nullopt;
    return engine_text(run->out);
}

// "status --json", else "model list": the installed models, when either gives a usable answer.
// `ran` is set when a command started, or failed to start for a reason other than a missing
// file.
asio::awaitable<std::optional<std::vector<InstalledModel>>> installed_inventory(
    const EngineEnvironment& env, bool* ran = nullptr) {
    auto note = [ran](const core::Result<EngineOutput>& run) {
        if (ran != nullptr && (run.ok() || !missing_file(run.error())))
            *ran = true;
    };
    auto status = co_await quor_vane_output(status_args(), env);
    note(status);
    if (auto text = successful_output(status)) {
        if (auto models = decode_status_inventory(*text))
            co_return models;
    }
    auto list = co_await quor_vane_output(model_list_args(), env);
    note(list);
    if (auto text = successful_output(list)) {
        if (auto models = model_list_inventory(*text))
            co_return models;
    }
    co_return std::nullopt;
}

// The installed capability models of the status answer when it yields any, else those of the
// model list answer.
asio::awaitable<std::vector<std::string>> reported_capability_models(const EngineEnvironment& env) {
    std::vector<std::string> base;
    if (auto text = successful_output(co_await quor_vane_output(status_args(), env))) {
        base = parse_status_capability_models(*text);
    }
    if (base.empty()) {
        if (auto text = successful_output(co_await quor_vane_output(model_list_args(), env))) {
            base = parse_model_list_capability_models(*text);
        }
    }
    co_return base;
}

}  // namespace

asio::awaitable<std::vector<std::string>> installed_models(EngineEnvironment env) {
    auto models = co_await installed_inventory(env);
    if (!models)
        co_return std::vector<std::string>();
    co_return installed_model_ids(*models);
}

asio::awaitable<std::vector<std::string>> capability_models_from(std::vector<std::string> start,
                                                                 EngineEnvironment env) {
    UniqueList<std::string> out;
    for (auto& entry : start)
        out.push(std::move(entry));
    for (auto& probe : capability_probes()) {
        if (!co_await command_supports(std::move(probe.args), env))
            continue;
        for (auto& word : probe.words)
            out.push(std::move(word));
    }
    co_return std::move(out).take();
}

asio::awaitable<std::vector<std::string>> list_models(EngineEnvironment env) {
    co_return co_await reported_capability_models(env);
}

asio::awaitable<std::vector<std::string>> capability_models(std::vector<std::string> configured,
                                                            EngineEnvironment env) {
    std::vector<std::string> base = configured_capability_models(configured);
    if (base.empty())
        base = co_await reported_capability_models(env);
    co_return co_await capability_models_from(std::move(base), env);
}

asio::awaitable<RuntimeInventory> runtime_inventory(EngineEnvironment env) {
    RuntimeInventory inventory;
    std::optional<RuntimeDiagnostic> version_diagnostic;
    auto version = co_await quor_vane_output(version_args(), env);
    if (!version.ok()) {
        version_diagnostic = missing_file(version.error())
                                 ? RuntimeDiagnostic::quor_vane_not_found
                                 : RuntimeDiagnostic::version_command_unavailable;
    } else if (!version->status.success()) {
        version_diagnostic = RuntimeDiagnostic::version_command_failed;
    } else if (std::string text = engine_text(version->out); text.empty()) {
        version_diagnostic = RuntimeDiagnostic::version_output_empty;
    } else {
        inventory.version = std::move(text);
    }

    bool ran = false;
    auto models = co_await installed_inventory(env, &ran);
    if (models) {
        inventory.installed_models = installed_model_ids(*models);
        inventory.inventory_status = inventory.installed_models.empty()
                                         ? ModelInventoryStatus::empty
                                         : ModelInventoryStatus::reported;
        inventory.diagnostic = version_diagnostic;
    } else if (ran) {
        inventory.inventory_status = ModelInventoryStatus::failed;
        inventory.diagnostic = RuntimeDiagnostic::inventory_commands_failed;
    } else {
        inventory.inventory_status = ModelInventoryStatus::unavailable;
        inventory.diagnostic = version_diagnostic.value_or(RuntimeDiagnostic::quor_vane_not_found);
    }
    co_return inventory;
}

asio::awaitable<std::optional<protocol::AsrStreamingCapabilities>> asr_streaming_capabilities(
    EngineEnvironment env) {
    auto text = successful_output(co_await quor_vane_output(status_args(), env));
    if (!text)
        co_return std::nullopt;
    co_return parse_asr_streaming_capabilities(*text);
}

}  // namespace node::quorvane
