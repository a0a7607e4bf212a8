/*
 * Builds throwaway TLS certificates with OpenSSL and hands them to GIO. A TestAuthority makes a
 * P-256 key and a self-signed certificate, then writes that certificate to a PEM file in its own
 * temporary folder. serverCertificate uses the same helpers to make a new key and a certificate
 * signed by the authority's key, and passes both through PEM text into a GTlsCertificate. Each
 * certificate gets its public key first, then its extensions, and its signature last. The failures
 * tested for are thrown as runtime_error, so a broken setup ends the test with a message.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <glib/gstdio.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace zel::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The context names the issuer and the subject because some values are computed from them: "hash"
// reads the public key of cert, and "keyid:always" reads the key identifier of issuer. Both must
// therefore be in place before the call.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
    // Shared by every authority and server certificate in the process, so no two get the same
    // serial number, even when made on different threads.
    static std::atomic<long> serial{1};
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago, so a small clock difference does not make a new certificate "not yet
    // valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate names itself as issuer, which makes it a root.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string pem(auto write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The memory belongs to the BIO, so the text is copied out before the BIO is freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestAuthority::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestAuthority::TestAuthority(const std::string& name) : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->cert = newCertificate(keys_->key.get(), name, nullptr);
    X509* cert = keys_->cert.get();
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    // The signature covers the extensions, so nothing may be added to the certificate after this.
    // X509_sign returns the signature's length, or 0 on failure.
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign authority");

    char* folder = g_dir_make_tmp("zel-test-ca-XXXXXX", nullptr);
    check(folder != nullptr, "folder");
    folder_ = folder;
    g_free(folder);
    authorityFile_ = folder_ + "/authority.pem";
    const std::string text = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    check(g_file_set_contents(authorityFile_.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr),
          "write authority");
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(folder_, ignored);
}

const TestAuthority& TestAuthority::shared() {
    static const TestAuthority authority("ZEL Test Authority");
    return authority;
}

const TestAuthority& TestAuthority::untrusted() {
    static const TestAuthority authority("ZEL Untrusted Authority");
    return authority;
}

OwnedTlsCertificate TestAuthority::serverCertificate(const std::vector<std::string>& dnsNames) const {
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), dnsNames.empty() ? "127.0.0.1" : dnsNames.front(), keys_->cert.get());
    std::string names;
    for (const std::string& dns : dnsNames) names += "DNS:" + dns + ",";
    names += "IP:127.0.0.1";
    addExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
    addExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server");

    // Certificate and unencrypted private key go into one text, because GIO reads both from it and
    // a server needs the key.
    const std::string text = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }) + pem([&](BIO* bio) {
                                 return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                             });
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(text.c_str(), static_cast<gssize>(text.size()), &error);
    if (!certificate) {
        std::string message = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("test certificate: " + message);
    }
    return OwnedTlsCertificate(certificate);
}

}  // namespace zel::test
