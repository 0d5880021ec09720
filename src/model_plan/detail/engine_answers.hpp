#pragma once
// What a model plan reads from the engine's pull answers, and which model ids it hands to the
// engine at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace node::model_plan {

// Failure texts of a plan's results and events.
inline constexpr std::string_view invalid_model_id_text = "Invalid model id";
inline constexpr std::string_view preflight_start_failed_prefix =
    "Model pull preflight could not start: ";
inline constexpr std::string_view preflight_failed_text = "Model pull preflight failed";
inline constexpr std::string_view pull_failed_text = "Model pull failed";
inline constexpr std::string_view pull_start_failed_text = "failed to start quor.vane model pull";
// The model whose pull was under way or about to run when the plan was cancelled.
inline constexpr std::string_view pull_cancelled_text = "model plan cancelled";
// Every model that was never started because the plan was cancelled.
inline constexpr std::string_view plan_cancelled_text = "Model plan cancelled";

// Diagnostics are cut to this many characters so that events and results stay small.
inline constexpr std::size_t max_diagnostic_chars = 2000;

// 1 to 128 bytes of "a"-"z", "0"-"9", ".", "_" and "-", starting with a letter or a digit. The id
// becomes an engine argument, so nothing that could read as an option or a path gets through.
bool is_valid_model_id(std::string_view id);

// Why a finished engine command failed: its trimmed standard error, else the "summary" string of
// its standard output read as a JSON object, else `fallback`; cut to 2000 characters.
std::string diagnostic(std::string_view stdout_bytes, std::string_view stderr_bytes,
                       std::string_view fallback);

// True when the pre-flight output lists `model_id` (byte for byte) under result.models with
// "installed" true. Any other shape, unreadable output included, means "pull it".
bool preflight_installed(std::string_view stdout_bytes, std::string_view model_id);

}  // namespace node::model_plan
