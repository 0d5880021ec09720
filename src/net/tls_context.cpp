#include "net/detail/tls_context.hpp"

#include <mutex>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/detail/tls_roots.hpp"

namespace node::net {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate in a PEM text, in order; none when the text holds none or is malformed.
std::vector<X509Ptr> read_pem_certificates(std::string_view pem) {
    std::vector<X509Ptr> out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr)
        return out;
    for (;;) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (cert == nullptr)
            break;
        out.emplace_back(cert);
    }
    // The loop ends on the "no start line" error at the end of the text; keep it out of the
    // thread's error queue so later OpenSSL calls do not report it.
    ERR_clear_error();
    BIO_free(bio);
    return out;
}

// The built-in roots are parsed once per process; each context takes references to them.
const std::vector<X509Ptr>& builtin_roots() {
    static const std::vector<X509Ptr> roots = read_pem_certificates(builtin_root_pem());
    return roots;
}

core::Result<std::shared_ptr<boost::asio::ssl::context>> build_client_tls_context(
    std::string_view extra_ca_pem) {
    namespace ssl = boost::asio::ssl;
    std::shared_ptr<ssl::context> ctx;
    try {
        ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    } catch (const std::exception& e) {
        return core::Error(std::string("cannot create the TLS context: ") + e.what());
    }
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    const auto& roots = builtin_roots();
    if (roots.empty())
        return core::Error("the built-in root certificates could not be read");
    for (const X509Ptr& root : roots) {
        X509_STORE_add_cert(store, root.get());
    }
    if (!extra_ca_pem.empty()) {
        auto extra = read_pem_certificates(extra_ca_pem);
        if (extra.empty())
            return core::Error("the extra CA holds no PEM certificate");
        for (const X509Ptr& cert : extra) {
            if (X509_STORE_add_cert(store, cert.get()) != 1) {
                ERR_clear_error();
            }
        }
    }
    return ctx;
}

}  // namespace

core::Result<std::shared_ptr<boost::asio::ssl::context>> make_client_tls_context(
    std::string_view extra_ca_pem) {
    if (!extra_ca_pem.empty())
        return build_client_tls_context(extra_ca_pem);
    // Filling a store with the built-in roots costs more than a short request, and the companion
    // service is asked every few seconds, so the clients that trust only those roots share one
    // context. Nothing changes a context once built, and a client context keeps no sessions.
    static const auto shared = build_client_tls_context({});
    return shared;
}

core::Status set_peer_name(SSL* ssl, const std::string& host, bool host_is_ip) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (host_is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            ERR_clear_error();
            return core::Error("cannot verify the TLS peer address " + host);
        }
        return {};
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        ERR_clear_error();
        return core::Error("cannot set the TLS peer name " + host);
    }
    return {};
}

std::string verify_failure(const SSL* ssl) {
    long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK)
        return {};
    return X509_verify_cert_error_string(result);
}

}  // namespace node::net
