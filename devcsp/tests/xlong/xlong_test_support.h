// Shared pieces of the X-Long tests: the fixture's PKI, CAdES-BES signatures made with
// libcrypto, DER round trips and the openssl command-line tool.
#pragma once

#include "xlong.h"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xlongtest {

using Bytes = std::vector<unsigned char>;

struct CmsDeleter {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;
struct CertsDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertsPtr = std::unique_ptr<STACK_OF(X509), CertsDeleter>;

// The fixture's folder and addresses (pki.env); empty strings when the fixture is not running.
std::string pkiDir();
std::string pkiValue(const std::string& key);

// Certificates of a PEM file in the fixture's folder ("ee-chain.pem").
CertsPtr loadCerts(const std::string& file);

// A CAdES-BES signature over data by the fixture's key "name" (ee, ee512, ee-sub, ...),
// carrying the chain of name-chain.pem without the root.
CmsPtr signBes(const std::string& name, const Bytes& data, bool detached);
CMS_SignerInfo* firstSigner(CMS_ContentInfo* cms);
Bytes toDer(CMS_ContentInfo* cms);
CmsPtr fromDer(const Bytes& der);

// Digest named as in openssl ("md_gost12_256").
const EVP_MD* digest(const char* name);

// A scratch folder for the running test (removed at exit of the process).
std::string scratchPath(const std::string& name);
void writeFile(const std::string& path, const Bytes& data);

// Runs a shell command with the fixture's openssl configuration (GOST engine); returns the exit
// status, output (stdout and stderr) in *out.
int run(const std::string& command, std::string* out = nullptr);

// The DER value of a signer's unsigned attribute, and its replacement.
Bytes attributeValue(CMS_SignerInfo* si, int nid);
void replaceAttribute(CMS_SignerInfo* si, int nid, const Bytes& value);
void removeAttribute(CMS_SignerInfo* si, int nid);

// The CAdES-C time stamp's data, computed here from the encoded attributes.
Bytes escData(CMS_SignerInfo* si);

} // namespace xlongtest
