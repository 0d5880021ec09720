#pragma once
// Stand-in engine scenarios built from calls and their answers, so tests need no hand-escaped
// JSON inside JSON. Every scenario ends with a rule that answers any other call with status 2,
// the way an engine refuses a subcommand it does not know.

#include "core/json_writer.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace node::testing {

class Scenario {
public:
    // `when` the leading arguments; the call prints `out` and `err` and exits with `exit`.
    Scenario& on(const std::vector<std::string>& when, std::string_view out, int exit = 0,
                 std::string_view err = {}) {
        std::string steps;
        core::json::Writer w(steps);
        w.begin_array();
        if (!out.empty())
            step(w, "stdout", out);
        if (!err.empty())
            step(w, "stderr", err);
        w.begin_object();
        w.key("exit");
        w.integer(exit);
        w.end_object();
        w.end_array();
        return rule(when, steps);
    }
    // A rule with steps written by hand (a JSON array).
    Scenario& rule(const std::vector<std::string>& when, std::string_view steps_json) {
        std::string r;
        core::json::Writer w(r);
        w.begin_array();
        for (const auto& word : when)
            w.string(word);
        w.end_array();
        rules_.push_back(R"({"when": )" + r + R"(, "do": )" + std::string(steps_json) + "}");
        return *this;
    }
    std::string text() const {
        std::string out = "[";
        for (const auto& r : rules_)
            out += r + ",\n";
        return out + R"({"when": [], "do": [{"exit": 2}]}])";
    }

private:
    static void step(core::json::Writer& w, std::string_view word, std::string_view text) {
        w.begin_object();
        w.key(word);
        w.string(text);
        w.end_object();
    }
    std::vector<std::string> rules_;
};

}  // namespace node::testing
