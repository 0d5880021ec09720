#pragma once
// PATH lookup of a bare program name, the way the shell does it.

#include "core/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace node::proc {

// `program` itself when it holds a "/"; otherwise the first "dir/program" along `path_value`
// (":"-separated, an empty entry meaning the current folder; "/bin:/usr/bin" when there is no
// PATH) that is a regular file the node may execute. Fails with "not found", of kind
// Errc::program_not_found.
core::Result<std::string> find_program(std::string_view program,
                                       const std::optional<std::string>& path_value);

}  // namespace node::proc
