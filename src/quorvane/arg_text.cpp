#include "quorvane/detail/arg_text.hpp"

#include <charconv>
#include <system_error>

namespace node::quorvane {

namespace {

template <typename F>
std::string shortest_fixed(F value) {
    // The largest float written in fixed form has 309 digits before the point.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return std::to_string(value);
    return std::string(buffer, end);
}

}  // namespace

std::string decimal_arg(float value) {
    return shortest_fixed(value);
}
std::string decimal_arg(double value) {
    return shortest_fixed(value);
}

}  // namespace node::quorvane
