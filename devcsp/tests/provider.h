// Test support: the provider library opened from the build tree, its
// functions resolved by name, and a throwaway store with a test PKI.
#pragma once

#include "cades_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devcsp::test {

using Bytes = std::vector<uint8_t>;

// The 73 functions of the interface list, and CertFreeCertificateChain, which
// the library exports beside them.
struct Api {
#define CADES_FN(name) decltype(&::name) name = nullptr;
#include "cades_functions.inc"
    CADES_FN(CertFreeCertificateChain)
#undef CADES_FN
    void* handle = nullptr;
};

// The library under test (opened once, from DEVCSP_LIB_PATH).
const Api& api();
// Opens a library by path and resolves every function; false with a message when one is missing.
bool loadApi(const std::string& path, Api& out, std::string& error);

// Folder of the test PKI (root.pem, ca.pem, user256.pem, ... with their .key files).
const std::string& pkiDir();
std::string storeDir();

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& data);
std::string tempDir(); // a fresh folder below the test's temporary root
// Runs a shell command; returns its exit status and fills output (stdout and stderr).
int run(const std::string& cmd, std::string* output = nullptr);

// A certificate of the personal store whose subject contains the text (freed by the caller).
PCCERT_CONTEXT findMyCert(const std::string& subjectPart);

struct SignResult {
    bool ok = false;
    DWORD error = 0;
    Bytes message;
};
SignResult sign(PCCERT_CONTEXT cert, const char* hashOid, bool detached, const Bytes& data, DWORD cadesType = CADES_BES,
    const wchar_t* tspUrl = nullptr, bool includeChain = true);

struct Verdict {
    bool ok = false; // the call returned TRUE
    DWORD error = 0;
    DWORD status = 0xFFFFFFFF;
    std::string subject;
    bool hasSigningTime = false;
    Bytes content;
};
// The same signature through a message opened to encode, its content given in
// updates of the part sizes (the rest, if any, in one last update; the last
// update is the final one).
SignResult signStreamed(PCCERT_CONTEXT cert, const char* hashOid, bool detached, const Bytes& data,
    const std::vector<size_t>& parts, DWORD cadesType = CADES_BES, const wchar_t* tspUrl = nullptr);

Verdict verifyAttached(const Bytes& message, DWORD index, DWORD cadesType = CADES_BES);
Verdict verifyDetached(const Bytes& signature, const Bytes& data, DWORD index, DWORD cadesType = CADES_BES);
// The same verification through a message opened to decode: the signature,
// then the data in updates of the part sizes (the rest, if any, in one more
// update), an empty final update, then CadesMsgVerifySignature.
Verdict verifyDetachedStreamed(const Bytes& signature, const Bytes& data, const std::vector<size_t>& parts, DWORD index,
    DWORD cadesType = CADES_BES);

std::string subjectOf(PCCERT_CONTEXT c);
std::string lastErrorText(); // FormatMessageW of GetLastError, UTF-8

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kHash256 = szOID_CP_GOST_R3411_12_256;
constexpr const char* kHash512 = szOID_CP_GOST_R3411_12_512;

} // namespace devcsp::test
