/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files for a TLS server on loopback. NewCertificate() fills in what both have in common,
 * while MakeTestCertificates() adds issuer, extensions and signature, in that order, since the
 * signature covers all the rest. The CA comes first because the server certificate takes its
 * issuer name and key identifier from it.
 */
#include "tests/servicefixture/testcertificates.h"

#include <cstdio>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

std::string OpenSslError(const char* what)
{
    // Takes the oldest entry from OpenSSL's error queue, usually the root cause.
    char text[256] = {0};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    // The context supplies the certificates that some values are computed from: "hash" uses the
    // subject's public key, and "keyid" copies the issuer's key identifier. Both must therefore be
    // present before the call.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed whether or not it was added; -1
    // appends it.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` with the given common name, valid from an hour ago
// for a week (clock skew between test machines is no concern on loopback).
Cert NewCertificate(EVP_PKEY* key, const char* commonName)
{
    Cert cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    serial[0] &= 0x7f; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The times
    // are offsets in seconds from now: -3600 is an hour ago and 7 * 24 * 3600 = 604800 a week
    // ahead.
    const bool ok = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) &&
                    X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
                    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600) &&
                    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1 &&
                    X509_set_pubkey(cert.get(), key) == 1;
    BN_free(number);
    return ok ? std::move(cert) : nullptr;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // A certificate takes precedence; the key is written only when cert is null, and without
    // encryption, so no passphrase is needed.
    const bool ok = cert ? PEM_write_X509(file, cert) == 1
                         : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closing comes first so that it happens after a failed write too. Its result counts because
    // buffered data may only reach the disk here.
    return std::fclose(file) == 0 && ok;
}

} // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificatePaths& paths, std::string& error)
{
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        error = OpenSslError("key generation");
        return false;
    }

    Cert ca = NewCertificate(caKey.get(), "Veltra Test CA");
    // Subject and issuer are the same name and the CA's own key signs, which makes this a
    // self-signed root.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslError("CA certificate");
        return false;
    }

    Cert server = NewCertificate(serverKey.get(), "localhost");
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        error = OpenSslError("server certificate");
        return false;
    }

    // Filled in separately so that the caller's paths change only when all three files were
    // written. The CA's private key is never saved, so nothing more can be signed with it after
    // the return.
    TestCertificatePaths written;
    written.caCertificate = folder + "/ca.pem";
    written.serverCertificate = folder + "/server.pem";
    written.serverKey = folder + "/server.key";
    if (!WritePem(written.caCertificate, ca.get(), nullptr) ||
        !WritePem(written.serverCertificate, server.get(), nullptr) ||
        !WritePem(written.serverKey, nullptr, serverKey.get())) {
        error = "cannot write the certificates into " + folder;
        return false;
    }
    paths = written;
    return true;
}
