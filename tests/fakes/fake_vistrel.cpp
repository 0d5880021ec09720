/*
 * Builds the scripted answers a test pushes to the fake service, and the artifact data that goes
 * into them. The JSON answers are put together as values, turned into text and passed through one
 * helper that sets the status and content type. The builders are static and touch no server state,
 * so a reply has no effect until it is pushed. A manifest and the executable it describes agree
 * only when both are made from the same bytes.
 */
#include "fakes/fake_vistrel.hpp"

#include "core/digest.hpp"
#include "core/json.hpp"

namespace node::fakes {

namespace json = core::json;

FakeVistrel::FakeVistrel(boost::asio::io_context& ioc, std::optional<TlsIdentity> tls)
    : server_(ioc, std::move(tls)) {}

FakeReply FakeVistrel::json(unsigned status, std::string body) {
    FakeReply r = FakeReply::with_status(status, std::move(body));
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

FakeReply FakeVistrel::html(unsigned status, std::size_t chars) {
    std::string page;
    // Whole copies are added until the page is long enough, then the last is cut: 60 characters
    // take two copies of 53, trimmed from 106. Zero gives an empty page.
    while (page.size() < chars)
        page += "<html><body><p>The service is down.</p></body></html>";
    page.resize(chars);
    return html_page(status, std::move(page));
}

FakeReply FakeVistrel::html_page(unsigned status, std::string page) {
    FakeReply r = FakeReply::with_status(status, std::move(page));
    r.headers.emplace_back("Content-Type", "text/html");
    return r;
}

FakeReply FakeVistrel::pairing(std::string_view id, std::string_view project_id,
                               std::string_view status, std::string_view credential) {
    json::Value body = json::Object{
        {"pairing", json::Object{{"id", id}, {"project_id", project_id}, {"status", status}}},
        {"credential", credential}};
    return json(201, json::to_text(body));
}

FakeReply FakeVistrel::manifest(std::string_view version,
                                const std::vector<FakeArtifact>& artifacts,
                                std::string_view schema) {
    json::Array list;
    // Entries keep the caller's order and values unchecked, so a test can announce a wrong size or
    // digest.
    for (const FakeArtifact& a : artifacts) {
        list.push_back(json::Object{{"platform", a.platform},
                                    {"architecture", a.architecture},
                                    {"byte_count", a.byte_count},
                                    {"sha256", a.sha256},
                                    {"download_url", a.download_url}});
    }
    json::Value body =
        json::Object{{"schema", schema}, {"version", version}, {"artifacts", std::move(list)}};
    return json(200, json::to_text(body));
}

FakeReply FakeVistrel::executable(std::string bytes) {
    FakeReply r = FakeReply::ok(std::move(bytes));
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return r;
}

FakeReply FakeVistrel::endless() {
    FakeReply r = FakeReply::large(std::uint64_t{1} << 50);
    r.no_length = true;
    return r;
}

std::string FakeVistrel::executable_bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 97));
    return bytes;
}

FakeArtifact FakeVistrel::artifact_for(std::string_view platform, std::string_view architecture,
                                       const std::string& bytes, std::string download_url) {
    return FakeArtifact{std::string(platform), std::string(architecture), bytes.size(),
                        core::sha256_hex(bytes), std::move(download_url)};
}

}  // namespace node::fakes
