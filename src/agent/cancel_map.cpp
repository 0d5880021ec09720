/*
 * Keeps cancel flags by id, with one mutex held for the whole of each operation. Cancelling leaves
 * the entry in place; `remove` is what drops it.
 */
#include "agent/detail/cancel_map.hpp"

#include <utility>

namespace node::agent {

// The first flag for an id wins: a duplicate returns false and the stored flag stays.
bool CancelMap::insert(std::string id, rt::CancelSender flag) {
    std::lock_guard lock(mutex_);
    return flags_.try_emplace(std::move(id), std::move(flag)).second;
}

bool CancelMap::cancel(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(id);
    if (it == flags_.end())
        return false;
    it->second.cancel();
    return true;
}

// Reaches the flags present now; one inserted later is not cancelled.
void CancelMap::cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, flag] : flags_)
        flag.cancel();
}

void CancelMap::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(id);
    if (it != flags_.end())
        flags_.erase(it);
}

bool CancelMap::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return flags_.find(id) != flags_.end();
}

std::size_t CancelMap::size() const {
    std::lock_guard lock(mutex_);
    return flags_.size();
}

}  // namespace node::agent
