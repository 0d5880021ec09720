#include "ui/detail/autostart.hpp"

#include "support/files.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using node::testing::read_file;
using node::ui::desktop_escape_value;
using node::ui::desktop_exec_argument;
using node::ui::desktop_exec_line;

// Exec arguments are quoted only when they hold a reserved character; inside quotes the characters
// " ` $ and the backslash take a backslash, and "%" is doubled everywhere since it starts a field
// code.
TEST(DesktopExec, ArgumentsQuotedByDesktopEntryRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"/usr/bin/quor.vane-node", "/usr/bin/quor.vane-node"},
        {"--background", "--background"},
        {"/opt/my apps/node", "\"/opt/my apps/node\""},
        {"/opt/a\"b", "\"/opt/a\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\b\""},
        {"/opt/$HOME/`x`", "\"/opt/\\$HOME/\\`x\\`\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/a;b&c|d<e>f~g*h?i#j(k)", "\"/opt/a;b&c|d<e>f~g*h?i#j(k)\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/100% sure", "\"/opt/100%% sure\""},
        {"/opt/grüße", "/opt/grüße"},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        const auto quoted = desktop_exec_argument(c.arg);
        ASSERT_TRUE(quoted.ok()) << c.arg;
        EXPECT_EQ(*quoted, c.quoted) << c.arg;
    }
}

// Control characters and invalid UTF-8 cannot be carried by an entry and are refused, not mangled.
TEST(DesktopExec, UnwritableArgumentsRefused) {
    for (const char* arg : {"/opt/a\nb", "/opt/a\tb", "/opt/\x7f", "/opt/\xff\xfe", "/opt/\xc3"}) {
        EXPECT_FALSE(desktop_exec_argument(arg).ok()) << arg;
    }
    EXPECT_FALSE(desktop_exec_line({}).ok());
}

// The string-value escape doubles the quoting backslashes, so a desktop's parser (GLib's here)
// reads the original program and arguments back.
TEST(DesktopExec, EntryReadsBackToTheSameCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"/usr/bin/quor.vane-node", "--background"},
        {"/home/u/My Apps/quor.vane-node", "--background"},
        {"/home/u/we\"ird\\path/$x/node", "--background"},
        {" /leading space", "--background"},
    };
    for (const auto& argv : commands) {
        const auto text = node::ui::autostart_entry_text({"quor.vane node", "a comment", argv});
        ASSERT_TRUE(text.ok());
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(file, text->c_str(), text->size(), G_KEY_FILE_NONE, nullptr))
            << *text;
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        gint argc = 0;
        gchar** parsed = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &parsed, nullptr)) << exec;
        EXPECT_EQ(std::vector<std::string>(parsed, parsed + argc), argv) << exec;
        g_strfreev(parsed);
        g_free(exec);
        g_key_file_free(file);
    }
    EXPECT_EQ(desktop_escape_value(" a\\b\nc"), "\\sa\\\\b\\nc");
}

// Enable writes the entry under <config>/autostart, query sees it, disable removes it; disabling
// twice is fine, and an entry switched off by the desktop counts as disabled.
TEST(Autostart, EnableQueryDisable) {
    gchar* raw = g_dir_make_tmp("autostart-test-XXXXXX", nullptr);
    const fs::path dir = raw;
    g_free(raw);
    const node::ui::Autostart autostart("com.quor.vane.node", "quor.vane node", "",
                                        {"--background"}, dir, "/opt/My Apps/quor.vane-node");
    const fs::path entry = dir / "autostart" / "com.quor.vane.node.desktop";
    ASSERT_EQ(*autostart.entry_path(), entry);

    ASSERT_TRUE(autostart.is_enabled().ok());
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_TRUE(*autostart.is_enabled());
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=quor.vane node\n"
              "Exec=\"/opt/My Apps/quor.vane-node\" --background\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()),
              1);

    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(*autostart.is_enabled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(autostart.disable().ok());

    std::ofstream(entry) << "[Desktop Entry]\nExec=x\nHidden=true\n";
    EXPECT_FALSE(*autostart.is_enabled());
    fs::remove_all(dir);
}

// Without a configuration folder (no XDG_CONFIG_HOME, no HOME) launch at login fails clearly.
TEST(Autostart, UnknownConfigurationFolder) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    const node::ui::Autostart autostart("com.quor.vane.node", "n", "", {"--background"});
    EXPECT_FALSE(autostart.is_enabled().ok());
    EXPECT_FALSE(autostart.enable().ok());
    if (xdg)
        setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    if (home)
        setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
