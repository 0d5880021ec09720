#pragma once
// A throw-away certificate authority made at test time with OpenSSL, and server certificates issued
// by it, so TLS tests need no key or certificate file from anywhere.

#include <memory>
#include <string>
#include <vector>

namespace node::fakes {

// What a TLS server presents: its certificate chain and private key, both PEM.
struct TlsIdentity {
    std::string cert_chain_pem;
    std::string key_pem;
};

class TestCa {
public:
    // A new CA with a fresh P-256 key, valid from an hour ago for a day.
    static TestCa make(const std::string& common_name = "node test CA");

    // The CA certificate (PEM), to hand to a client as its extra trusted CA.
    const std::string& cert_pem() const { return cert_pem_; }

    // A server certificate for `names`: each an IPv4/IPv6 address (an IP entry) or a DNS name.
    TlsIdentity issue(const std::vector<std::string>& names) const;

    struct Keys;

private:
    std::shared_ptr<Keys> keys_;
    std::string cert_pem_;
};

}  // namespace node::fakes
