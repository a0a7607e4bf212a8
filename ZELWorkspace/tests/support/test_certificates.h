#pragma once
// A certificate authority and server certificates made at test time, for HTTPS on loopback with TLS
// verification on. The authority is written to a PEM file that a client trusts as its only authority.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::test {

struct TlsCertificateUnref {
    void operator()(GTlsCertificate* certificate) const { g_object_unref(certificate); }
};
using OwnedTlsCertificate = std::unique_ptr<GTlsCertificate, TlsCertificateUnref>;

class TestAuthority {
public:
    // The process's test authority, made on first use; its PEM file lives until the process ends.
    static const TestAuthority& shared();
    // Another authority, trusted by nobody: a server certificate it signs must be refused.
    static const TestAuthority& untrusted();

    // The PEM file holding only this authority's certificate.
    const std::string& authorityFile() const { return authorityFile_; }

    // A server certificate with its private key for the given DNS names, always also valid for 127.0.0.1.
    OwnedTlsCertificate serverCertificate(const std::vector<std::string>& dnsNames) const;

    ~TestAuthority();

private:
    explicit TestAuthority(const std::string& name);
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string folder_;
    std::string authorityFile_;
};

// The names every test server answers for: the workspace's test host and localhost.
inline const std::vector<std::string>& testHostNames() {
    static const std::vector<std::string> names = {"workspace.test", "crm.test", "localhost"};
    return names;
}

}  // namespace zel::test
