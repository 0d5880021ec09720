#pragma once
// Reading a record from a text that holds secrets. The record reader's failure texts quote the
// value they refuse ("invalid type: string \"...\", expected a sequence"); a hand-edited credential
// file must not put a credential on the screen or into a diagnostic that way. This source wraps the
// reader's cursor, keeps the path of the member being read and rewrites such texts to name the
// member and the kind of value instead: "member `pairings[0].credential`: invalid type: integer,
// expected a string at line 9 column 27". Texts without a value (syntax faults, missing, repeated
// and trailing members) pass unchanged.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace node::vistrel {

// The failure text without the value it quotes, naming the member at `path` when there is one.
std::string redact_failure(std::string_view message, std::string_view path);

class RedactedSource {
public:
    RedactedSource(core::json::CursorSource& inner, std::string path)
        : inner_(inner), path_(std::move(path)) {}

    core::Result<core::json::Peek> peek() { return inner_.peek(); }
    core::Result<core::json::Scalar> scalar() { return inner_.scalar(); }
    core::Status skip() { return inner_.skip(); }
    core::Result<core::json::Value> value() { return inner_.value(); }
    core::Result<core::json::Node> node() { return inner_.node(); }
    core::Error fail(std::string_view message) const {
        return inner_.fail(redact_failure(message, path_));
    }

    template <typename F>
    core::Status read_object(F&& f) {
        return inner_.read_object([&](std::string_view key, auto& member) -> core::Status {
            RedactedSource child(member,
                                 path_.empty() ? std::string(key) : path_ + "." + std::string(key));
            return f(key, child);
        });
    }
    template <typename F>
    core::Status read_array(F&& f) {
        std::size_t index = 0;
        return inner_.read_array([&](auto& element) -> core::Status {
            RedactedSource child(element, path_ + "[" + std::to_string(index++) + "]");
            return f(child);
        });
    }

private:
    core::json::CursorSource& inner_;
    std::string path_;
};

// The whole text as one record (white space around it allowed), failures without values.
template <core::json::Readable T>
core::Result<T> read_text_redacted(std::string_view text) {
    T out{};
    core::json::Cursor cursor(text);
    core::json::CursorSource inner(cursor);
    RedactedSource src(inner, {});
    NODE_CHECK(core::json::Codec<T>::read(src, out));
    NODE_CHECK(cursor.finish());
    return out;
}

}  // namespace node::vistrel
