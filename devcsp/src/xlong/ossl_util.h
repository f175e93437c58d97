// Small helpers around libcrypto: owning pointers, DER encoding, digests, error texts.
#pragma once

#include "../ossl_ptr.h"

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

// The owning pointer types (X509Ptr, TsRespPtr, ...) are the provider's own: ../ossl_ptr.h.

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
STACK_OF(X509) * copyCerts(const STACK_OF(X509) * certs);

// A store of the given certificates as trust anchors.
X509StorePtr storeOf(const STACK_OF(X509) * trusted);

} // namespace devcsp::xlong
