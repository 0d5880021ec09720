#include "work_gate/device_work_gate.hpp"

#include "rt/race.hpp"
#include "rt/time.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace asio = boost::asio;
using node::testing::run_async;

namespace node::work_gate {

void PrintTo(const WorkGateState& s, std::ostream* os) {
    *os << "{\"" << s.owner << "\", \"" << s.activity << "\", busy=" << s.busy
        << ", accepting=" << s.accepting << "}";
}

namespace {

using namespace std::chrono_literals;

static_assert(!std::is_copy_constructible_v<WorkPermit>);
static_assert(std::is_nothrow_move_constructible_v<WorkPermit>);

const WorkGateState kIdle{"", "", false, true};
const WorkGateState kDrained{"node-control", "draining", true, false};

WorkGateState held(const std::string& owner, const std::string& activity, bool accepting = true) {
    return {owner, activity, true, accepting};
}

asio::awaitable<void> until(const std::function<bool()>& done) {
    while (!done())
        co_await rt::sleep(1ms);
}

enum class Op {
    acquire,      // acquire into `slot`; a free permit must come at once
    try_acquire,  // try_acquire into `slot`; `ok` says whether it may succeed
    wait,         // a task starts to wait with acquire and later stores its permit in `slot`
    arrive,       // lets the task of `slot` take the permit it was handed
    release,      // drops the permit of `slot` (nothing when it holds none)
    begin_drain,
    resume,
};

struct Step {
    Op op;
    int slot = 0;
    std::string owner{};
    std::string activity{};
    bool ok = true;
    // The state right after the step, before any other task runs.
    WorkGateState after{};
    // Whether a watcher that had seen everything before the step has an update to see.
    bool wakes = true;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// The gate as a state machine: each scenario starts from a fresh gate and checks, after every
// step, the recorded state and whether watchers were woken.
TEST(DeviceWorkGate, StateMachine) {
    const std::vector<Scenario> scenarios = {
        {"acquire and release while accepting",
         {{Op::acquire, 0, "relay", "job-1", true, held("relay", "job-1")},
          {Op::release, 0, "", "", true, kIdle},
          {Op::release, 0, "", "", true, kIdle, false}}},
        {"try_acquire refuses a held permit without an update",
         {{Op::try_acquire, 0, "relay", "session-1", true, held("relay", "session-1")},
          {Op::try_acquire, 1, "relay", "session-2", false, held("relay", "session-1"), false},
          {Op::release, 0, "", "", true, kIdle},
          {Op::try_acquire, 1, "relay", "session-2", true, held("relay", "session-2")},
          {Op::release, 1, "", "", true, kIdle}}},
        {"release resets the state before the next waiter writes its own",
         {{Op::acquire, 0, "relay", "job-1", true, held("relay", "job-1")},
          {Op::wait, 1, "relay", "model-plan:p1", true, held("relay", "job-1"), false},
          {Op::try_acquire, 2, "relay", "session-1", false, held("relay", "job-1"), false},
          {Op::release, 0, "", "", true, kIdle},
          // The permit went straight to the waiter: the idle gate admits no live session.
          {Op::try_acquire, 2, "relay", "session-1", false, kIdle, false},
          {Op::arrive, 1, "", "", true, held("relay", "model-plan:p1")},
          {Op::release, 1, "", "", true, kIdle}}},
        {"drain while idle still serves acquire and falls back to drained",
         {{Op::begin_drain, 0, "", "", true, kDrained},
          {Op::begin_drain, 0, "", "", true, kDrained},
          {Op::try_acquire, 0, "relay", "session-1", false, kDrained, false},
          {Op::acquire, 0, "relay", "job-1", true, held("relay", "job-1", false)},
          {Op::release, 0, "", "", true, kDrained},
          {Op::resume, 0, "", "", true, kIdle},
          {Op::resume, 0, "", "", true, kIdle}}},
        {"drain while held keeps the holder's words",
         {{Op::acquire, 0, "vistrel", "vistrel-cycle-1", true, held("vistrel", "vistrel-cycle-1")},
          {Op::begin_drain, 0, "", "", true, held("vistrel", "vistrel-cycle-1", false)},
          {Op::release, 0, "", "", true, kDrained}}},
        {"resume keeps a relay holder and only admits again",
         {{Op::begin_drain, 0, "", "", true, kDrained},
          {Op::acquire, 0, "relay", "chat-1", true, held("relay", "chat-1", false)},
          {Op::resume, 0, "", "", true, held("relay", "chat-1")},
          {Op::release, 0, "", "", true, kIdle}}},
        {"resume clears a node-control holder that still holds the permit",
         {{Op::begin_drain, 0, "", "", true, kDrained},
          {Op::acquire, 0, "node-control", "stop-after-current", true,
           held("node-control", "stop-after-current", false)},
          {Op::resume, 0, "", "", true, kIdle},
          {Op::try_acquire, 1, "relay", "session-1", false, kIdle, false},
          {Op::release, 0, "", "", true, kIdle}}},
        {"a stop waiting behind a request while drained",
         {{Op::acquire, 0, "relay", "job-1", true, held("relay", "job-1")},
          {Op::wait, 1, "node-control", "stop-after-current", true, held("relay", "job-1"), false},
          {Op::begin_drain, 0, "", "", true, held("relay", "job-1", false)},
          {Op::release, 0, "", "", true, kDrained},
          {Op::arrive, 1, "", "", true, held("node-control", "stop-after-current", false)},
          {Op::release, 1, "", "", true, kDrained}}},
    };

    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        run_async([&scenario]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            DeviceWorkGate gate;
            EXPECT_EQ(gate.current(), kIdle);
            auto watcher = gate.subscribe();
            std::array<std::optional<WorkPermit>, 3> slots;
            std::array<bool, 3> waiting{};
            std::array<std::optional<WorkPermit>, 3> arrived;
            int index = 0;
            for (const auto& step : scenario.steps) {
                SCOPED_TRACE("step " + std::to_string(index++));
                auto& slot = slots[step.slot];
                (void)watcher.get_and_mark_seen();
                switch (step.op) {
                    case Op::acquire: {
                        auto permit =
                            co_await rt::with_timeout(gate.acquire(step.owner, step.activity), 5s);
                        EXPECT_TRUE(permit.has_value()) << "a free permit was not handed out";
                        if (permit)
                            slot.emplace(std::move(*permit));
                        break;
                    }
                    case Op::try_acquire: {
                        auto permit = gate.try_acquire(step.owner, step.activity);
                        EXPECT_EQ(permit.has_value(), step.ok);
                        if (permit)
                            slot.emplace(std::move(*permit));
                        break;
                    }
                    case Op::wait: {
                        auto* started = &waiting[step.slot];
                        auto* landing = &arrived[step.slot];
                        asio::co_spawn(
                            ex,
                            [gate, step, started, landing]() -> asio::awaitable<void> {
                                *started = true;
                                landing->emplace(co_await gate.acquire(step.owner, step.activity));
                            },
                            asio::detached);
                        // The task runs up to its wait before this one resumes.
                        co_await until([started] { return *started; });
                        break;
                    }
                    case Op::arrive: {
                        auto* landing = &arrived[step.slot];
                        co_await until([landing] { return landing->has_value(); });
                        slot = std::move(*landing);
                        break;
                    }
                    case Op::release:
                        if (slot)
                            slot->release();
                        break;
                    case Op::begin_drain:
                        gate.begin_drain();
                        break;
                    case Op::resume:
                        gate.resume();
                        break;
                }
                EXPECT_EQ(gate.current(), step.after);
                EXPECT_EQ(gate.is_accepting(), step.after.accepting);
                EXPECT_EQ(watcher.has_changed(), step.wakes);
            }
        });
    }
}

// Three waiters receive the permit in the order in which they began to wait, whoever they are,
// and each finds its own words recorded while it works.
TEST(DeviceWorkGate, WaitersAreServedInArrivalOrder) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        DeviceWorkGate gate;
        auto first = gate.try_acquire("relay", "job-0");
        std::vector<WorkGateState> seen;
        const std::vector<std::pair<std::string, std::string>> waiters = {
            {"relay", "chat-1"},
            {"vistrel", "vistrel-cycle-1"},
            {"node-control", "stop-after-current"}};
        int started = 0;
        for (const auto& [owner, activity] : waiters) {
            const int expected = started + 1;
            asio::co_spawn(
                ex,
                [&, owner, activity]() -> asio::awaitable<void> {
                    ++started;
                    auto permit = co_await gate.acquire(owner, activity);
                    seen.push_back(gate.current());
                    co_await rt::sleep(1ms);  // holds the permit across a suspension
                },
                asio::detached);
            co_await until([&] { return started == expected; });
        }
        first.reset();
        co_await until([&] { return seen.size() == 3 && gate.current() == kIdle; });
        EXPECT_EQ(seen.size(), 3u);
        if (seen.size() != 3u)
            co_return;
        for (std::size_t i = 0; i < waiters.size(); ++i) {
            EXPECT_EQ(seen[i], held(waiters[i].first, waiters[i].second));
        }
    });
}

