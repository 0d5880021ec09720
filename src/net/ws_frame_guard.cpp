#include "net/detail/ws_frame_guard.hpp"

#include <cstring>

namespace node::net::detail {

namespace {
constexpr char kUpgradeAccepted[] = "HTTP/1.1 101";
constexpr std::size_t kUpgradeAcceptedLength = sizeof(kUpgradeAccepted) - 1;
}  // namespace

bool FrameScanner::feed(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        switch (mode_) {
            case Mode::failed:
                return false;
            case Mode::passive:
                return true;
            case Mode::status_line:
                // One differing byte, as in "HTTP/1.1 401", ends scanning for good: passive mode
                // accepts whatever follows.
                if (static_cast<char>(*p) != kUpgradeAccepted[status_seen_]) {
                    mode_ = Mode::passive;
                    return true;
                }
                ++p;
                --n;
                if (++status_seen_ == kUpgradeAcceptedLength)
                    mode_ = Mode::http_headers;
                break;
            case Mode::http_headers:
                header_tail_ = (header_tail_ << 8) | *p;
                ++p;
                --n;
                if ((header_tail_ & 0xffffffffu) == 0x0d0a0d0au)
                    mode_ = Mode::frames;
                break;
            case Mode::frames:
                if (!feed_frames(p, n)) {
                    mode_ = Mode::failed;
                    return false;
                }
                return true;
        }
    }
    return mode_ != Mode::failed;
}

bool FrameScanner::feed_frames(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        if (payload_left_ > 0) {
            std::size_t skip = payload_left_ < n ? static_cast<std::size_t>(payload_left_) : n;
            payload_left_ -= skip;
            p += skip;
            n -= skip;
            continue;
        }
        header_[header_have_++] = *p++;
        --n;
        if (header_have_ < 2)
            continue;
        unsigned len7 = header_[1] & 0x7fu;
        bool masked = (header_[1] & 0x80u) != 0;
        // A length of 126 is followed by 2 length bytes and 127 by 8: an unmasked 300-byte frame
        // needs 4 header bytes, a masked one 8. The largest, 2 + 8 + 4, exactly fills `header_`.
        std::size_t extended = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        std::size_t need = 2 + extended + (masked ? 4 : 0);
        if (header_have_ < need)
            continue;
        std::uint64_t length = len7;
        if (extended > 0) {
            length = 0;
            for (std::size_t i = 0; i < extended; ++i)
                length = (length << 8) | header_[2 + i];
        }
        if (length > max_frame_)
            return false;
        payload_left_ = length;
        header_have_ = 0;
    }
    return true;
}

}  // namespace node::net::detail
