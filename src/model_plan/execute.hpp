#pragma once
// A model plan: for each model id in order, ask the engine whether the model is installed (the
// pre-flight), pull it when it is not, report every phase as a `ModelPlanProgress`, and give one
// `ModelPlanApplyResult` per id. Per model the events run in one of these sequences:
//
//   outcome                      events                            result
//   cancelled before the model   none                              cancelled "Model plan cancelled"
//   invalid id                   none                              failed "Invalid model id"
//   pre-flight fails             preflighting, failed              failed, the event's text
//   already installed            preflighting, already_installed   already_installed
//   pulled                       preflighting, pulling, installed  installed
//   pull fails                   preflighting, pulling, failed     failed, the event's text
//   pull cancelled               preflighting, pulling, cancelled  cancelled "model plan cancelled"
//
// A cancellation is seen before each model and during a pull, never during a pre-flight; one that
// comes during a pre-flight ends the plan at its pull (started and killed at once) or before the
// next model. Nothing but a cancellation ends a plan early.

#include "model_plan/progress.hpp"
#include "protocol/result_records.hpp"
#include "quorvane/engine_environment.hpp"
#include "rt/cancel_flag.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace node::model_plan {

// Result states.
namespace state {
inline constexpr std::string_view already_installed = "already_installed";
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace state

// Never fails as a whole: one result per id, in the order of the ids. The progress sender is
// released before it returns, which closes the channel behind the last value.
boost::asio::awaitable<std::vector<protocol::ModelPlanApplyResult>> execute(
    std::vector<std::string> model_ids, bool accept_model_licenses, rt::CancelReceiver cancel,
    ProgressSender progress,
    quorvane::EngineEnvironment env = quorvane::EngineEnvironment::from_process());

}  // namespace node::model_plan
