#pragma once
// Notify: wakes waiting tasks. `notify_one` wakes one waiter, or lets the next wait pass at once
// when nobody waits (one stored permit, not a count); `notify_all` wakes everyone waiting now and
// stores nothing. A Notify must outlive the tasks that wait on it.

#include "rt/wait_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace node::rt {

class Notify {
public:
    void notify_one();
    void notify_all();
    boost::asio::awaitable<void> wait();

private:
    detail::WaitList waits_;
    bool permit_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace node::rt
