#pragma once
// One step of a relay connection's set-up, ended where it stands by a stop: the set-up of a
// connection that nobody will use any more must not hold the stop of the node run.

#include "rt/select.hpp"
#include "rt/wait_list.hpp"
#include "run_context/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <utility>

namespace node::agent {

// The value of `step`, or none when the stop signal is true, or turns true first; the step is then
// cancelled (the wait it stands in ends at once) and awaited. A stop that comes while
// `must_finish` says so waits for the step instead.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_stopped(boost::asio::awaitable<T> step,
                                                        run_context::StopSignal stop,
                                                        std::function<bool()> must_finish = {}) {
    namespace asio = boost::asio;
    if (stop.get())
        co_return std::nullopt;
    std::optional<T> value;
    auto run = [](asio::awaitable<T> step, std::optional<T>& value) -> asio::awaitable<void> {
        value.emplace(co_await std::move(step));
    };
    auto stopped = [](run_context::StopSignal stop,
                      std::function<bool()> must_finish) -> asio::awaitable<void> {
        std::optional<bool> asked = co_await stop.wait_for([](const bool& v) { return v; });
        // No stop can come any more, or the step must reach its end: the step decides.
        if (!asked || (must_finish && must_finish()))
            co_await rt::wait_any(rt::WaitSource::never(), rt::WaitSource::never());
    };
    auto running = run(std::move(step), value);
    auto stopping = stopped(std::move(stop), std::move(must_finish));
    const std::size_t first = co_await rt::wait_any(std::move(running), std::move(stopping));
    if (first != 0)
        co_return std::nullopt;
    co_return value;
}

}  // namespace node::agent
