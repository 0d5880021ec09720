/*
 * Keeps the end of a stream in a string that is trimmed only now and then.
 */
#include "proc/output_tail.hpp"

namespace node::proc {

void OutputTail::append(std::string_view bytes) {
    fed_ += bytes.size();
    if (bytes.size() >= limit_) {
        held_.assign(bytes.substr(bytes.size() - limit_));
        return;
    }
    // With a limit of 4, 6 bytes held and 3 coming, 9 exceeds 8: 2 are erased and 7 end up held.
    if (held_.size() + bytes.size() > 2 * limit_)
        held_.erase(0, held_.size() - limit_);
    held_.append(bytes);
}

std::string_view OutputTail::bytes() const {
    std::string_view all(held_);
    return all.size() > limit_ ? all.substr(all.size() - limit_) : all;
}

}  // namespace node::proc
