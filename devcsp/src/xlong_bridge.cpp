// Bridge to the CAdES-X Long Type 1 library: the service address and chain
// for extending a signer, and the mapping of its outcomes to error codes and
// verification statuses.
#include "internal.h"

#ifdef DEVCSP_HAVE_XLONG
#include "xlong.h"
#endif

namespace devcsp {

#ifdef DEVCSP_HAVE_XLONG
namespace {
// Outcomes that mean something to the caller get their own code. Internal errors and the
// verification-only outcomes fall to the default CADES_E_XLONG_FAILED, except
// RevocationCheckFailed.
DWORD errorCode(xlong::Error e)
{
    switch (e) {
    case xlong::Error::None:
        return 0;
    case xlong::Error::TspUnreachable:
        return CADES_E_TSP_UNREACHABLE;
    case xlong::Error::TspBadResponse:
        return CADES_E_TSP_BAD_RESPONSE;
    case xlong::Error::OcspUnreachable:
        return CADES_E_OCSP_UNREACHABLE;
    case xlong::Error::OcspBadResponse:
        return CADES_E_OCSP_BAD_RESPONSE;
    case xlong::Error::CertRevoked:
        return CRYPT_E_REVOKED;
    case xlong::Error::NoOcspUrl:
        return CADES_E_NO_OCSP_URL;
    case xlong::Error::RevocationCheckFailed:
        return CRYPT_E_NO_REVOCATION_CHECK;
    default:
        return CADES_E_XLONG_FAILED;
    }
}

// The certificates of entries, as a stack that borrows them.
X509RefStackPtr stackOf(const std::vector<CertEntryPtr>& entries)
{
    // The stack does not take references, so the entries must outlive it. When the stack cannot be
    // created, null is returned and the loop adds nothing.
    X509RefStackPtr sk(sk_X509_new_null());
    for (const auto& e : entries)
        if (sk)
            sk_X509_push(sk.get(), e->x509.get());
    return sk;
}
} // namespace
#endif

bool extendXLong(
    CMS_SignerInfo* si, X509* signer, const std::vector<X509*>& extra, const CADES_SIGN_PARA* p, const EVP_MD* md)
{
#ifndef DEVCSP_HAVE_XLONG
    (void)si, (void)signer, (void)extra, (void)p, (void)md;
    // Without the library, extension always fails with a code that callers can tell apart from a
    // real failure.
    return fail(CADES_E_XLONG_UNAVAILABLE);
#else
    // The address is read only when the connection parameters are at least as large as the
    // structure this code knows, so a smaller structure is never read past its end.
    std::string url =
        p && p->pTspConnectionPara && p->pTspConnectionPara->dwSize >= sizeof(CADES_SERVICE_CONNECTION_PARA)
        ? narrow(p->pTspConnectionPara->wszUri)
        : std::string();
    if (url.empty())
        return fail(CADES_E_NO_TSP_ADDRESS);
    // The chain must be complete up to a trusted root before any service is contacted.
    ChainResult chain = buildChain(signer, extra);
    if (chain.trustErrors)
        return fail(CERT_E_CHAINING);
    // sk borrows from chain, which lives until the function returns.
    X509RefStackPtr sk = stackOf(chain.chain);
    if (!sk)
        return fail(NTE_NO_MEMORY);
    xlong::Result r = xlong::extendToXLongType1(si, sk.get(), url, md);
    if (r.error == xlong::Error::None)
        return true;
    // The text from the library is kept as detail next to the mapped code.
    setErrorDetail(errorCode(r.error), r.text);
    return false;
#endif
}

int evidenceStatus(CMS_SignerInfo* si, DWORD cadesType, DWORD& error, std::string& detail)
{
    // cadesType picks what is demanded. A present time stamp is checked even when only BES was
    // asked for.
    const bool wantXLong = cadesType == CADES_X_LONG_TYPE_1;
    const bool hasTimeStamp = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;
    if (!wantXLong && cadesType != CADES_T && !hasTimeStamp)
        return CADES_VERIFY_SUCCESS; // a BES signer
    if (!hasTimeStamp) {
        error = CADES_E_BAD_SIGNATURE_TIMESTAMP;
        detail = "the signature carries no signature time stamp";
        return CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    }
#ifndef DEVCSP_HAVE_XLONG
    // Evidence that cannot be checked is not taken as valid.
    error = CADES_E_XLONG_UNAVAILABLE;
    return CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
#else
    // roots must outlive trusted, because the stack only borrows its certificates.
    const auto roots = systemStoreEntries("Root");
    X509RefStackPtr trusted = stackOf(roots);
    // A signer that carries no X-Long attributes, and that was not required to be X-Long, is
    // checked as CAdES-T only.
    if (!wantXLong && !hasXLongAttributes(si)) {
        xlong::Result r = xlong::verifySignatureTimeStamp(si, trusted.get());
        if (r)
            return CADES_VERIFY_SUCCESS;
        error = CADES_E_BAD_SIGNATURE_TIMESTAMP;
        detail = r.text;
        return CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    }
    xlong::Result r = xlong::verifyXLongType1(si, trusted.get());
    error = errorCode(r.error);
    detail = r.text;
    // A chainIndex of 0 (the signer) or -1 (not set) counts as the end certificate, and 1 or more
    // as a CA certificate of the chain.
    int revocation = r.chainIndex > 0 ? CADES_VERIFY_CHAIN_CERT_REVOCATION : CADES_VERIFY_END_CERT_REVOCATION;
    switch (r.error) {
    case xlong::Error::None:
        return CADES_VERIFY_SUCCESS;
    case xlong::Error::TspUnreachable:
    case xlong::Error::TspBadResponse:
    case xlong::Error::SignatureTimeStampInvalid:
        // Time-stamp failures all report the same code, replacing the one errorCode gave.
        error = CADES_E_BAD_SIGNATURE_TIMESTAMP;
        return CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    case xlong::Error::CTimeStampInvalid:
        return CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP;
    case xlong::Error::RefsValuesMismatch:
        return CADES_VERIFY_REFS_AND_VALUES_NO_MATCH;
    case xlong::Error::CertRevoked:
    case xlong::Error::OcspUnreachable:
    case xlong::Error::OcspBadResponse:
    case xlong::Error::RevocationCheckFailed:
        return revocation;
    default:
        // AttributesMissing, Internal, NoOcspUrl and any other outcome are reported as invalid
        // references and values.
        return CADES_VERIFY_INVALID_REFS_AND_VALUES;
    }
#endif
}
} // namespace devcsp
