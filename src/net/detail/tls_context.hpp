#pragma once
// TLS set-up of the HTTP and WebSocket clients: the trust store and the peer name checks.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "core/error.hpp"

namespace node::net {

// A client context that trusts the built-in roots and the certificates in `extra_ca_pem`, verifies
// the peer and speaks TLS 1.2 or later.
core::Result<std::shared_ptr<boost::asio::ssl::context>> make_client_tls_context(
    std::string_view extra_ca_pem);

// Sets SNI (for host names; RFC 6066 leaves IP addresses out) and the name the certificate must
// carry: RFC 2818 matching of DNS names without partial wildcards, or the IP address itself.
core::Status set_peer_name(SSL* ssl, const std::string& host, bool host_is_ip);

// Why certificate verification failed, or empty when it did not.
std::string verify_failure(const SSL* ssl);

}  // namespace node::net
