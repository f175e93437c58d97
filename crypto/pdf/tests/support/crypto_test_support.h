#pragma once

// What the signature module's tests share: a throwaway certificate store
// with the test PKI, Base64 and running outside tools.

#include "quor_test_support.h"

#include <boost/filesystem/path.hpp>
#include <string>

namespace cryptotest {

// The provider's tool at its fixed path.
constexpr const char* kCertmgr = "/opt/cprocsp/bin/amd64/certmgr";

// The test PKI (root, ca, user256, user512, self, ocsp, tsa as .pem + .key)
// installed into a store of this process (DEVCSP_STORE_DIR); HOME points to
// a throwaway folder as well. Made on first use.
const boost::filesystem::path& pkiDir();
const boost::filesystem::path& homeDir();

std::string b64(const std::string& bytes);
std::string unb64(const std::string& text);

// A shell command; returns its exit status, its output (both streams) in `out`.
int run(const std::string& command, std::string* out = nullptr);

// One file of the hostile PDF table (make_hostile_pdf.py KIND), made around
// signatures of the test PKI; returns the generator's exit status.
int makeHostilePdf(const std::string& kind, const boost::filesystem::path& pdf, std::string* out = nullptr);

// openssl cms -verify of a DER signature against the test root; `content`
// given for a detached one. The signed content goes to `extracted`.
int opensslVerify(const boost::filesystem::path& signature, const boost::filesystem::path& content,
    const boost::filesystem::path& extracted, std::string* out);
// openssl cms -sign (CAdES, GOST) of `data` by the test user `key`.
int opensslSign(const boost::filesystem::path& data, const boost::filesystem::path& signature, bool attached,
    const std::string& key = "user256", bool cades = true);

} // namespace cryptotest
