// wire_probe: shows how the node reads relay frames, one per input line.
//
// Each input line is a JSON string literal whose value is one frame text (so a frame may hold any
// bytes the literal can express, line feeds included). For each line one output line is printed:
//   ok {...}      the frame read as a message, rendered as compact JSON: "type" first, then every
//                 member of the variant in declaration order with defaults filled in and members
//                 that are none as null; nested records likewise (all members, none as null);
//                 generic values as held (keys in ascending order, last repeated key kept); the
//                 chat record's members after "chat_id" and "client_id", as on the wire.
//   err <text>    the failure text, exactly as the dispatcher logs it.
// An unknown kind reads as the catch-all variant, which keeps no kind word: it prints
// ok {"type":null}. A null can never be a kind word, so this is not confused with a known kind or
// with a kind named "other".
//
// Blank lines are skipped. A line that is not a JSON string literal prints "bad line N: <reason>"
// and the tool exits with status 2 at the end; otherwise it exits 0. A failure text holds a line
// feed only when an unknown job kind word does; its output then takes one more line for each.

#include <iostream>
#include <string>

#include "core/json_reader.hpp"
#include "protocol/probe_render.hpp"

int main() {
    namespace json = node::core::json;
    std::string line;
    int status = 0;
    std::size_t number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto literal = json::parse_value(line);
        if (!literal || !literal->is_string()) {
            std::cout << "bad line " << number << ": "
                      << (literal ? std::string("not a JSON string literal")
                                  : literal.error().message())
                      << '\n';
            status = 2;
            continue;
        }
        std::cout << node::protocol::probe::probe_line(literal->as_string()) << '\n';
    }
    return status;
}
