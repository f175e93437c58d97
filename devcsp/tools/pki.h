// Test PKI building blocks for certmgr: GOST keys and certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace devcsp::pki {

struct CertRequest {
    std::string subject; // "/C=RU/O=Org/CN=Name", UTF-8
    bool ca = false;
    int days = 365;
    long notBeforeOffsetDays = 0; // shift of the validity start from now
    std::string ocspUrl;          // authority information access, OCSP
    std::string eku;              // "", "ocsp" (OCSPSigning) or "tsa" (timeStamping, critical)
};

// "2012-256" or "2012-512" (paramset A); null with a message on failure.
EVP_PKEY* generateKey(const std::string& alg, std::string& error);
// Issues a certificate for key; self-signed when issuerCert is null.
X509* issue(const CertRequest& req, EVP_PKEY* key, X509* issuerCert, EVP_PKEY* issuerKey, std::string& error);

X509* readCert(const std::string& path);
EVP_PKEY* readKey(const std::string& path);
bool writeCertPem(const std::string& path, X509* x);
bool writeKeyPem(const std::string& path, EVP_PKEY* k); // mode 0600

} // namespace devcsp::pki
