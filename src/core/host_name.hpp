#pragma once
// Reading the machine's host name. The buffer holds the longest name Linux allows and its
// terminating NUL: gethostname fails outright, rather than cutting the name short, when the
// length it is given leaves no room for that NUL.

#include <cstddef>
#include <optional>
#include <string>

namespace node::core {

// The call that fills `buffer` with at most `length` bytes of the host name; gethostname itself
// in the node, a stand-in in tests.
using HostNameCall = int (*)(char* buffer, std::size_t length);

// The host name's bytes as the system reports them; absent when the call fails. The bytes are
// not checked: each user decides what a name that is not UTF-8 becomes.
std::optional<std::string> read_host_name(HostNameCall call = nullptr);

}  // namespace node::core
