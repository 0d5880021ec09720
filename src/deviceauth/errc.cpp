#include "deviceauth/errc.hpp"

#include <utility>

namespace node::deviceauth {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.deviceauth"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::auth_required:
                return "sign-in required";
        }
        return "unknown sign-in failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    static const Category category;
    return category;
}

core::Error auth_required_error(std::string message) {
    return core::Error(std::move(message), core::Error(Errc::auth_required));
}

}  // namespace node::deviceauth
