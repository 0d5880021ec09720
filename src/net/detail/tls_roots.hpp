#pragma once
// The root certificates the node trusts, compiled in at build time from the Mozilla set that
// Debian's ca-certificates package ships. The system trust store is never read at run time, so what
// the node trusts does not depend on the machine it runs on.

#include <string_view>

namespace node::net {

// Every built-in root as PEM text, one certificate after another.
std::string_view builtin_root_pem();

}  // namespace node::net
