// Model plans against the stand-in engine: pre-flights, pulls, progress in order, per-model
// results and cancellation.

#include "model_plan/execute.hpp"

#include "core/json.hpp"
#include "support/engine_sandbox.hpp"
#include "support/engine_scenario.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <cerrno>
#include <functional>
#include <stdexcept>

namespace node::model_plan {

void PrintTo(const ModelPlanProgress& p, std::ostream* os) {
    *os << p.model_id.value_or("<none>") << " " << p.phase;
    if (p.message)
        *os << " \"" << *p.message << "\"";
}

namespace {

using namespace node::testing;

using node::testing::run_until;
using Events = std::vector<ModelPlanProgress>;

ModelPlanProgress event(std::string id, std::string_view phase,
                        std::optional<std::string> message = std::nullopt) {
    return {std::move(id), std::string(phase), std::move(message)};
}

// Results as their wire text: readable when a comparison fails.
std::string wire(const std::vector<protocol::ModelPlanApplyResult>& results) {
    return core::json::to_text(results);
}
std::string wire(std::initializer_list<protocol::ModelPlanApplyResult> results) {
    return wire(std::vector<protocol::ModelPlanApplyResult>(results));
}

std::string preflight_says(const std::string& id, bool installed) {
    return R"({"result": {"models": [{"id": ")" + id + R"(", "installed": )" +
           (installed ? "true" : "false") + "}]}}";
}
Args preflight_call(const std::string& id) {
    return {"model", "pull", id, "--preflight", "--json"};
}
Args pull_call(const std::string& id) {
    return {"model", "pull", id, "--quiet"};
}

struct PlanRun {
    std::vector<protocol::ModelPlanApplyResult> results;
    Events events;
};

class ModelPlan : public ::testing::Test {
protected:
    void engine(const Scenario& scenario) { box.engine().set_scenario(scenario.text()); }

    // Runs a plan to its end. `watch` is called again and again while the plan runs, with the
    // progress received so far, so a test can act (cancel) at a chosen point.
    PlanRun run(Args ids, bool accept, rt::CancelReceiver cancel,
                std::function<void(const Events&)> watch = {}) {
        auto [tx, rx] = rt::make_channel<ModelPlanProgress>();
        PlanRun out;
        bool done = false;
        boost::asio::co_spawn(
            ioc, execute(std::move(ids), accept, std::move(cancel), std::move(tx), box.env()),
            [&](std::exception_ptr failure, std::vector<protocol::ModelPlanApplyResult> results) {
                EXPECT_FALSE(failure);
                out.results = std::move(results);
                done = true;
            });
        bool finished = run_until(ioc, [&] {
            while (auto p = rx.try_recv())
                out.events.push_back(std::move(*p));
            if (watch && !done)
                watch(out.events);
            return done;
        });
        // The handler still pending refers to this frame: leave the io_context unused.
        if (!finished)
            throw std::runtime_error("the plan did not finish before its deadline");
        while (auto p = rx.try_recv())
            out.events.push_back(std::move(*p));
        // The plan has let go of its sender: the channel ends behind the last value.
        EXPECT_EQ(run_task(ioc, rx.recv(), std::chrono::seconds(5)), std::nullopt);
        return out;
    }
    PlanRun run(Args ids, bool accept = false) {
        return run(std::move(ids), accept, flag.subscribe());
    }

