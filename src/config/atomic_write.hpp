#pragma once
// Replacing a private file so that a reader never sees a half-written file and no other user of the
// machine can read it, even for a moment.

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace node::config {

// The temporary sibling used while `target` is written: the target's name with its last extension
// replaced by "tmp-", the process id, "-" and the nanoseconds since the epoch; a name without an
// extension gets ".tmp-..." appended. node-config.json becomes node-config.tmp-4242-<ns>.
std::filesystem::path private_temp_path(const std::filesystem::path& target, std::uint64_t pid,
                                        std::uint64_t nanos);

// Replaces the file at `target` with exactly `bytes`, readable and writable by its owner only:
// the parent folders are created, the bytes go to a temporary sibling created exclusively, made
// mode 0600 through its own descriptor and fully synced, which is then renamed over the target, and
// the folder is synced where it can be so that the rename itself survives a crash (a write whose
// rename succeeded has succeeded, whether or not that sync could be done). A temporary name that is
// already taken is never reused: the next name is tried. A failed write removes its temporary file
// and leaves the old target as it was. Temporary siblings that writers which no longer run left
// behind are removed first (see abandoned_temps.hpp). Fails with the operating system's error text;
// the operation and path are in the cause beneath it.
core::Status atomic_write_private(const std::filesystem::path& target, std::string_view bytes);

// As above with the clock that names the temporary file given, so that tests can make names clash.
core::Status atomic_write_private(const std::filesystem::path& target, std::string_view bytes,
                                  const std::function<std::uint64_t()>& now_nanos);

// How the new file's mode is set: exactly 0600 whatever the process's file-creation mask, or 0600
// reduced by that mask (the mode the exclusive creation gives, with no change afterwards). The
// saved sign-in follows the second rule, so a user whose mask is stricter than 0077 keeps it.
enum class PrivateMode { exactly_0600, masked_0600 };

core::Status atomic_write_private(const std::filesystem::path& target, std::string_view bytes,
                                  PrivateMode mode);

// Nanoseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::uint64_t epoch_nanos();

}  // namespace node::config
