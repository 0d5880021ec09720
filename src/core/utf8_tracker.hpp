#pragma once
// UTF-8 over a byte stream that arrives in pieces (a child's output read chunk by chunk): whether
// the whole stream is well-formed, judged without holding it, and where a piece ends in the middle
// of a character.

#include <string>
#include <string_view>

namespace node::core {

// Judges a byte stream fed in pieces as UTF-8; a sequence split between two pieces is joined.
class Utf8Tracker {
public:
    void feed(std::string_view bytes);
    // True when everything fed was well-formed and no sequence is left open.
    bool finish();

private:
    std::string carry_;
    bool valid_ = true;
};

// `text` without a final character that a cut split in half.
std::string_view drop_partial_character(std::string_view text);
// `text` without the end of a character that a cut split in half at its front.
std::string_view drop_leading_partial_character(std::string_view text);

}  // namespace node::core
