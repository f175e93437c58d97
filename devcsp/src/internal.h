// Internal objects behind the handles of the development CAdES provider.
#pragma once

#include "bytes.h"
#include "cades_api.h"
#include "ossl_ptr.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devcsp {

// ---- errors (errors.cpp)
// Sets the thread's last error and returns FALSE, for one-line failure paths.
BOOL fail(DWORD code);
void setError(DWORD code);
// Sets the error together with a detail text that FormatMessageW appends to
// the code's text on this thread while the code stays the last error.
void setErrorDetail(DWORD code, const std::string& detail);
// Text of an error code raised by this library, in Russian or English by the
// language id (neutral: the process locale); empty when it has none.
std::wstring errorText(DWORD code, DWORD languageId);

// ---- handle registry (handles.cpp): every handle given out is registered
// with its kind, so that a stale or foreign pointer is refused instead of used.
enum class Kind { Cert, Store, Msg, EncodeMsg, Key, Chain, VerifyInfo, Blob, BlobArray };
void registerHandle(const void* p, Kind k);
void unregisterHandle(const void* p);
bool isHandle(const void* p, Kind k);

// ---- GOST engine and algorithms (engine.cpp)
bool ensureEngine();
// Digest for a hash OID text (GOST R 34.11-2012 256/512, GOST R 34.11-94); null if unknown.
const EVP_MD* digestForOid(const char* oid);
// True when a key of this type can sign with that digest.
bool keyMatchesDigest(const EVP_PKEY* key, const EVP_MD* md);
// Digest usually paired with the key type of a certificate; null if none.
const EVP_MD* defaultDigestForKey(const EVP_PKEY* key);

// ---- certificates (cert_context.cpp)
struct CertEntry {
    Bytes der;
    X509Ptr x509;
    std::string sha1; // lower-case hex of the DER's SHA-1
};
using CertEntryPtr = std::shared_ptr<CertEntry>;
CertEntryPtr makeEntry(const uint8_t* der, size_t len); // null when not a certificate
CertEntryPtr makeEntry(X509* x);                        // takes a reference of its own

struct Store;
struct CertCtx {
    CERT_CONTEXT pub{}; // first member: the handle is &pub
    std::atomic<int> refs{1};
    CertEntryPtr entry;
    Store* store = nullptr; // holds one store reference
    CERT_INFO info{};
    Bytes serialLE, issuer, subject, keyBits, keyParams, sigParams;
    std::string keyOid, sigOid;
};
// The serial number as CERT_INFO holds it: the DER integer's content octets
// (sign byte included), least significant first.
Bytes serialLittleEndian(const X509* x);
// A new context (one reference) for an entry, tied to a store (may be null).
PCCERT_CONTEXT newContext(const CertEntryPtr& e, Store* store);
CertCtx* certFromHandle(PCCERT_CONTEXT h); // null when not a live context
void releaseContext(CertCtx* c);

// ---- stores (store.cpp)
struct Store {
    std::atomic<int> refs{1};
    std::mutex mu;
    std::vector<CertEntryPtr> entries;
    std::string dir; // folder of a persistent system store; empty otherwise
    bool readOnly = false;
};
void storeAddRef(Store* s);
void storeRelease(Store* s);
Store* storeFromHandle(HCERTSTORE h);
std::string storeRoot(); // DEVCSP_STORE_DIR, else $HOME/.devcsp
Store* openSystemStore(const std::string& name);
// Certificates of the named system store (no handle involved).
std::vector<CertEntryPtr> systemStoreEntries(const std::string& name);
std::string keyPathFor(const std::string& sha1);

// ---- keys (keys.cpp)
struct KeyHandle {
    EvpPkeyPtr pkey;
    CertEntryPtr cert;
};
KeyHandle* keyFromHandle(HCRYPTPROV h);
// Loads the private key belonging to a certificate; null with the error set.
EvpPkeyPtr loadKeyFor(const CertEntry& e);

// ---- chains (chain.cpp)
struct ChainResult {
    std::vector<CertEntryPtr> chain; // end entity first
    DWORD trustErrors = 0;           // CERT_TRUST_* bits
};
// Builds and checks the chain of a certificate against the "Root" store,
// with "CA", "My" and the extra certificates as intermediates.
ChainResult buildChain(X509* cert, const std::vector<X509*>& extra);

// ---- blobs handed to callers (blobs.cpp)
PCRYPT_DATA_BLOB newBlob(const uint8_t* p, size_t n);
PCRYPT_DATA_BLOB newBlob(Bytes&& b);

