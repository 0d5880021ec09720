/*
 * Turns the connection failure codes into text and into the set-up phase they stand for, with one
 * switch behind both the messages and the phase query.
 */
#include "net/errc.hpp"

#include <string>

namespace node::net {

namespace {

std::optional<std::string_view> phase_of(int value) {
    switch (static_cast<Errc>(value)) {
        case Errc::resolve_timed_out:
            return "resolving";
        case Errc::connect_timed_out:
            return "connecting";
        case Errc::tls_timed_out:
            return "TLS handshake";
        case Errc::upgrade_timed_out:
            return "upgrade";
        // Has no set-up phase, so it ends as none, like a value outside the enum.
        case Errc::timed_out:
            break;
    }
    return std::nullopt;
}

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.net"; }
    std::string message(int value) const override {
        if (auto phase = phase_of(value))
            return "set-up timed out (" + std::string(*phase) + ")";
        if (static_cast<Errc>(value) == Errc::timed_out)
            return "HTTP request timed out";
        return "unknown connection failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    // Categories compare by address, so every code must refer to this one object.
    static const Category category;
    return category;
}

std::optional<std::string_view> timed_out_phase(const core::Error& error) {
    // Values mean something only within their category: a 3 from another one would otherwise read
    // as "connecting".
    if (error.kind().category() != errc_category())
        return std::nullopt;
    return phase_of(error.kind().value());
}

}  // namespace node::net
