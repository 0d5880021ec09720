#include "vistrel_supervisor/detail/activity_poller.hpp"

#include "rt/select.hpp"
#include "rt/time.hpp"
#include "vistrel/client.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel_supervisor/detail/events.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;
namespace json = core::json;

std::optional<std::uint64_t> next_cursor(const json::Value& reply,
                                         std::optional<std::uint64_t> previous) {
    const json::Value* cursor = reply.find("cursor");
    if (cursor != nullptr && cursor->kind() == json::Kind::UInt)
        return cursor->as_u64();
    return previous;
}

asio::awaitable<void> reconcile_activity(run_context::App app, vistrel::VistrelOptions options,
                                         std::string base_url, run_context::StopSignal stop) {
    std::optional<std::uint64_t> cursor;
    std::string last_error;
    for (;;) {
        // A stop sender that is gone belongs to a node run that no longer exists: end as on stop,
        // rather than poll on with no way left to be stopped.
        if (stop.get() || !stop.sender_alive())
            co_return;

        // Pairings change while the node runs: the credentials to mask are those of the file now.
        options.held_credentials = vistrel::load_held_credentials(options.dirs);
        auto reply = co_await vistrel::fetch_activity(options, base_url, cursor);
        if (reply.ok()) {
            cursor = next_cursor(*reply, cursor);
            run_context::emit(*app, snapshot_event, *reply);
            last_error.clear();
        } else if (reply.error().message() != last_error) {
            last_error = reply.error().message();
            emit_log(*app, "warn", std::string(reconciliation_prefix) + last_error);
        }

        const std::size_t woke =
            co_await rt::wait_any(rt::sleep(options.timings.vistrel_activity_poll), stop.unseen());
        if (woke == 1)
            stop.get_and_mark_seen();
    }
}

}  // namespace node::vistrel_supervisor
