#include "net/errc.hpp"

#include <string>

namespace node::net {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.net"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::timed_out:
                return "HTTP request timed out";
        }
        return "unknown HTTP failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    static const Category category;
    return category;
}

}  // namespace node::net