// A waiter cancelled after the permit was handed to it passes the permit on; it never records its
// own words, and the gate is free again once the next holder is done.
TEST(DeviceWorkGate, CancelledWaiterPassesThePermitOn) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        DeviceWorkGate gate;
        auto first = gate.try_acquire("relay", "job-0");
        asio::cancellation_signal signal;
        bool cancelled_started = false;
        bool cancelled_got = false;
        bool cancelled_ended = false;
        std::optional<WorkGateState> next_saw;
        asio::co_spawn(
            ex,
            [&]() -> asio::awaitable<void> {
                cancelled_started = true;
                try {
                    auto permit = co_await gate.acquire("relay", "job-1");
                    cancelled_got = true;
                } catch (const std::exception&) {
                }
                cancelled_ended = true;
            },
            asio::bind_cancellation_slot(signal.slot(), asio::detached));
        co_await until([&] { return cancelled_started; });
        bool next_started = false;
        asio::co_spawn(
            ex,
            [&]() -> asio::awaitable<void> {
                next_started = true;
                auto permit = co_await gate.acquire("relay", "job-2");
                next_saw = gate.current();
            },
            asio::detached);
        co_await until([&] { return next_started; });

        first->release();  // handed to the first waiter, which has not run yet
        signal.emit(asio::cancellation_type::terminal);
        co_await until([&] { return next_saw.has_value() && cancelled_ended; });
        EXPECT_FALSE(cancelled_got);
        EXPECT_EQ(*next_saw, held("relay", "job-2"));
        EXPECT_EQ(gate.current(), kIdle);
        EXPECT_TRUE(gate.try_acquire("relay", "session-1").has_value());
    });
}

