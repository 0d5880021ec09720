#include "ui/detail/autostart.hpp"

#include "core/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

namespace node::ui {

namespace fs = std::filesystem;

namespace {

// Decodes each sequence to its code point, since the byte pattern alone would let through forms
// that UTF-8 forbids. E2 82 AC, for example, starts with 0x2 and grows to 0x82, then 0x20AC, which
// is valid for three bytes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead byte, or a lead byte of 0xF8 and above, ends here.
            return false;
        }
        // Checked before the inner loop, which would otherwise read past the end of a truncated
        // sequence.
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Each length has a smallest code point: C0 80 decodes to 0 in two bytes and is refused.
        // So are surrogates (ED A0 80 gives 0xD800) and values above 0x10FFFF.
        const bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// strchr also matches the terminating null of its list, hence the separate test for '\0'.
bool is_reserved(char c) {
    // The characters the Desktop Entry rules reserve in an Exec argument.
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr && c != '\0';
}

core::Result<std::string> read_file(const fs::path& path) {
    auto text = core::read_whole_file(path);
    if (!text)
        return core::Error("cannot read " + path.string());
    return text;
}

}  // namespace

core::Result<std::string> desktop_exec_argument(std::string_view arg) {
    for (const char c : arg) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return core::Error(
                "an autostart entry cannot hold a control character in its command line");
        }
    }
    if (!valid_utf8(arg))
        return core::Error("an autostart entry cannot hold a command line that is not UTF-8");

    // An empty argument is written as a pair of quotes; bare, it would vanish from the line.
    bool needs_quotes = arg.empty();
    for (const char c : arg)
        needs_quotes = needs_quotes || is_reserved(c);

    std::string out;
    if (needs_quotes)
        out += '"';
    for (const char c : arg) {
        // Doubled with or without quotes, and no reason for quotes by itself: 50% becomes 50%%.
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
    }
    if (needs_quotes)
        out += '"';
    return out;
}

core::Result<std::string> desktop_exec_line(const std::vector<std::string>& argv) {
    // Only the program must be non-empty; later arguments may be empty and come out as quotes.
    if (argv.empty() || argv.front().empty())
        return core::Error("an autostart entry needs a program");
    std::string line;
    for (const std::string& arg : argv) {
        NODE_TRY(std::string quoted, desktop_exec_argument(arg));
        if (!line.empty())
            line += ' ';
        line += quoted;
    }
    return line;
}

std::string desktop_escape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // Only a leading space needs the escape, because readers skip blanks after the "="
            // sign; inner spaces stay as they are.
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

core::Result<std::string> autostart_entry_text(const AutostartEntry& entry) {
    NODE_TRY(std::string exec, desktop_exec_line(entry.argv));
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    // Escaping keeps a line break in the name from starting a new line, and so a new key, in the
    // entry.
    text += "Name=" + desktop_escape_value(entry.name) + "\n";
    if (!entry.comment.empty())
        text += "Comment=" + desktop_escape_value(entry.comment) + "\n";
    // The second layer over the quoted line: the argument $x is "\$x" after quoting and "\\$x" in
    // the file. A reader undoes the layers in reverse.
    text += "Exec=" + desktop_escape_value(exec) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

Autostart::Autostart(std::string app_id, std::string name, std::string comment,
                     std::vector<std::string> args, fs::path config_dir, fs::path executable)
    : app_id_(std::move(app_id)),
      name_(std::move(name)),
      comment_(std::move(comment)),
      args_(std::move(args)),
      config_dir_(std::move(config_dir)),
      executable_(std::move(executable)) {}

core::Result<fs::path> Autostart::entry_path() const {
    fs::path config = config_dir_;
    if (config.empty()) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        // Only an absolute path counts, so an unset, empty or relative value falls through to
        // HOME.
        if (xdg != nullptr && xdg[0] == '/') {
            config = xdg;
        } else if (home != nullptr && home[0] == '/') {
            config = fs::path(home) / ".config";
        } else {
            return core::Error("the user's configuration folder is unknown");
        }
    }
    return config / "autostart" / (app_id_ + ".desktop");
}

core::Result<bool> Autostart::is_enabled() const {
    NODE_TRY(fs::path path, entry_path());
    std::error_code ec;
    // A failed status query also gives false here, so it reads as not enabled rather than as an
    // error.
    if (!fs::is_regular_file(path, ec))
        return false;
    NODE_TRY(std::string text, read_file(path));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Compares whole lines exactly, in any section of the file; a variant such as "Hidden =
        // true" does not switch the entry off.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

core::Status Autostart::enable() const {
    NODE_TRY(fs::path path, entry_path());
    fs::path program = executable_;
    if (program.empty()) {
        std::error_code ec;
        // The link resolves to the running program's path, so the entry does not depend on how
        // argv[0] was spelled.
        program = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return core::Error("cannot find this program's executable: " + ec.message());
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args_.begin(), args_.end());
    NODE_TRY(std::string text, autostart_entry_text({name_, comment_, argv}));

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return core::Error("cannot create " + path.parent_path().string() + ": " + ec.message());

    // A temporary sibling renamed over the entry, so a session that starts meanwhile never reads
    // half an entry.
    fs::path tmp = path;
    // The process id keeps two processes from writing the same temporary file. Being in the same
    // folder, it is on the same file system, which rename requires.
    tmp += ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return core::Error("cannot write " + tmp.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from `done`; an interrupted call
    // is simply retried.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close and unlink may overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return core::Error("cannot write " + tmp.string() + ": " + why);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the new name does not come to stand for contents that
    // never reached the disk.
    const bool synced = ::fsync(fd) == 0;
    // Kept because the close below may change errno; the message then reports the sync error if
    // syncing failed, else the close error.
    const int sync_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        const std::string why = std::strerror(synced ? errno : sync_errno);
        ::unlink(tmp.c_str());
        return core::Error("cannot write " + tmp.string() + ": " + why);
    }
    // Until this succeeds an older entry stays untouched; on failure only the temporary file is
    // removed.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return core::Error("cannot write " + path.string() + ": " + why);
    }
    return {};
}

core::Status Autostart::disable() const {
    NODE_TRY(fs::path path, entry_path());
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        return core::Error("cannot remove " + path.string() + ": " + ec.message());
    return {};
}

}  // namespace node::ui
