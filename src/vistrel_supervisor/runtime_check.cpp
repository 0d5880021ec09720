/*
 * Makes sure the executor runtime is there while listening for the stop signal. The result of the
 * check comes back as it is, success or error; an empty optional means that the stop came first.
 */
#include "vistrel_supervisor/detail/runtime_check.hpp"

#include "rt/select.hpp"

namespace node::vistrel_supervisor {

namespace asio = boost::asio;

namespace {

// ensure_runtime takes its sink by reference, so an application without one still needs an object
// to pass.
class DroppingSink : public core::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

asio::awaitable<void> ensure_into(vistrel::VistrelOptions options, core::EventSink& events,
                                  std::string base_url,
                                  std::optional<core::Result<vistrel::ExecutorRuntime>>& out) {
    out.emplace(co_await vistrel::ensure_runtime(std::move(options), events, std::move(base_url)));
}

}  // namespace

asio::awaitable<std::optional<core::Result<vistrel::ExecutorRuntime>>> check_runtime(
    const run_context::AppHandle& app, const vistrel::VistrelOptions& options, std::string base_url,
    run_context::StopSignal& stop) {
    static DroppingSink dropping;
    core::EventSink& events = app.events ? *app.events : dropping;
    std::optional<core::Result<vistrel::ExecutorRuntime>> found;
    // With the sender gone and no change left unseen, no stop can arrive any more, so the check
    // runs without the race.
    if (!stop.has_changed() && !stop.sender_alive()) {
        co_await ensure_into(options, events, std::move(base_url), found);
        co_return found;
    }
    const std::size_t first = co_await rt::wait_any(
        ensure_into(options, events, std::move(base_url), found), stop.unseen());
    if (first == 1)
        co_return std::nullopt;
    co_return found;
}

}  // namespace node::vistrel_supervisor
