#pragma once
// Numbers as the engine's command line takes them: plain decimal, never an exponent, and the
// shortest digits that read back to the same float, with no fractional part for whole values
// (5.0 -> "5", 0.75f -> "0.75", 12.5 -> "12.5").

#include <string>

namespace node::quorvane {

std::string decimal_arg(float value);
std::string decimal_arg(double value);

}  // namespace node::quorvane
