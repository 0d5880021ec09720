#pragma once
// HTTP status codes as the node shows them: the code, a space and its standard reason phrase.

#include <string>
#include <string_view>

namespace node::net {

// The standard reason phrase of `status` ("Not Found" for 404), or "<unknown status code>" when the
// code has none.
std::string_view reason_phrase(unsigned status);

// `status` as the node writes it in failure texts: "404 Not Found", "299 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace node::net
