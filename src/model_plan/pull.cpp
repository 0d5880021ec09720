#include "model_plan/detail/pull.hpp"

#include "model_plan/detail/engine_answers.hpp"
#include "proc/child.hpp"
#include "proc/collect.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>
#include <variant>

namespace asio = boost::asio;

namespace node::model_plan {

std::vector<std::string> pull_args(const std::string& model_id, bool accept_model_licenses) {
    std::vector<std::string> args = {"model", "pull", model_id, "--quiet"};
    if (accept_model_licenses)
        args.emplace_back("--accept-model-license");
    return args;
}

std::vector<std::string> preflight_args(const std::string& model_id) {
    return {"model", "pull", model_id, "--preflight", "--json"};
}

asio::awaitable<void> wait_for_cancel(const rt::CancelReceiver& cancel) {
    co_await cancel.cancelled();
}

asio::awaitable<core::Result<quorvane::EngineOutput>> run_pull(std::string model_id,
                                                               bool accept_model_licenses,
                                                               rt::CancelReceiver cancel,
                                                               quorvane::EngineEnvironment env) {
    using namespace asio::experimental::awaitable_operators;

    proc::Command command(co_await quorvane::resolve_quor_vane_binary(std::move(env)),
                          pull_args(model_id, accept_model_licenses));
    command.stdin_mode = proc::Stdio::null;
    command.stdout_mode = proc::Stdio::pipe;
    command.stderr_mode = proc::Stdio::pipe;
    // Should this task itself be dropped (the node shutting down), the pull dies with it. The pull
    // leads a process group of its own so that a cancel also ends any downloader it started,
    // which would otherwise go on beside the next heavy job.
    command.kill_on_drop = true;
    command.own_process_group = true;
    auto child = proc::Child::spawn(co_await asio::this_coro::executor, command);
    if (!child.ok()) {
        co_return core::Error(std::string(pull_start_failed_text), std::move(child).error());
    }

    auto outcome = co_await (proc::collect(*child) || wait_for_cancel(cancel));
    if (auto* finished = std::get_if<0>(&outcome))
        co_return std::move(*finished);

    // Cancelled: the reading of the pull's output has been dropped; end the pull now and reap it,
    // so that nothing of this plan is left running once it returns.
    (void)child->kill();
    (void)co_await child->wait();
    co_return core::Error(std::string(pull_cancelled_text));
}

}  // namespace node::model_plan
