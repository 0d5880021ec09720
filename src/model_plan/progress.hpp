#pragma once
// The progress of a model plan: one value per phase of each model, queued on the caller's
// unbounded channel in the order the phases happen. The relay agent turns each value into one
// "model_plan_event".

#include "rt/channel.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace node::model_plan {

// Phase words of a progress value.
namespace phase {
inline constexpr std::string_view preflighting = "preflighting";
inline constexpr std::string_view already_installed = "already_installed";
inline constexpr std::string_view pulling = "pulling";
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace phase

struct ModelPlanProgress {
    std::optional<std::string> model_id;  // every value sent by a plan carries it
    std::string phase;
    std::optional<std::string> message;  // only "failed" values carry one

    friend bool operator==(const ModelPlanProgress&, const ModelPlanProgress&) = default;
};

using ProgressSender = rt::Sender<ModelPlanProgress>;

// Queues one value; when the receiving side is gone it is dropped without notice.
void send_progress(const ProgressSender& progress, std::optional<std::string> model_id,
                   std::string_view phase, std::optional<std::string> message = std::nullopt);

}  // namespace node::model_plan
