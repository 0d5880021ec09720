#include "vistrel/detail/redacted_reader.hpp"

namespace node::vistrel {

std::string redact_failure(std::string_view message, std::string_view path) {
    for (std::string_view prefix :
         {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
        if (!message.starts_with(prefix))
            continue;
        std::string_view rest = message.substr(prefix.size());
        // The expected part never holds ", expected ", while the quoted value may: the last one
        // ends the value.
        std::size_t expected = rest.rfind(", expected ");
        if (expected == std::string_view::npos)
            break;
        std::string_view found = rest.substr(0, expected);
        // "string \"...\"", "integer `5`", "floating point `1.5`": the kind ends before the quote.
        std::size_t quote = std::min(found.find(" \""), found.find(" `"));
        std::string_view kind = found.substr(0, quote);
        std::string text;
        if (!path.empty())
            text = "member `" + std::string(path) + "`: ";
        text += prefix;
        text += kind;
        text += rest.substr(expected);
        return text;
    }
    return std::string(message);
}

}  // namespace node::vistrel
