/*
 * Turns graph error codes into readable text through one std::error_category, with a general
 * message for a value it does not know.
 */
#include "graph/detail/errc.hpp"

#include <string>

namespace node::graph {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.graph"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::escapes_run_directory:
                return "graph artifact escapes the run directory";
        }
        return "unknown graph failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    // Error codes compare their categories by address, so this must stay the only instance.
    static const Category category;
    return category;
}

}  // namespace node::graph