    boost::asio::io_context ioc;
    EngineSandbox box;
    rt::CancelSender flag;
};

// Each model runs its own course: a pull, an installed model without pull, a failing pull with
// its standard error as the text; licences accepted add the flag to every pull.
TEST_F(ModelPlan, ThreeModelsOneInstalledOneFailing) {
    engine(Scenario()
               .on(preflight_call("image-a"), preflight_says("image-a", false))
               .on(pull_call("image-a"), "done\n")
               .on(preflight_call("music-b"), preflight_says("music-b", true))
               .on(preflight_call("video-c"), preflight_says("video-c", false))
               .on(pull_call("video-c"), R"({"summary": "not this"})", 1, "\n  disk full  \n"));
    PlanRun plan = run({"image-a", "music-b", "video-c"}, true);

    EXPECT_EQ(wire(plan.results), wire({{"image-a", "installed", std::nullopt},
                                        {"music-b", "already_installed", std::nullopt},
                                        {"video-c", "failed", "disk full"}}));
    EXPECT_EQ(
        plan.events,
        (Events{event("image-a", phase::preflighting), event("image-a", phase::pulling),
                event("image-a", phase::installed), event("music-b", phase::preflighting),
                event("music-b", phase::already_installed), event("video-c", phase::preflighting),
                event("video-c", phase::pulling), event("video-c", phase::failed, "disk full")}));
    EXPECT_EQ(box.calls(), (std::vector<Args>{
                               preflight_call("image-a"),
                               {"model", "pull", "image-a", "--quiet", "--accept-model-license"},
                               preflight_call("music-b"),
                               preflight_call("video-c"),
                               {"model", "pull", "video-c", "--quiet", "--accept-model-license"}}));
}

// Without licence acceptance the pull has exactly four arguments; a cancel flag whose sender is
// gone never cancels, so the pull runs to its end.
TEST_F(ModelPlan, PullWithoutLicenceFlagAndWithoutCanceller) {
    engine(Scenario().on(preflight_call("image-a"), "{}").on(pull_call("image-a"), ""));
    rt::CancelReceiver orphan = rt::CancelSender().subscribe();
    PlanRun plan = run({"image-a"}, false, orphan);
    EXPECT_EQ(wire(plan.results), wire({{"image-a", "installed", std::nullopt}}));
    EXPECT_EQ(box.calls(), (std::vector<Args>{preflight_call("image-a"), pull_call("image-a")}));
}

// Invalid ids fail without events or engine calls and the plan goes on; the same id twice is
// handled twice; no ids give no results and no events.
TEST_F(ModelPlan, InvalidIdsFailSilentlyAndThePlanGoesOn) {
    engine(Scenario().on(preflight_call("image-a"), preflight_says("image-a", true)));
    PlanRun plan = run({"Image-A", "image-a", "", "-rf", "image-a"});
    EXPECT_EQ(wire(plan.results), wire({{"Image-A", "failed", "Invalid model id"},
                                        {"image-a", "already_installed", std::nullopt},
                                        {"", "failed", "Invalid model id"},
                                        {"-rf", "failed", "Invalid model id"},
                                        {"image-a", "already_installed", std::nullopt}}));
    EXPECT_EQ(plan.events.size(), 4u);
    EXPECT_EQ(box.calls(),
              (std::vector<Args>{preflight_call("image-a"), preflight_call("image-a")}));

    PlanRun empty = run({});
    EXPECT_TRUE(empty.results.empty());
    EXPECT_TRUE(empty.events.empty());
}

// Pre-flight and pull failures carry their diagnostic, or the fallback text when the engine says
// nothing usable.
TEST_F(ModelPlan, FailuresCarryDiagnosticOrFallback) {
    engine(Scenario()
               .on(preflight_call("a1"), R"({"summary": "registry unreachable"})", 2)
               .on(preflight_call("a2"), "oops", 2)
               .on(preflight_call("a3"), "{}")
               .on(pull_call("a3"), "not json", 3)
               .rule(preflight_call("a4"), R"([{"signal": 9}])"));
    PlanRun plan = run({"a1", "a2", "a3", "a4"});
    EXPECT_EQ(wire(plan.results), wire({{"a1", "failed", "registry unreachable"},
                                        {"a2", "failed", "Model pull preflight failed"},
                                        {"a3", "failed", "Model pull failed"},
                                        {"a4", "failed", "Model pull preflight failed"}}));
    EXPECT_EQ(plan.events[1], event("a1", phase::failed, "registry unreachable"));
    EXPECT_EQ(plan.events[6], event("a3", phase::failed, "Model pull failed"));
}

// An engine that cannot be started fails every valid model at its pre-flight with the operating
// system's text.
TEST_F(ModelPlan, EngineThatCannotStartFailsEachPreflight) {
    box.env().quorvane_bin = (box.dir() / "nowhere" / "quor.vane").string();
    PlanRun plan = run({"image-a", "BAD", "music-b"});
    const std::string text = "Model pull preflight could not start: No such file or directory";
    EXPECT_EQ(wire(plan.results), wire({{"image-a", "failed", text},
                                        {"BAD", "failed", "Invalid model id"},
                                        {"music-b", "failed", text}}));
    EXPECT_EQ(
        plan.events,
        (Events{event("image-a", phase::preflighting), event("image-a", phase::failed, text),
                event("music-b", phase::preflighting), event("music-b", phase::failed, text)}));
}

// A pull that cannot be started fails its model with the fixed text alone (the operating
// system's reason stays beneath it), and the plan goes on. The pull looks the engine up anew:
// the pre-flight places a file that cannot run where the lookup now finds it first.
TEST_F(ModelPlan, PullThatCannotStartFailsWithTheFixedText) {
    const fs::path first_place = box.dir() / "first-place" / "quor.vane";
    box.env().quorvane_bin.reset();
    box.env().system_paths = {first_place.string(), node::test::fake_engine_path()};
    engine(Scenario()
               .rule(preflight_call("image-a"),
                     R"([{"write": {"path": ")" + first_place.string() +
                         R"(", "text": "not a program"}}, {"stdout": "{}"}])")
               .on(preflight_call("music-b"), preflight_says("music-b", true)));
    PlanRun plan = run({"image-a", "music-b"});
    const std::string text = "failed to start quor.vane model pull";
    EXPECT_EQ(wire(plan.results),
              wire({{"image-a", "failed", text}, {"music-b", "already_installed", std::nullopt}}));
    EXPECT_EQ(plan.events,
              (Events{event("image-a", phase::preflighting), event("image-a", phase::pulling),
                      event("image-a", phase::failed, text), event("music-b", phase::preflighting),
                      event("music-b", phase::already_installed)}));
    // Every pre-flight of the plan runs the engine found at its start.
    EXPECT_EQ(box.calls(),
              (std::vector<Args>{preflight_call("image-a"), preflight_call("music-b")}));
}

