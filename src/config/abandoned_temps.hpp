#pragma once
// The temporary siblings that private writes leave behind when their process dies between creating
// the sibling and renaming it over the target (a crash, a kill). Each holds a whole copy of what
// was being saved, secrets included, so they are removed at the next load or save of the same
// file, once their writer is known to be gone. The writer's process id is in the sibling's name;
// a sibling whose process still runs is left alone, as it may be a save in progress. A process id
// reused by an unrelated process keeps its sibling until that process has ended too.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace node::config {

// The process id in `name` when it is a temporary sibling of `target` as `private_temp_path`
// forms it; none for every other name.
std::optional<pid_t> temp_writer(const std::filesystem::path& target, std::string_view name);

// Removes the temporary siblings of `target` whose writer no longer runs. Nothing is reported: a
// sibling that cannot be removed now is tried again at the next load or save.
void remove_abandoned_temps(const std::filesystem::path& target);

}  // namespace node::config
