#pragma once
// The native wait status of a child and its one shared text form: "exit status: 3" for a normal
// exit, "signal: 9 (SIGKILL)" for death by a signal, with " (core dumped)" appended when the
// child dumped core. Failure messages quote this text.

#include <optional>
#include <string>

namespace node::proc {

class ExitStatus {
public:
    explicit ExitStatus(int wait_status) : raw_(wait_status) {}

    int raw() const { return raw_; }
    // Exited normally with status 0; a non-zero code and an end by signal are both failure.
    bool success() const;
    std::optional<int> code() const;
    std::optional<int> signal() const;
    bool core_dumped() const;
    std::string text() const;

    friend bool operator==(const ExitStatus& a, const ExitStatus& b) { return a.raw_ == b.raw_; }

private:
    int raw_;
};

}  // namespace node::proc
