/*
 * Sets up the caller's acceptor and TLS context in place; Asio's throwing overloads report a
 * failure as an exception.
 */
#include "fakes/loopback.hpp"

namespace node::fakes {

namespace asio = boost::asio;

void listen_on_loopback(asio::ip::tcp::acceptor& acceptor) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
}

void use_server_identity(std::optional<asio::ssl::context>& tls,
                         const std::optional<TlsIdentity>& identity) {
    // Without an identity `tls` stays as it was, so a caller wanting plain connections passes it
    // empty.
    if (!identity)
        return;
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(identity->cert_chain_pem));
    tls->use_private_key(asio::buffer(identity->key_pem), asio::ssl::context::pem);
}

}  // namespace node::fakes
