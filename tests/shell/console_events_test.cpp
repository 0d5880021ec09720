#include "shell/console_events.hpp"

#include <gtest/gtest.h>

namespace {

// The three status events are whole states, unless a node status asks for a new sign-in; every
// other event, and names that only resemble theirs, are not.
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
        {"node:log", R"({"level":"info","message":"m"})", false},
        {"node:job", R"({"job_id":"j","state":"started"})", false},
        {"node:activity", "{}", false},
        {"node:activity-snapshot", R"({"activities":[]})", false},
        {"node:Status", "{}", false},
        {"node:status ", "{}", false},
        {"node:vistrel", "{}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::shell::is_whole_state_event(c.name, c.payload), c.whole)
            << c.name << " " << c.payload;
    }
}

}  // namespace
