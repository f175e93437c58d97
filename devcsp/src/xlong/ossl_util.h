// Small helpers around libcrypto: owning pointers, DER encoding, digests, error texts.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace devcsp::xlong {

using Bytes = std::vector<unsigned char>;

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

inline void freeX509Stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

using BioPtr = OsslPtr<BIO, BIO_free_all>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), freeX509Stack>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsVerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using OcspReqPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspRespPtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using AttributePtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// DER encoding of an ASN.1 value through its item; empty on failure.
Bytes derOf(const void* value, const ASN1_ITEM* item);

// Hash of data with md; empty on failure.
Bytes digestOf(const EVP_MD* md, const unsigned char* data, size_t len);
inline Bytes digestOf(const EVP_MD* md, const Bytes& data) { return digestOf(md, data.data(), data.size()); }

// Digest for an algorithm identifier (GOST digests come from the engine).
const EVP_MD* digestByObject(const ASN1_OBJECT* obj);

// The subject of a certificate as one line of text (UTF-8).
std::string subjectOf(const X509* cert);

// The entries of libcrypto's error queue, oldest first, which is emptied. text: the reason
// with any detail, or for system errors the system's text.
struct OpensslError {
    unsigned long code;
    std::string text;
};
std::vector<OpensslError> takeOpensslErrors();

// A readable reason from the error queue (which it empties): the system error when there is
// one, else the first entry; fallback when the queue is empty. Starts in lower case.
std::string takeOpensslError(const std::string& fallback);

// The text with its first letter in lower case, unless it starts an acronym ("TLS").
std::string lowerFirst(std::string text);

// A time as "YYYY-MM-DD HH:MM:SS UTC".
std::string timeText(const ASN1_TIME* t);

// A copy of the stack with its certificates referenced (never null).
STACK_OF(X509)* copyCerts(const STACK_OF(X509)* certs);

// A store of the given certificates as trust anchors.
X509StorePtr storeOf(const STACK_OF(X509)* trusted);

}  // namespace devcsp::xlong
