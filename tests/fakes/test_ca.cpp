/*
 * Makes X.509 certificates in memory with OpenSSL: make() builds a self-signed CA, and issue()
 * signs server certificates with that CA's key. Both start from new_cert(), then set the issuer,
 * add extensions and sign. Signing comes last because the signature covers everything set before
 * it.
 */
#include "fakes/test_ca.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace node::fakes {
namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

PkeyPtr new_key() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Takes ownership of `bio`: the text is copied out first, because `data` points into the BIO's own
// memory and dies with it.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return s;
}

std::string cert_to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
    return bio_text(bio);
}

std::string key_to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return bio_text(bio);
}

// `issuer` supplies the authority key identifier, `cert` the subject key identifier; for the CA
// both are the same certificate.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

X509Ptr new_cert(const std::string& cn, EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the DER integer needs no leading zero byte and stays within 16
    // bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour back tolerates clocks that differ slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

bool looks_like_ip(const std::string& name) {
    if (name.find(':') != std::string::npos)
        return true;
    return name.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Copies of a TestCa share one Keys, so they all sign as the same authority.
struct TestCa::Keys {
    PkeyPtr key;
    X509Ptr cert;
};

TestCa TestCa::make(const std::string& common_name) {
    TestCa ca;
    ca.keys_ = std::make_shared<Keys>();
    ca.keys_->key = new_key();
    ca.keys_->cert = new_cert(common_name, ca.keys_->key.get());
    X509* cert = ca.keys_->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue() derives each server certificate's authority key identifier from this one.
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, ca.keys_->key.get(), EVP_sha256()) > 0, "CA signature");
    ca.cert_pem_ = cert_to_pem(cert);
    return ca;
}

TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
    PkeyPtr key = new_key();
    X509Ptr cert = new_cert(names.empty() ? "server" : names.front(), key.get());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string san;
    for (const std::string& n : names) {
        if (!san.empty())
            san += ',';
        san += (looks_like_ip(n) ? "IP:" : "DNS:") + n;
    }
    add_ext(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    // Without names the extension is left out and the subject is just "server".
    if (!san.empty())
        add_ext(cert.get(), keys_->cert.get(), NID_subject_alt_name, san);
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "server signature");
    TlsIdentity id;
    // The server's own certificate must come first, followed by its issuer, as TLS expects of a
    // chain.
    id.cert_chain_pem = cert_to_pem(cert.get()) + cert_pem_;
    id.key_pem = key_to_pem(key.get());
    return id;
}

}  // namespace node::fakes
