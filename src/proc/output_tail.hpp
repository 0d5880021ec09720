#pragma once
// The end of a child's output stream, for a failure text that quotes it: the stream is fed in the
// pieces it is read in and only its last bytes are held, so a child that writes without end costs
// a bounded amount of memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace node::proc {

// How much of a child's standard error a failure text quotes, where the text is read as it comes.
inline constexpr std::size_t stderr_tail_bytes = 8192;

class OutputTail {
public:
    explicit OutputTail(std::size_t limit) : limit_(limit) {}

    void append(std::string_view bytes);
    // The last `limit` bytes fed (all of them while fewer came).
    std::string_view bytes() const;
    // Earlier bytes than those of `bytes()` were fed and let go.
    bool cut() const { return fed_ > limit_; }

private:
    std::size_t limit_;
    // Up to twice the limit is held, so each byte is moved at most once on its way out.
    std::string held_;
    std::uint64_t fed_ = 0;
};

}  // namespace node::proc