// ---- CMS helpers (cms_util.cpp)
using Pieces = std::vector<std::pair<const uint8_t*, size_t>>;
struct Parsed {
    CmsPtr cms;
    const uint8_t* content = nullptr; // encapsulated content, when present
    size_t contentLen = 0;
    bool hasContent = false;
    bool contentOutside = false;    // content not inside cms (read in place from the input)
    size_t length = 0;              // bytes of the input that make up the message (without trailing zeros)
    const uint8_t* input = nullptr; // the input it was decoded from
};
// Decodes a SignedData message (trailing zero bytes allowed). The content may
// point into the input, which must outlive the result. Sets the error on failure.
std::unique_ptr<Parsed> parseSigned(const uint8_t* p, size_t n);
// Digests of content that arrives a part at a time, one running digest per
// algorithm, so that the content itself need not be kept.
class ContentDigests {
public:
    // Starts a digest with md, once per algorithm.
    void add(const EVP_MD* md);
    bool update(const uint8_t* p, size_t n);
    // The digest with md of everything given so far; false when md is not
    // one of the algorithms.
    bool digest(const EVP_MD* md, Bytes& out) const;

private:
    std::vector<std::pair<const EVP_MD*, EvpMdCtxPtr>> running_;
};
// Content of several pieces digested with md.
bool digestPieces(const EVP_MD* md, const std::vector<std::pair<const uint8_t*, size_t>>& pieces, Bytes& out);
// Encodes the message; when content is given, it is put into the encapsulated content.
bool encodeWithContent(CMS_ContentInfo* cms, const std::vector<std::pair<const uint8_t*, size_t>>* content, Bytes& out);

struct SignerParams {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    const EVP_MD* md = nullptr;
    bool cades = true; // signingCertificateV2 and signing time
    DWORD cAuthAttr = 0;
    PCRYPT_ATTRIBUTE rgAuthAttr = nullptr;
};
// Adds one signer whose messageDigest is contentDigest; null with the error set.
CMS_SignerInfo* addSigner(CMS_ContentInfo* cms, const SignerParams& params, const Bytes& contentDigest);
// Extends a signer to CAdES-X Long Type 1 (xlong_bridge.cpp).
bool extendXLong(
    CMS_SignerInfo* si, X509* signer, const std::vector<X509*>& extra, const CADES_SIGN_PARA* p, const EVP_MD* md);

// ---- new signed messages (sign.cpp)
// One signer over content whose digest is known, with the certificates the
// message carries.
struct SignJob {
    SignerParams signer;
    DWORD type = CADES_BES;                 // CADES_DEFAULT, CADES_BES, CADES_X_LONG_TYPE_1 or PKCS7_TYPE
    const CADES_SIGN_PARA* cades = nullptr; // time-stamp service of X Long Type 1
    std::vector<X509*> certs;
};
// The CAdES type a signing parameter block asks for; false with the error set
// when the block is malformed or the type is not one this provider makes.
bool signTypeOf(const CADES_SIGN_PARA* cp, DWORD& type);
// The encoded message of the job: detached without content, else with the
// content in the encapsulated content. False with the error set.
bool makeSignedMessage(const SignJob& job, const Bytes& digest, const Pieces* content, Bytes& out);

// ---- messages opened to encode (encode.cpp); the CryptMsg* entry points
// hand their handles on here.
bool isEncodeHandle(HCRYPTMSG h);
BOOL encodeUpdate(HCRYPTMSG h, const BYTE* pbData, DWORD cbData, BOOL fFinal);
BOOL encodeGetParam(HCRYPTMSG h, DWORD dwParamType, void* pvData, DWORD* pcbData);
void encodeClose(HCRYPTMSG h);

// Two-call output protocol of the message parameters: no buffer asks for the
// length; a short buffer fails with ERROR_MORE_DATA and the needed length.
BOOL paramOutput(const void* data, size_t len, void* pvData, DWORD* pcbData);

// Certificate and key of a signer block (CMSG_SIGNER_ENCODE_INFO).
bool signerFromEncodeInfo(const CMSG_SIGNER_ENCODE_INFO* s, CertEntryPtr& cert, EVP_PKEY*& key, const EVP_MD*& md);

// ---- verification (verify.cpp)
struct SignerVerdict {
    DWORD status = CADES_VERIFY_SUCCESS;
    DWORD error = 0;    // CryptoAPI-style error for the failing step
    std::string detail; // what exactly failed, when known
    CertEntryPtr cert;
    bool hasSigningTime = false;
    FILETIME signingTime{};
};
// The content a signer is verified against: the detached pieces, or the
// running digests of detached content, or else the message's own content.
struct SignedContent {
    const std::vector<std::pair<const uint8_t*, size_t>>* pieces = nullptr;
    const ContentDigests* digests = nullptr;
};
// Verifies signer `index`. Returns false when there is no such signer
// (error set); otherwise fills the verdict.
bool verifySigner(
    Parsed& m, DWORD index, const SignedContent& content, DWORD cadesType, bool checkChain, SignerVerdict& v);
// CadesVerify*Message on a decoded message: the verification information of
// signer `index`, the error of a failed step left set.
BOOL cadesVerifyParsed(
    Parsed& m, DWORD index, const SignedContent& content, DWORD cadesType, PCADES_VERIFICATION_INFO* ppInfo);

// All CAdES-X Long Type 1 unsigned attributes are present (message.cpp).
bool hasXLongAttributes(CMS_SignerInfo* si);

// ---- time (system.cpp)
FILETIME asn1TimeToFileTime(const ASN1_TIME* t);
std::string narrow(const wchar_t* w);

} // namespace devcsp
