/*
 * Gives the Errc values an error category, so that they can travel as std::error_code.
 */
#include "proc/errc.hpp"

#include <string>

namespace node::proc {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.proc"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::program_not_found:
                return "not found";
        }
        return "unknown process failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    // Error categories compare by address, so equal codes need this one shared instance.
    static const Category category;
    return category;
}

}  // namespace node::proc
