/*
 * Supplies a live session registry whose operations finish at once, without reading their
 * arguments or sending anything; a start request therefore gets no refusal event either.
 */
#include "run_context/live_sessions.hpp"

namespace node::run_context {

namespace {

class IgnoringRegistry final : public LiveSessionRegistry {
public:
    boost::asio::awaitable<void> start(protocol::server::AsrStreamStart) override { co_return; }
    boost::asio::awaitable<void> stop(std::string, LiveStop) override { co_return; }
    boost::asio::awaitable<void> feed_binary(std::string) override { co_return; }
    boost::asio::awaitable<void> cancel_all() override { co_return; }
};

}  // namespace

std::shared_ptr<LiveSessionRegistry> make_ignoring_registry() {
    return std::make_shared<IgnoringRegistry>();
}

}  // namespace node::run_context