// A watcher counts the state it subscribed to as seen and wakes once per update, also when the
// update leaves the same state (a second drain); copies of the gate update the same state.
TEST(DeviceWorkGate, SubscribeWakesOnEachUpdate) {
    run_async([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        DeviceWorkGate gate;
        auto watcher = gate.subscribe();
        EXPECT_FALSE(watcher.has_changed());
        EXPECT_FALSE(co_await rt::with_timeout(
            [&]() -> asio::awaitable<void> { (void)co_await watcher.changed(); }(), 5ms));

        int wakes = 0;
        std::vector<WorkGateState> states;
        bool finish = false;
        bool finished = false;
        auto counted = gate.subscribe();
        asio::co_spawn(
            ex,
            [&]() -> asio::awaitable<void> {
                while (co_await counted.changed() && !finish) {
                    ++wakes;
                    states.push_back(counted.get());
                }
                finished = true;
            },
            asio::detached);

        const DeviceWorkGate copy = gate;
        gate.begin_drain();
        co_await until([&] { return wakes == 1; });
        copy.begin_drain();
        co_await until([&] { return wakes == 2; });
        EXPECT_EQ(states, (std::vector<WorkGateState>{kDrained, kDrained}));
        copy.resume();
        co_await until([&] { return wakes == 3; });
        EXPECT_EQ(gate.current(), kIdle);
        EXPECT_FALSE(co_await rt::with_timeout(until([&] { return wakes > 3; }), 5ms));
        // The watcher borrows this frame's locals: it has to end before they go away.
        finish = true;
        gate.resume();
        co_await until([&] { return finished; });
    });
}

// A holder that watches the gate passes over its own claim and release by their versions and sees
// nothing else changed; a change by anybody else before or between them stays unseen.
TEST(DeviceWorkGate, AWatchingHolderPassesOverOnlyItsOwnUpdates) {
    struct Case {
        const char* name;
        std::function<void(const DeviceWorkGate&)> before;
        std::function<void(const DeviceWorkGate&)> during;
        bool unseen_left;
    };
    const auto nothing = [](const DeviceWorkGate&) {};
    const Case cases[] = {
        {"own claim and release only", nothing, nothing, false},
        {"a relay request came and went first",
         [](const DeviceWorkGate& g) { (void)g.try_acquire("relay", "job-1"); }, nothing, true},
        {"a drain during the hold", nothing, [](const DeviceWorkGate& g) { g.begin_drain(); },
         true},
        {"a resume during the hold", nothing, [](const DeviceWorkGate& g) { g.resume(); }, true},
    };
    for (const Case& c : cases) {
        run_async([&]() -> asio::awaitable<void> {
            DeviceWorkGate gate;
            auto watcher = gate.subscribe();
            c.before(gate);
            WorkPermit permit = co_await gate.acquire("vistrel", "vistrel-cycle-0");
            c.during(gate);
            watcher.mark_seen_if_next(permit.claim_version());
            const auto released = permit.release();
            EXPECT_TRUE(released.has_value()) << c.name;
            if (released)
                watcher.mark_seen_if_next(*released);
            EXPECT_EQ(watcher.has_changed(), c.unseen_left) << c.name;
            // A second release records nothing.
            EXPECT_FALSE(permit.release().has_value()) << c.name;
        });
    }
}

}  // namespace
}  // namespace node::work_gate
