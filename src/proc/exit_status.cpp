#include "proc/exit_status.hpp"

#include <string.h>
#include <sys/wait.h>

namespace node::proc {

bool ExitStatus::success() const {
    return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0;
}

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw_))
        return WEXITSTATUS(raw_);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw_))
        return WTERMSIG(raw_);
    return std::nullopt;
}

bool ExitStatus::core_dumped() const {
    return WIFSIGNALED(raw_) && WCOREDUMP(raw_);
}

std::string ExitStatus::text() const {
    if (WIFEXITED(raw_))
        return "exit status: " + std::to_string(WEXITSTATUS(raw_));
    if (WIFSIGNALED(raw_)) {
        int sig = WTERMSIG(raw_);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = sigabbrev_np(sig)) {
            text += " (SIG";
            text += abbrev;
            text += ")";
        }
        if (WCOREDUMP(raw_))
            text += " (core dumped)";
        return text;
    }
    if (WIFSTOPPED(raw_))
        return "stopped (not terminated): " + std::to_string(WSTOPSIG(raw_));
    return "unrecognized wait status: " + std::to_string(raw_);
}

}  // namespace node::proc
