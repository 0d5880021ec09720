// Fuzzes the reading of the companion service's answers: the project list, the pairing list and
// the activity feed (read as generic JSON and passed on to the console), a new pairing's answer
// (whose entry goes into the credential file) and any failure answer quoted in an error text.
// The input's first byte picks the failure's status; the rest is the body.
//
// Nothing may crash. What is passed on is JSON that reads again and writes the same; a new
// pairing's entry, whatever characters the service put in it, saves into the credential file and
// reads back equal; a failure text is valid UTF-8 and starts as documented.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "vistrel/client.hpp"
#include "vistrel/credentials.hpp"
#include "vistrel/pairing.hpp"

namespace {

namespace json = node::core::json;
namespace v = node::vistrel;

void check_passed_on(std::string_view body) {
    auto reply = json::parse_value(body);
    if (!reply)
        return;
    const std::string text = json::to_text(*reply);
    auto again = json::parse_value(text);
    if (!again || json::to_text(*again) != text || !node::core::is_valid_utf8(text))
        std::abort();
}

void check_new_pairing(std::string_view body) {
    auto envelope = json::read_text<v::PairingEnvelope>(body);
    if (!envelope)
        return;
    v::LocalPairing entry;
    entry.id = envelope->pairing.id;
    entry.project_id = envelope->pairing.project_id;
    entry.project_title = "Project";
    entry.credential = envelope->credential;
    entry.status = envelope->pairing.status;
    entry.base_url = "http://127.0.0.1:18081";

    v::ExecutorCredentials record;
    record.schema = std::string(v::credentials_schema);
    record.base_url = entry.base_url;
    record.device_id = "fuzz-node";
    record.device_name = "Fuzz";
    record.pairings.push_back(entry);
    auto saved = v::read_credentials_text(v::credentials_file_text(record));
    if (!saved || !(*saved == record))
        std::abort();
    (void)v::view_reply_text(v::LocalPairingView(entry));
}

void check_failure(unsigned status, std::string_view body) {
    const std::string text = v::request_failure_text(status, body);
    if (!node::core::is_valid_utf8(text) || !text.starts_with("Vistrel request failed ("))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Statuses 300-555: redirects, client and server failures, and a few the client never names.
    const unsigned status = 300 + data[0];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_passed_on(body);
    check_new_pairing(body);
    check_failure(status, body);
    return 0;
}
