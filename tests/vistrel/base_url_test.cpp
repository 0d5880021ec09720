/*
 * Feeds a table of addresses to normalize_base_url and compares the outcome with one expected text
 * per row. A success is turned into the origin it holds and a failure into its error message, so a
 * single string comparison covers both. The refusal texts come from the message constants
 * themselves, so rewording a message needs no change here. Rows that break several rules at once
 * also pin down the order in which the rules are applied.
 */
#include "vistrel/detail/base_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace node::vistrel {
namespace {

// Both pointers are borrowed: addresses are literals, and an expected refusal points into one of
// the strings below, which must outlive the table and stay unmodified.
struct Case {
    const char* address;
    const char* expected;  // the origin, or the refusal
};

// Held as std::string so that c_str() gives the table a null-terminated pointer that stays valid
// while the tests run.
const std::string invalid(invalid_url_message);
const std::string credentials(credentials_in_url_message);
const std::string origin_only(not_an_origin_message);
const std::string https(https_required_message);

// Every address comes back as a lower-case origin without default port and trailing slash, or with
// the refusal of the first rule it breaks.
TEST(NormalizeBaseUrl, OriginsAndRefusals) {
    const Case cases[] = {
        {"  HTTPS://Vistrel.EXAMPLE.com:443/  ", "https://vistrel.example.com"},
        {"https://vistrel.example.com:8443", "https://vistrel.example.com:8443"},
        {"https://vistrel.example.com:08443/", "https://vistrel.example.com:8443"},
        {"https://vistrel.example.com/./", "https://vistrel.example.com"},
        {"https://vistrel.example.com/a/..", "https://vistrel.example.com"},
        {"https://v%49strel.example.com", "https://vistrel.example.com"},
        {"http://localhost:5173", "http://localhost:5173"},
        {"http://LOCALHOST/", "http://localhost"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.1:8080", "http://127.0.0.1:8080"},
        {"http://0x7f000001", "http://127.0.0.1"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
        {"http://localhost:80", "http://localhost"},
        {"https://[2001:db8::1]:443", "https://[2001:db8::1]"},
        {"https://[2001:DB8:0:0:1:0:0:0]", "https://[2001:db8:0:0:1::]"},
        {"https://[::ffff:192.0.2.1]", "https://[::ffff:c000:201]"},
        {"https://vistrel.example.com:", "https://vistrel.example.com"},
        // Control characters at either end are dropped before parsing, as the standard does.
        {"\x01 https://vistrel.example.com/\x1f", "https://vistrel.example.com"},
        {"https://@vistrel.example.com", "https://vistrel.example.com"},
        {"https://:@vistrel.example.com", "https://vistrel.example.com"},
        // The standard takes the authority after any number of slashes, backslashes included.
        {"https:vistrel.example.com", "https://vistrel.example.com"},
        {"https:///vistrel.example.com/", "https://vistrel.example.com"},
        {"https:\\\\vistrel.example.com\\", "https://vistrel.example.com"},
        // Credentials are looked at before the path.
        {"https://user@vistrel.example.com/path", credentials.c_str()},
        {"https://:secret@vistrel.example.com", credentials.c_str()},
        {"https://a@b@vistrel.example.com", credentials.c_str()},
        // Path, query and fragment are never invalid, whatever characters they hold.
        {"https://vistrel.example.com/my projects", origin_only.c_str()},
        {"https://vistrel.example.com/%zz", origin_only.c_str()},
        {"https://vistrel.example.com/caf\xC3\xA9", origin_only.c_str()},
        {"https://vistrel.example.com/{x}|^", origin_only.c_str()},
        {"https://vistrel.example.com?a b", origin_only.c_str()},
        {"https://vistrel.example.com#a b", origin_only.c_str()},
        {"localhost:8080", origin_only.c_str()},
        {"https://vistrel.example.com?", origin_only.c_str()},
        {"https://vistrel.example.com#", origin_only.c_str()},
        {"https://vistrel.example.com/api", origin_only.c_str()},
        {"https://vistrel.example.com//", origin_only.c_str()},
        {"mailto:someone", origin_only.c_str()},
        {"http://127.0.0.2", https.c_str()},
        {"http://vistrel.example.com", https.c_str()},
        {"http://localhost.example.com", https.c_str()},
        {"ftp://vistrel.example.com", https.c_str()},
        {"wss://vistrel.example.com", https.c_str()},
        {"", invalid.c_str()},
        {"   ", invalid.c_str()},
        {"vistrel.example.com", invalid.c_str()},
        {"https://", invalid.c_str()},
        {"https://user@", invalid.c_str()},
        {"https://:8443", invalid.c_str()},
        {"https://[::1", invalid.c_str()},
        {"https://[::1]x", invalid.c_str()},
        {"https://vistrel.example.com:84a3", invalid.c_str()},
        {"127.0.0.1:8080", invalid.c_str()},
        {"https://vistr\xC3\xA9l.example.com", invalid.c_str()},
        {"https://vistrel.exam\tple.com", invalid.c_str()},
        {"https://vistrel.example.com:65536", invalid.c_str()},
        {"https://bad host.example.com", invalid.c_str()},
        {"https://vistrel.example.com\n.evil", invalid.c_str()},
        {"http://256.0.0.1", invalid.c_str()},
        {"http://1.2.3.4.5", invalid.c_str()},
    };
    for (const Case& c : cases) {
        auto r = normalize_base_url(c.address);
        // The value is read only when ok() holds, otherwise the error, so neither is accessed in
        // the wrong state.
        std::string got = r.ok() ? *r : r.error().message();
        // EXPECT_EQ lets the remaining rows run after a mismatch, and the address is printed
        // because all rows fail at this same line. With a std::string on the left, the characters
        // are compared, not the pointers.
        EXPECT_EQ(got, c.expected) << "address: \"" << c.address << "\"";
    }
}

}  // namespace
}  // namespace node::vistrel
