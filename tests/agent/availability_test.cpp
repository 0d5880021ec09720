#include "agent/detail/availability.hpp"

#include "core/json_writer.hpp"

#include <gtest/gtest.h>

namespace node::agent {
namespace {

using work_gate::WorkGateState;

// The job id shown for a holder: a relay activity as it is, anything else qualified.
TEST(Availability, JobIdShown) {
    struct Case {
        WorkGateState state;
        std::string shown;
    };
    for (const Case& c :
         {Case{{"relay", "job-7", true, true}, "job-7"},
          Case{{"relay", "model-plan:p1", true, true}, "model-plan:p1"},
          Case{{"vistrel", "vistrel-cycle-4", true, true}, "local:vistrel:vistrel-cycle-4"},
          Case{{"node-control", "draining", true, false}, "local:node-control:draining"}}) {
        EXPECT_EQ(job_id_shown(c.state), c.shown);
    }
}

// The task remembers the last holder of its connection: an idle gate repeats it; before any
// holder the source is empty and the job id left out.
TEST(Availability, ReportSequence) {
    AvailabilityReport report;
    struct Step {
        WorkGateState state;
        std::string frame;
    };
    const std::vector<Step> steps = {
        {{"", "", false, true}, R"({"type":"availability_update","status":"online","source":""})"},
        {{"relay", "r1", true, true},
         R"({"type":"availability_update","status":"busy","current_job_id":"r1","source":"relay"})"},
        {{"", "", false, true},
         R"({"type":"availability_update","status":"online","current_job_id":"r1","source":"relay"})"},
        {{"node-control", "draining", true, false},
         R"({"type":"availability_update","status":"busy","current_job_id":"local:node-control:draining","source":"node-control"})"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(protocol::render(report.update_for(s.state)), s.frame);
    }
}

// The hello's availability names the holder while busy, "node" while idle.
TEST(Availability, Hello) {
    EXPECT_EQ(protocol::render(protocol::to_relay::AvailabilityUpdate{
                  hello_availability({"", "", false, true}).status,
                  hello_availability({"", "", false, true}).current_job_id,
                  hello_availability({"", "", false, true}).source}),
              R"({"type":"availability_update","status":"online","source":"node"})");
    auto busy = hello_availability({"relay", "s-1", true, true});
    EXPECT_EQ(busy.status, "busy");
    EXPECT_EQ(busy.current_job_id.value_or(""), "s-1");
    EXPECT_EQ(busy.source, "relay");
}

}  // namespace
}  // namespace node::agent
