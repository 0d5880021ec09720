#include "ui/detail/held_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using node::ui::HeldEvent;
using node::ui::HeldEvents;
using node::ui::HoldLimits;

HeldEvent state(std::string name, std::string json) {
    return HeldEvent{std::move(name), std::move(json), true};
}
HeldEvent other(std::string name, std::string json) {
    return HeldEvent{std::move(name), std::move(json), false};
}

// What a hidden page receives: only the last whole state of each name, at the place of that last
// one, and every other event in order, so the delivered events are a subsequence of the emitted.
TEST(HeldEvents, LastWholeStateOfEachNameAndEveryOtherEventInOrder) {
    struct Case {
        const char* rule;
        std::vector<HeldEvent> emitted;
        std::vector<HeldEvent> delivered;
    };
    const Case cases[] = {
        {"an unchanged status emitted again and again arrives once",
         {state("s", "{}"), state("s", "{}"), state("s", "{}")},
         {state("s", "{}")}},
        {"of changing states only the last payload arrives",
         {state("s", R"({"n":1})"), state("s", R"({"n":2})"), state("s", R"({"n":3})")},
         {state("s", R"({"n":3})")}},
        {"other events all arrive in order, also repeated ones",
         {other("log", "1"), other("job", "2"), other("log", "1")},
         {other("log", "1"), other("job", "2"), other("log", "1")}},
        {"the last state stands where it was emitted among the others",
         {state("s", "A"), other("log", "1"), state("s", "B"), other("log", "2")},
         {other("log", "1"), state("s", "B"), other("log", "2")}},
        {"each name keeps its own last state",
         {state("s", "A"), state("v", "X"), state("s", "B"), state("v", "Y"), state("r", "R")},
         {state("s", "B"), state("v", "Y"), state("r", "R")}},
        {"an event of a state's name that is more than a state is never replaced",
         {other("s", "sign in"), state("s", "stopped"), state("s", "stopped")},
         {other("s", "sign in"), state("s", "stopped")}},
        {"nor does such an event replace a held state",
         {state("s", "A"), other("s", "sign in")},
         {state("s", "A"), other("s", "sign in")}},
    };
    for (const Case& c : cases) {
        HeldEvents held;
        for (const HeldEvent& e : c.emitted)
            EXPECT_FALSE(held.hold(e)) << c.rule;
        EXPECT_EQ(held.take(), c.delivered) << c.rule;
        EXPECT_TRUE(held.empty()) << c.rule;
    }
}

// The held events ask to be delivered at either limit; states that replace one another never
// reach it, and after a take the count starts again.
TEST(HeldEvents, LimitsOfCountAndBytesAskForDelivery) {
    HeldEvents by_count(HoldLimits{3, 1 << 20});
    EXPECT_FALSE(by_count.hold(other("log", "1")));
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(by_count.hold(state("s", std::to_string(i))));
    EXPECT_TRUE(by_count.hold(other("log", "2")));
    EXPECT_EQ(by_count.take(),
              (std::vector<HeldEvent>{other("log", "1"), state("s", "99"), other("log", "2")}));
    EXPECT_FALSE(by_count.hold(other("log", "3")));

    const std::string forty(37, 'x');  // with the name "log", 40 bytes
    HeldEvents by_bytes(HoldLimits{1000, 100});
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(by_bytes.hold(state("big", std::string(90, 'y'))));
    EXPECT_TRUE(by_bytes.hold(other("log", forty)));
    by_bytes.take();
    EXPECT_FALSE(by_bytes.hold(other("log", forty)));
    EXPECT_FALSE(by_bytes.hold(other("log", forty)));
    EXPECT_TRUE(by_bytes.hold(other("log", forty)));
}

}  // namespace
