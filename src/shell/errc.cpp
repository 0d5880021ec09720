#include "shell/detail/errc.hpp"

#include <string>

namespace node::shell {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "node.shell"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::context_thread_not_created:
                return "unable to create thread with 8MiB stack";
        }
        // Reached by a value outside the enum, such as 0.
        return "unknown start-up failure";
    }
};

}  // namespace

const std::error_category& errc_category() {
    // Categories compare by address, so all codes must share this one object.
    static const Category category;
    return category;
}

}  // namespace node::shell
