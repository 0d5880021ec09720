#pragma once
// Masking of pairing credentials in what the executor prints. The executor holds every pairing's
// credential, so any line it prints may carry one; nothing it prints reaches the console or the
// log before each credential in it has been replaced by "[redacted]". The masking recognises a
// credential as written and escaped the ways output formats escape text (JSON, percent-encoding,
// HTML; see core::mask_secrets); one split over two lines or changed in case is not recognised.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/secret_mask.hpp"
#include "vistrel/credentials.hpp"

namespace node::vistrel_supervisor {

inline constexpr std::string_view redacted_mark = core::secret_mark;
// A standard error line reaches the log as at most this many characters.
inline constexpr std::size_t redacted_line_chars = 2000;

// `text` with every spelling of every non-empty credential, pairing after pairing in file order,
// replaced left to right without overlap.
std::string mask_credentials(std::string_view text, const vistrel::ExecutorCredentials& creds);

// A standard error line for the log: masked, then cut to its first 2000 characters, so that a
// credential straddling the cut is masked too.
std::string redact(std::string_view line, const vistrel::ExecutorCredentials& creds);

// Every string in `value` masked, the keys of its objects included (two keys that become the same
// keep the later one's value).
core::json::Value mask_value(const core::json::Value& value,
                             const vistrel::ExecutorCredentials& creds);

// The length in bytes of the longest credential.
std::size_t longest_credential(const vistrel::ExecutorCredentials& creds);

}  // namespace node::vistrel_supervisor
