#pragma once
// Strict reading of a console command's argument object. Every argument is read, in the order the
// command lists them, before the command does anything: a missing or ill-typed argument fails the
// call with the shell's own argument error and nothing runs.

#include "core/error.hpp"
#include "core/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::shell {

class Arguments {
public:
    // The argument object from its JSON text; anything but an object is an argument error.
    static core::Result<Arguments> parse(std::string_view command, std::string_view json_text);

    core::Result<std::string> text(std::string_view key) const;
    // Absent or null: none.
    core::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // A non-negative integer that fits 64 bits.
    core::Result<std::uint64_t> unsigned_number(std::string_view key) const;
    core::Result<std::vector<std::string>> text_list(std::string_view key) const;
    // Any JSON value, null included; only absence is an error.
    core::Result<core::json::Value> any(std::string_view key) const;
    // The value whole, for readers of records.
    core::Result<const core::json::Value*> present(std::string_view key) const;

    // The error for an argument that is there but cannot be used.
    core::Error invalid(std::string_view key, std::string_view expected) const;

private:
    Arguments(std::string command, core::json::Value object)
        : command_(std::move(command)), object_(std::move(object)) {}

    std::string command_;
    core::json::Value object_;
};

}  // namespace node::shell
