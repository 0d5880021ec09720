#include "model_plan/progress.hpp"

#include <utility>

namespace node::model_plan {

void send_progress(const ProgressSender& progress, std::optional<std::string> model_id,
                   std::string_view phase, std::optional<std::string> message) {
    // A plan goes on when nobody listens any more: its results still matter to the caller.
    (void)progress.send(
        ModelPlanProgress{std::move(model_id), std::string(phase), std::move(message)});
}

}  // namespace node::model_plan
