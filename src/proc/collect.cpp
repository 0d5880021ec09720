#include "proc/collect.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>

namespace asio = boost::asio;

namespace node::proc {

namespace {

asio::awaitable<core::Result<std::string>> read_whole(std::optional<OutputPipe> pipe) {
    if (!pipe)
        co_return std::string();
    co_return co_await pipe->read_to_end();
}

}  // namespace

asio::awaitable<core::Result<Output>> collect(Child& child) {
    using namespace asio::experimental::awaitable_operators;
    auto [out, err] = co_await (read_whole(child.take_stdout()) && read_whole(child.take_stderr()));
    if (!out.ok())
        co_return std::move(out).error();
    if (!err.ok())
        co_return std::move(err).error();
    NODE_CO_TRY(ExitStatus status, co_await child.wait());
    co_return Output{status, std::move(*out), std::move(*err)};
}

asio::awaitable<core::Result<Output>> run_collect(Command command) {
    command.stdout_mode = Stdio::pipe;
    command.stderr_mode = Stdio::pipe;
    auto executor = co_await asio::this_coro::executor;
    NODE_CO_TRY(Child child, Child::spawn(executor, command));
    // The child lives in this frame, so the reference stays valid until collect ends.
    co_return co_await collect(child);
}

}  // namespace node::proc
