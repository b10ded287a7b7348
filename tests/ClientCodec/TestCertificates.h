#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin::Protocol::Client {

/// A certificate authority of the tests' own and the certificates it issues, written as PEM files into
/// a directory that the caller owns. Key files are readable by their owner only.
class TestCertificates {
public:
    /// What one issued certificate says about itself.
    struct Subject {
        std::string common_name = "localhost";
        std::vector<std::string> dns_names{"localhost"};
        std::vector<std::string> ip_addresses{"127.0.0.1"};
        /// Validity relative to now.
        std::int64_t not_before_seconds = -3600;
        std::int64_t not_after_seconds = 86400;
        /// Signed by its own key instead of the authority's.
        bool self_signed = false;
    };
    struct Issued {
        std::string certificate_file;
        std::string key_file;
    };

    /// Makes the authority, under its own name, and a server certificate for localhost and 127.0.0.1 in
    /// the directory.
    explicit TestCertificates(std::string directory, const std::string& authority_name = "Tavrin test CA");
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    /// The authority's certificate: the file a client trusts.
    const std::string& CaFile() const { return ca_file_; }
    const std::string& CertificateFile() const { return server_.certificate_file; }
    const std::string& KeyFile() const { return server_.key_file; }
    /// A further certificate and key under the name (files name.pem and name.key).
    Issued Issue(const std::string& name, const Subject& subject);
    /// A file of the directory with the text.
    std::string WriteFile(const std::string& name, const std::string& text) const;

private:
    struct Authority;

    std::string directory_;
    std::unique_ptr<Authority> authority_;
    std::string ca_file_;
    Issued server_;
};

}  // namespace Tavrin::Protocol::Client
