// CAdES-X Long Type 1 for CMS signers: time stamps from an RFC 3161 service,
// certificate and revocation references and values (OCSP), CAdES-C time stamp.
#pragma once

#include <openssl/cms.h>
#include <openssl/x509.h>
#include <string>

namespace devcsp::xlong {

enum class Error {
    None,
    TspUnreachable,  // the time-stamp service could not be reached or did not answer
    TspBadResponse,  // it answered, but not with a usable time stamp
    OcspUnreachable, // an OCSP responder could not be reached or did not answer
    OcspBadResponse, // it answered, but not with a usable, authentic response
    CertRevoked,     // a certificate of the chain is revoked (chainIndex tells which)
    NoOcspUrl,       // a certificate that needs revocation data names no OCSP address
    Internal,        // bad arguments or an unexpected library failure
    // Verification outcomes (verifyXLongType1):
    AttributesMissing,         // a reference or value attribute is absent or malformed
    SignatureTimeStampInvalid, // no valid time stamp over the signature value
    RefsValuesMismatch,        // references and the carried values do not match
    CTimeStampInvalid,         // no valid CAdES-C time stamp over the references
    RevocationCheckFailed,     // the revocation values do not show a chain certificate good (chainIndex tells which)
};

struct Result {
    Error error = Error::None;
    std::string text;
    // For CertRevoked and RevocationCheckFailed (also OcspUnreachable, OcspBadResponse, NoOcspUrl): which certificate
    // of the chain, 0 for the signer's certificate, 1.. for the CA certificates above it.
    int chainIndex = -1;

    explicit operator bool() const { return error == Error::None; }
};

// Extends a freshly made CAdES-BES signer (signed attributes present, signature computed)
// to CAdES-X Long Type 1: signature time stamp from tspUrl (RFC 3161 over HTTP), complete certificate
// and revocation references, certificate values and revocation values (OCSP through each cert's AIA),
// and the CAdES-C time stamp. chain: the signer's certificate first, then issuers up to the root.
// On failure the signer is left without any of the new attributes.
Result extendToXLongType1(
    CMS_SignerInfo* si, STACK_OF(X509) * chain, const std::string& tspUrl, const EVP_MD* tsDigest);

// Checks the unsigned X-Long attributes of a signer (time stamps valid over the right data, refs match values).
// trusted: the trust anchors the time-stamp and OCSP signer certificates must chain to.
Result verifyXLongType1(CMS_SignerInfo* si, STACK_OF(X509) * trusted);

// Checks the signature time stamp of a CAdES-T signer as verifyXLongType1 does: the token's signature,
// its imprint over the signature value, and its signer's chain to trusted for time stamping.
Result verifySignatureTimeStamp(CMS_SignerInfo* si, STACK_OF(X509) * trusted);

bool hasSignatureTimeStamp(CMS_SignerInfo* si);

// True when all X-Long Type 1 attributes are present (whether or not they are valid).
bool hasXLongType1Attributes(CMS_SignerInfo* si);

// Makes the GOST engine available to libcrypto (idempotent, thread-safe). False with a reason when
// it cannot be loaded. extendToXLongType1 and verifyXLongType1 call it themselves.
bool loadGostEngine(std::string* reason = nullptr);

} // namespace devcsp::xlong
