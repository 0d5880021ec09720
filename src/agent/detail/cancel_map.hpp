#pragma once
// The cancel flags of one connection's graph runs or model plans, keyed by job or plan id. The
// dispatcher registers a run's flag before it starts the run's task, the task removes it when it
// ends, a cancel request and the connection's teardown set flags in it. Every operation takes the
// lock only for the look-up or update itself and never across a wait, so a short mutex serves
// (message tasks and the teardown run on the runtime thread; nothing waits while holding it).

#include "rt/cancel_flag.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace node::agent {

class CancelMap {
public:
    // Adds `id` with its flag; false (and the flag is dropped) when `id` is already there.
    bool insert(std::string id, rt::CancelSender flag);
    // Sets the flag of `id` when there is one; true when it was found. The entry stays.
    bool cancel(std::string_view id);
    // Sets every flag; the entries stay, their tasks remove them.
    void cancel_all();
    // Removes `id` (a no-op when it is not there).
    void remove(std::string_view id);
    bool contains(std::string_view id) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, rt::CancelSender, std::less<>> flags_;
};

using SharedCancelMap = std::shared_ptr<CancelMap>;

}  // namespace node::agent