// A plan cancelled before it starts gives every model "Model plan cancelled", with no events and
// no engine run.
TEST_F(ModelPlan, CancelledBeforeTheFirstModel) {
    engine(Scenario());
    flag.cancel();
    PlanRun plan = run({"image-a", "BAD", "music-b"});
    EXPECT_EQ(wire(plan.results), wire({{"image-a", "cancelled", "Model plan cancelled"},
                                        {"BAD", "cancelled", "Model plan cancelled"},
                                        {"music-b", "cancelled", "Model plan cancelled"}}));
    EXPECT_TRUE(plan.events.empty());
    EXPECT_TRUE(box.calls().empty());
}

// How many processes of process group `group` are alive (zombies not counted), from /proc.
std::size_t live_group_members(pid_t group) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after its closing ")".
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (!(rest >> state >> ppid >> pgrp))
            continue;
        if (pgrp == group && state != 'Z')
            ++count;
    }
    return count;
}

// A cancel during the second of four pulls kills that pull and reaps it before the plan returns;
// the later models end without events.
TEST_F(ModelPlan, CancelDuringAPullKillsAndReapsIt) {
    const fs::path pid_file = box.dir() / "pull.pid";
    // The pull starts a helper of its own, which must end with it.
    std::string hanging_pull = R"([{"spawn_sleeper": true}, {"write_pid": ")" + pid_file.string() +
                               R"("}, {"stdout": "downloading\n"}, {"hang": true}])";
    engine(Scenario()
               .on(preflight_call("image-a"), "{}")
               .on(pull_call("image-a"), "")
               .on(preflight_call("music-b"), "{}")
               .rule(pull_call("music-b"), hanging_pull));
    pid_t pid = 0;
    std::size_t group_before = 0;
    PlanRun plan = run({"image-a", "music-b", "video-c", "video-d"}, false, flag.subscribe(),
                       [&](const Events&) {
                           std::string text = read_file(pid_file);
                           if (pid == 0 && !text.empty() && text.back() == '\n') {
                               pid = std::stoi(text);
                               group_before = live_group_members(pid);
                               flag.cancel();
                           }
                       });
    ASSERT_NE(pid, 0);
    EXPECT_EQ(wire(plan.results), wire({{"image-a", "installed", std::nullopt},
                                        {"music-b", "cancelled", "model plan cancelled"},
                                        {"video-c", "cancelled", "Model plan cancelled"},
                                        {"video-d", "cancelled", "Model plan cancelled"}}));
    EXPECT_EQ(plan.events,
              (Events{event("image-a", phase::preflighting), event("image-a", phase::pulling),
                      event("image-a", phase::installed), event("music-b", phase::preflighting),
                      event("music-b", phase::pulling), event("music-b", phase::cancelled)}));
    // Killed and reaped: not even a zombie is left under that process id.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The pull and its helper made one process group, and nothing of it runs on.
    EXPECT_EQ(group_before, 2u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (live_group_members(pid) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live_group_members(pid), 0u);
}

// A cancel that comes during a pre-flight lets it finish: an installed model still ends
// "already_installed", a model that needs a pull has it started and ended at once.
TEST_F(ModelPlan, CancelDuringAPreflightTakesEffectAfterIt) {
    engine(Scenario()
               .on(preflight_call("image-a"), preflight_says("image-a", true))
               .on(preflight_call("music-b"), "{}")
               .rule(pull_call("music-b"), R"([{"hang": true}])"));
    auto cancel_at = [&](std::string id) {
        return [this, id](const Events& events) {
            if (!events.empty() && events.back() == event(id, phase::preflighting))
                flag.cancel();
        };
    };
    PlanRun installed = run({"image-a", "music-b"}, false, flag.subscribe(), cancel_at("image-a"));
    EXPECT_EQ(wire(installed.results), wire({{"image-a", "already_installed", std::nullopt},
                                             {"music-b", "cancelled", "Model plan cancelled"}}));

    flag = rt::CancelSender();
    PlanRun pulled = run({"music-b", "image-a"}, false, flag.subscribe(), cancel_at("music-b"));
    EXPECT_EQ(wire(pulled.results), wire({{"music-b", "cancelled", "model plan cancelled"},
                                          {"image-a", "cancelled", "Model plan cancelled"}}));
    EXPECT_EQ(pulled.events,
              (Events{event("music-b", phase::preflighting), event("music-b", phase::pulling),
                      event("music-b", phase::cancelled)}));
}

}  // namespace
}  // namespace node::model_plan
