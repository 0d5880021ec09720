// The console page embedded in the executable: the window must find every file that index.html
// names, serve it with a type the web view accepts under nosniff, and find no reference to another
// origin, which the page's content security policy would block anyway.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "embedded/console_page.hpp"
#include "ui/assets.hpp"
#include "ui/page_rules.hpp"

namespace {

using node::ui::EmbeddedFile;

std::string text_of(const EmbeddedFile& file) {
    return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

const EmbeddedFile& page_file(std::string_view path) {
    const EmbeddedFile* file = node::ui::embedded::console_page().find(path);
    if (file == nullptr)
        throw std::runtime_error("not embedded: " + std::string(path));
    return *file;
}

TEST(ConsolePage, IndexNamesOneClassicScriptAndOneStylesheetThatAreEmbedded) {
    const std::string index = text_of(page_file("index.html"));
    EXPECT_NE(index.find("<title>quor.vane node</title>"), std::string::npos);
    EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
    // A module script would need CORS answers from our scheme; the bundle is a classic script.
    EXPECT_EQ(index.find("type=\"module\""), std::string::npos);

    const std::regex reference(R"re((?:src|href)="([^"]*)")re");
    int scripts = 0;
    int styles = 0;
    for (auto it = std::sregex_iterator(index.begin(), index.end(), reference);
         it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        SCOPED_TRACE(target);
        EXPECT_EQ(target.find("//"), std::string::npos) << "the page loads nothing from elsewhere";
        // The window resolves "./x" against the page's own address, "quorvane-node://app/".
        const std::string path = target.rfind("./", 0) == 0 ? target.substr(1) : "/" + target;
        const auto asset = node::ui::asset_path_for(path, "index.html");
        ASSERT_TRUE(asset.has_value());
        const EmbeddedFile& file = page_file(*asset);
        EXPECT_GT(file.bytes.size(), 100u);
        const std::string_view type = node::ui::content_type_for(file.path);
        if (type.rfind("text/javascript", 0) == 0)
            ++scripts;
        else if (type.rfind("text/css", 0) == 0)
            ++styles;
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(styles, 1);
}

TEST(ConsolePage, CarriesTheBuildTimeEndpoints) {
    const std::string script = text_of(page_file("assets/console.js"));
    EXPECT_NE(script.find(NODE_TEST_RELAY_HOST), std::string::npos);
    EXPECT_NE(script.find(NODE_TEST_VISTREL_HOST), std::string::npos);
    EXPECT_NE(script.find(NODE_TEST_ACCOUNT_ORIGIN), std::string::npos);
}

}  // namespace
