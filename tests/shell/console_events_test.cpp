#include "shell/detail/console_events.hpp"

#include "rt/runtime.hpp"
#include "shell/shell_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using node::test::Event;

// The status events and the work gate's state are whole states, unless a node status asks for a
// new sign-in; every other event, and names that only resemble theirs, are not.
TEST(ConsoleEvents, WholeStateEvents) {
    struct Case {
        const char* name;
        const char* payload;
        bool whole;
    };
    const Case cases[] = {
        {"node:status", R"({"connected":false,"message":"connecting","running":true})", true},
        {"node:status", R"({"authRequired":false,"connected":false,"running":false})", true},
        {"node:status", R"({"authRequired":true,"connected":false,"message":"x","running":false})",
         false},
        {"node:status", R"({"authRequired":"true"})", true},
        {"node:status", "not json", true},
        {"node:vistrel-status",
         R"({"running":true,"phase":"idle","message":"waiting","pairedProjects":0})", true},
        {"node:vistrel-runtime", R"({"version":"1.2.0"})", true},
        {"node:gate", R"({"draining":true})", true},
        {"node:log", R"({"level":"info","message":"m"})", false},
        {"node:job", R"({"job_id":"j","state":"started"})", false},
        {"node:activity", "{}", false},
        {"node:activity-snapshot", R"({"activities":[]})", false},
        {"node:Status", "{}", false},
        {"node:status ", "{}", false},
        {"node:vistrel", "{}", false},
        {"node:gates", "{}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::shell::is_whole_state_event(c.name, c.payload), c.whole)
            << c.name << " " << c.payload;
    }
}

// The page hears of the gate each time a drain or a stop closes it or a resume or a start opens it
// again, and only then: a resume of an open gate, a stop of a drained one and the permit's claims
// and releases in between say nothing.
TEST(ConsoleEvents, GateReportsFollowDrainStopResumeAndStart) {
    node::test::ShellFixture fx;
    fx.sign_in();
    fx.runtime().spawn(node::shell::report_gate(fx.shell), "gate reports");
    const Event drained{"node:gate", R"({"draining":true})"};
    const Event open{"node:gate", R"({"draining":false})"};

    EXPECT_EQ(fx.invoke("resume_node"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(fx.invoke("drain_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_for(drained));
    EXPECT_EQ(fx.invoke("resume_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_for(open));
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_count(drained, 2));
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    EXPECT_EQ(fx.invoke("start_node", R"({"deviceName":"box","models":[]})"),
              std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_count(open, 2));
    EXPECT_EQ(fx.invoke("stop_node"), std::make_pair(true, std::string("null")));
    ASSERT_TRUE(fx.sink->wait_count(drained, 3));
    EXPECT_EQ(fx.sink->named("node:gate"),
              (std::vector<std::string>{drained.payload, open.payload, drained.payload,
                                        open.payload, drained.payload}));
}

}  // namespace
