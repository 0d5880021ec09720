#pragma once
// Cancel flag: a boolean that only ever goes from false to true. The sending side sets it; any
// number of receivers read it or wait for it. A sending side dropped without setting it means
// "never cancelled": waiting for the cancel then never completes on its own, which is harmless
// because every wait here can lose a race (`||`) against the work it guards.

#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace node::rt {

namespace detail {
struct CancelState {
    WaitList waits;
    bool cancelled = false;
    bool sender_alive = true;
};
}  // namespace detail

class CancelReceiver {
public:
    CancelReceiver() = default;  // never cancelled
    bool is_cancelled() const;
    // False once the sender is gone without having cancelled: no cancel can come any more.
    bool may_still_cancel() const;
    // Completes when the flag is (or becomes) true; never completes after the sender was dropped
    // without cancelling.
    boost::asio::awaitable<void> cancelled() const;
    // The same readiness as `cancelled`, as a source of `wait_any`.
    WaitSource when_cancelled() const;

private:
    friend class CancelSender;
    explicit CancelReceiver(std::shared_ptr<detail::CancelState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class CancelSender {
public:
    CancelSender();
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept;
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;
    ~CancelSender();

    void cancel();
    bool is_cancelled() const;
    CancelReceiver subscribe() const { return CancelReceiver(state_); }

private:
    void close();
    std::shared_ptr<detail::CancelState> state_;
};

inline std::pair<CancelSender, CancelReceiver> make_cancel_flag() {
    CancelSender sender;
    auto receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace node::rt
