/*
 * Makes a throwaway certificate authority with OpenSSL and issues server certificates from it as
 * PEM files. The constructor creates the authority, writes its certificate and issues the default
 * server pair, so the file accessors work at once. Issue follows the same path for further
 * certificates: new key, certificate fields, extensions, signature, files. The authority's key
 * stays in memory, and its serial counter is shared by all calls to Issue. Failures checked by
 * Require surface as std::runtime_error.
 */
#include "ClientCodec/TestCertificates.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Tavrin::Protocol::Client {

namespace {

// These deleters let unique_ptr own OpenSSL objects, so they are freed when Require throws
// halfway.
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
struct CertificateFree {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Require(key != nullptr, "key");
    return key;
}

// Must run before Sign, because the signature covers the extensions. For a self-signed
// certificate, issuer and certificate are the same object.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // No configuration database is attached, so the value must be complete in itself and cannot
    // refer to a section.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Require(extension != nullptr, "extension");
    // Position -1 appends. OpenSSL adds a copy, so the local extension is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

CertificatePtr NewCertificate(const std::string& common_name, EVP_PKEY* key, long serial,
                              std::int64_t not_before, std::int64_t not_after) {
    CertificatePtr certificate(X509_new());
    Require(certificate != nullptr, "certificate");
    // The version field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Both times are offsets in seconds from now: -3600 is an hour ago, and a negative not_after
    // gives a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(not_before));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(not_after));
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // A length of -1 takes the text up to its terminating null, and a location of -1 appends, so O
    // comes before CN.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tavrin tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    return certificate;
}

void Sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
    // The issuer's name is part of the signed data, so it is set before X509_sign.
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    // X509_sign returns the size of the signature, or 0 on failure.
    Require(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signature");
}

// Writes through a descriptor made with the mode, so that a key is never readable by others, not even
// for a moment.
void WritePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    Require(fd >= 0, "open");
    // From here the stream owns the descriptor, and fclose closes both.
    FILE* file = fdopen(fd, "w");
    Require(file != nullptr, "fdopen");
    const int written = write(file);
    fclose(file);
    // Checked only after fclose, so a failed write does not leave the file open.
    Require(written == 1, "PEM");
}

}  // namespace

struct TestCertificates::Authority {
    KeyPtr key;
    CertificatePtr certificate;
    // Serial 1 is the authority's own; the default server certificate takes 2.
    long next_serial = 2;
};

// The directory must exist already: opening a file creates the file but not its parent, and the
// constructor would throw.
TestCertificates::TestCertificates(std::string directory, const std::string& authority_name)
    : directory_(std::move(directory)), authority_(std::make_unique<Authority>()) {
    authority_->key = NewKey();
    authority_->certificate = NewCertificate(authority_name, authority_->key.get(), 1, -3600, 86400 * 30);
    // Marks the certificate as one that may sign others; a verifier would otherwise refuse the
    // chains built on it.
    AddExtension(authority_->certificate.get(), authority_->certificate.get(), NID_basic_constraints,
                 "critical,CA:TRUE");
    AddExtension(authority_->certificate.get(), authority_->certificate.get(), NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    Sign(authority_->certificate.get(), authority_->certificate.get(), authority_->key.get());
    ca_file_ = directory_ + "/ca.pem";
    X509* ca = authority_->certificate.get();
    WritePem(ca_file_, 0644, [ca](FILE* file) { return PEM_write_X509(file, ca); });
    // Comes last because Issue signs with the authority's key and certificate.
    server_ = Issue("server", Subject{});
}

// Authority is complete only in this file, so its unique_ptr has to be destroyed here.
TestCertificates::~TestCertificates() = default;

// Issuing a name again overwrites its two files; "server" is the name of the pair the constructor
// made.
TestCertificates::Issued TestCertificates::Issue(const std::string& name, const Subject& subject) {
    KeyPtr key = NewKey();
    CertificatePtr certificate = NewCertificate(subject.common_name, key.get(), authority_->next_serial++,
                                                subject.not_before_seconds, subject.not_after_seconds);
    // A self-signed certificate names itself as issuer and is signed with its own key below; the
    // two choices must agree.
    X509* issuer = subject.self_signed ? certificate.get() : authority_->certificate.get();
    std::string names;
    for (const std::string& dns : subject.dns_names) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const std::string& ip : subject.ip_addresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    // With both lists empty the certificate has no alternative names at all, leaving only the
    // common name.
    if (!names.empty()) {
        AddExtension(certificate.get(), issuer, NID_subject_alt_name, names);
    }
    AddExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
    Sign(certificate.get(), issuer, subject.self_signed ? key.get() : authority_->key.get());

    Issued issued{directory_ + "/" + name + ".pem", directory_ + "/" + name + ".key"};
    X509* leaf = certificate.get();
    WritePem(issued.certificate_file, 0644, [leaf](FILE* file) { return PEM_write_X509(file, leaf); });
    EVP_PKEY* private_key = key.get();
    WritePem(issued.key_file, 0600, [private_key](FILE* file) {
        // The null cipher writes the key unencrypted, so it loads without a passphrase.
        return PEM_write_PrivateKey(file, private_key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    return issued;
}

std::string TestCertificates::WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = directory_ + "/" + name;
    WritePem(path, 0600, [&text](FILE* file) {
        // WritePem takes 1 as success, as the PEM writers return it. Empty text passes too, since
        // 0 bytes written equals its size.
        return std::fwrite(text.data(), 1, text.size(), file) == text.size() ? 1 : 0;
    });
    return path;
}

}  // namespace Tavrin::Protocol::Client
