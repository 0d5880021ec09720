#pragma once
// The cancel entry of one graph run or model plan, held by its task. The task removes it on
// purpose just before it queues its final message (so a new request with the same id that the
// relay sends after seeing that message is accepted); when the task ends any other way (a throw,
// its cancellation) the entry goes when the task's frame does, so the id is never refused as a
// duplicate for ever.

#include "agent/detail/cancel_map.hpp"

#include <string>
#include <utility>

namespace node::agent {

class CancelEntry {
public:
    CancelEntry(SharedCancelMap map, std::string id) : map_(std::move(map)), id_(std::move(id)) {}
    CancelEntry(const CancelEntry&) = delete;
    CancelEntry& operator=(const CancelEntry&) = delete;
    ~CancelEntry() { remove(); }

    // Removes the entry once; later calls do nothing, so an entry registered again under the same
    // id by a later request is left alone.
    void remove() {
        if (map_) {
            map_->remove(id_);
            map_.reset();
        }
    }

private:
    SharedCancelMap map_;
    std::string id_;
};

}  // namespace node::agent
