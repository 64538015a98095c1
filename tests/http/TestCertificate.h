/*
 * The constructor generates a P-256 key, fills in a certificate and signs it with that same key.
 * The object owns both pointers and frees them in its destructor, so copying is disabled to keep
 * them from being freed twice. WritePem puts out the certificate without the key, which is what a
 * client needs to trust it.
 */
#pragma once

// A self-signed certificate for 127.0.0.1 and localhost, made at run time, for https
// tests against a local server.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

struct TestCertificate {
    TestCertificate() {
        Key = EVP_EC_gen("P-256");
        Cert = X509_new();
        if (Key == nullptr || Cert == nullptr) {
            throw std::runtime_error("openssl: no key or certificate");
        }
        // The field counts from zero, so 2 stands for X.509 version 3, the one that allows
        // extensions.
        X509_set_version(Cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
        // Valid from an hour ago until a day from now. The hour back leaves room for clocks that
        // differ a little.
        X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(Cert), 24 * 3600);
        X509_set_pubkey(Cert, Key);
        X509_NAME* name = X509_get_subject_name(Cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(Cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, Cert, Cert, nullptr, nullptr, 0);
        // A client compares the host it connects to with these names. An address needs an IP
        // entry, since a DNS entry does not match it.
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        X509_add_ext(Cert, ext, -1);
        X509_EXTENSION_free(ext);
        // Signing comes last because the signature covers the fields and the extension set above.
        if (X509_sign(Cert, Key, EVP_sha256()) == 0) {
            throw std::runtime_error("openssl: signing failed");
        }
    }
    ~TestCertificate() {
        X509_free(Cert);
        EVP_PKEY_free(Key);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    void WritePem(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr || PEM_write_X509(f, Cert) == 0) {
            throw std::runtime_error("cannot write " + path);
        }
        std::fclose(f);
    }

    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
};
