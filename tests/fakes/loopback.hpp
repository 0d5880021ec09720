#pragma once
// What every fake server does to start: listen on 127.0.0.1 with a port the system picks, and
// serve TLS with a certificate issued by the test CA when the test asks for it.

#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "fakes/test_ca.hpp"

namespace node::fakes {

// Opens, binds (127.0.0.1, port 0) and listens.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

// A server TLS context with the identity's chain and key, or none for plain connections.
void use_server_identity(std::optional<boost::asio::ssl::context>& tls,
                         const std::optional<TlsIdentity>& identity);

}  // namespace node::fakes
