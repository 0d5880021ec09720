#include "core/private_folder.hpp"

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace node::core {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr uid_t other_user = 4242;

enum class Plant { nothing, own_folder, others_folder, others_link };

// Puts what `plant` says at `path`; the other user's entries need root.
void plant(const fs::path& path, Plant what) {
    if (what == Plant::nothing)
        return;
    if (what == Plant::others_link) {
        fs::create_directory_symlink(path.parent_path(), path);
        ASSERT_EQ(::lchown(path.c_str(), other_user, other_user), 0);
        return;
    }
    fs::create_directory(path);
    if (what == Plant::others_folder) {
        ASSERT_EQ(::chown(path.c_str(), other_user, other_user), 0);
    }
}

// The work folder is the shared name unless another user holds it, then this user's own name;
// when another user holds that one too, it is refused rather than used.
TEST(NodeWorkFolderTest, SharedNameUnlessAnotherUserHoldsIt) {
    const std::string own_name = "quor-vane-node-" + std::to_string(::geteuid());
    struct Case {
        const char* rule;
        Plant shared;
        Plant own;
        std::string expected;
        std::string refusal;  // empty when the folder is usable
    };
    const Case cases[] = {
        {"nothing there yet", Plant::nothing, Plant::nothing, "quor-vane-node", ""},
        {"this user's own", Plant::own_folder, Plant::nothing, "quor-vane-node", ""},
        {"another user's folder", Plant::others_folder, Plant::nothing, own_name, ""},
        {"another user's link", Plant::others_link, Plant::nothing, own_name, ""},
        {"both names another user's", Plant::others_folder, Plant::others_folder, own_name,
         "it belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const bool needs_root = c.shared == Plant::others_folder ||
                                c.shared == Plant::others_link || c.own != Plant::nothing;
        if (needs_root && ::geteuid() != 0)
            continue;  // only root can hand an entry to another user
        TempFolder tmp;
        plant(tmp.path() / "quor-vane-node", c.shared);
        plant(tmp.path() / own_name, c.own);
        const fs::path folder = node_work_folder(tmp.path());
        EXPECT_EQ(folder, tmp.path() / c.expected);
        auto usable = ensure_private_folder(folder);
        if (c.refusal.empty()) {
            EXPECT_TRUE(usable.ok()) << usable.error().message();
        } else {
            ASSERT_FALSE(usable.ok());
            EXPECT_EQ(usable.error().message(),
                      "refusing to use the work folder \"" + folder.string() + "\": " + c.refusal);
        }
    }
}

}  // namespace
}  // namespace node::core
