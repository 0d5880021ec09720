#include "rt/notify.hpp"

namespace node::rt {

void Notify::notify_one() {
    std::lock_guard lock(waits_.mutex());
    permit_ = true;
    // Everyone re-checks; the first to run takes the permit and the rest wait again.
    waits_.wake_all_locked();
}

void Notify::notify_all() {
    std::lock_guard lock(waits_.mutex());
    ++generation_;
    waits_.wake_all_locked();
}

boost::asio::awaitable<void> Notify::wait() {
    std::uint64_t start = 0;
    {
        std::lock_guard lock(waits_.mutex());
        start = generation_;
    }
    co_await waits_.wait_until([this, start] {
        if (permit_) {
            permit_ = false;
            return true;
        }
        return generation_ != start;
    });
}

}  // namespace node::rt
