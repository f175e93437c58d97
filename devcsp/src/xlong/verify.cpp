// Checks the CAdES-X Long Type 1 attributes of a signer.
#include "ets_attributes.h"
#include "ocsp_fetch.h"
#include "timestamp.h"
#include "xlong.h"

#include <openssl/err.h>

namespace devcsp::xlong {
namespace {

// Clears libcrypto's error queue so that stale entries cannot leak into the reason reported by a
// later call. chainIndex stays -1 unless a chain certificate is to blame.
Result failure(Error e, std::string text, int chainIndex = -1)
{
    ERR_clear_error();
    Result r{e, std::move(text)};
    r.chainIndex = chainIndex;
    return r;
}

template <typename T>
T* decode(const Bytes& der, const ASN1_ITEM* item)
{
    // Rejects trailing bytes after the value, freeing what was parsed. It clears the error queue
    // in every case, so a null result carries no library reason. Empty input also yields null.
    const unsigned char* p = der.data();
    void* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), item);
    if (v && p != der.data() + der.size()) {
        ASN1_item_free(static_cast<ASN1_VALUE*>(v), item);
        v = nullptr;
    }
    ERR_clear_error();
    return static_cast<T*>(v);
}

const X509_ATTRIBUTE* attributeOf(CMS_SignerInfo* si, int nid)
{
    // Only the first unsigned attribute with this NID is used. Null is returned when there is
    // none.
    const int loc = CMS_unsigned_get_attr_by_NID(si, nid, -1);
    return loc >= 0 ? CMS_unsigned_get_attr(si, loc) : nullptr;
}

// The responses a revocation reference points at, among the carried values.
bool resolveRevocationRef(
    const ETS_CRL_OCSP_REF* ref, STACK_OF(OCSP_BASICRESP) * values, std::vector<OCSP_BASICRESP*>& found)
{
    // A reference without OCSP identifiers succeeds with nothing found. For each identifier the
    // first value with the same responder ID and exactly the same producedAt time is taken, and
    // its DER must also match the hash when one is given. A single unmatched identifier fails the
    // whole reference.
    if (!ref->ocspids)
        return true;
    STACK_OF(ETS_OCSP_RESPONSES_ID)* ids = ref->ocspids->ocspResponses;
    for (int j = 0; j < sk_ETS_OCSP_RESPONSES_ID_num(ids); ++j) {
        const ETS_OCSP_RESPONSES_ID* id = sk_ETS_OCSP_RESPONSES_ID_value(ids, j);
        OCSP_BASICRESP* match = nullptr;
        for (int k = 0; k < sk_OCSP_BASICRESP_num(values) && !match; ++k) {
            OCSP_BASICRESP* basic = sk_OCSP_BASICRESP_value(values, k);
            if (!responderIdMatches(id->ocspIdentifier->ocspResponderID, basic) ||
                ASN1_TIME_compare(id->ocspIdentifier->producedAt, OCSP_resp_get0_produced_at(basic)) != 0)
                continue;
            if (id->ocspRepHash && !otherHashMatches(id->ocspRepHash, derOf(basic, ASN1_ITEM_rptr(OCSP_BASICRESP))))
                continue;
            match = basic;
        }
        if (!match)
            return false;
        found.push_back(match);
    }
    return true;
}

// The signature value of a signer and its signature time stamp; a failure when either is missing.
Result signatureAndTimeStamp(CMS_SignerInfo* si, Bytes& sigBytes, Bytes& tsToken)
{
    std::string reason;
    // The engine is loaded first because the hash named in a token may be a GOST digest.
    if (!loadGostEngine(&reason))
        return failure(Error::Internal, reason);
    if (!si)
        return failure(Error::Internal, "no signer was given");
    const ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(si);
    if (!signatureValue)
        return failure(Error::Internal, "the signer has no signature value");
    // The time stamp's imprint is computed over these raw signature bytes, not over their DER
    // encoding.
    sigBytes.assign(ASN1_STRING_get0_data(signatureValue),
        ASN1_STRING_get0_data(signatureValue) + ASN1_STRING_length(signatureValue));
    tsToken = unsignedAttributeValue(si, NID_id_smime_aa_timeStampToken);
    if (tsToken.empty())
        return failure(Error::SignatureTimeStampInvalid, "the signature carries no signature time stamp");
    return {};
}

// The signer's own certificate among the certificate values: the very certificate the signature
// was checked with when the caller set it, else the one its issuer and serial number name.
X509* signerCertValue(CMS_SignerInfo* si, STACK_OF(X509) * values)
{
    X509* signer = nullptr;
    // signer is null unless a certificate was attached to the signer beforehand. Without one, the
    // match falls back to the issuer and serial number in the SignerInfo.
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    for (int i = 0; i < sk_X509_num(values); ++i) {
        X509* value = sk_X509_value(values, i);
        if (signer ? X509_cmp(signer, value) == 0 : CMS_SignerInfo_cert_cmp(si, value) == 0)
            return value;
    }
    return nullptr;
}

} // namespace

Result verifySignatureTimeStamp(CMS_SignerInfo* si, STACK_OF(X509) * trusted)
{
    Bytes sigBytes, tsToken;
    if (Result r = signatureAndTimeStamp(si, sigBytes, tsToken); !r)
        return r;
    // No untrusted certificates are passed, unlike verifyXLongType1, which adds the certificate
    // values.
    X509StorePtr store(storeOf(trusted));
    if (!store)
        return failure(Error::Internal, "out of memory");
    if (std::string why = checkTimeStampToken(tsToken, sigBytes, store.get(), nullptr, nullptr); !why.empty())
        return failure(Error::SignatureTimeStampInvalid, "the signature time stamp is not valid: " + why);
    return {};
}

Result verifyXLongType1(CMS_SignerInfo* si, STACK_OF(X509) * trusted)
{
    Bytes sigBytes, tsToken;
    if (Result r = signatureAndTimeStamp(si, sigBytes, tsToken); !r)
        return r;
    const ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(si);

    struct Need {
        int nid;
        const char* name;
    };
    for (const Need& need : {Need{NID_id_smime_aa_ets_CertificateRefs, "complete-certificate-references"},
             Need{NID_id_smime_aa_ets_RevocationRefs, "complete-revocation-references"},
             Need{NID_id_smime_aa_ets_certValues, "certificate-values"},
             Need{NID_id_smime_aa_ets_revocationValues, "revocation-values"},
             Need{NID_id_smime_aa_ets_escTimeStamp, "CAdES-C time-stamp"}}) {
        // Presence is checked first so that a missing attribute is reported as lacking, while a
        // present but unparsable one is reported as malformed below.
        if (unsignedAttributeValue(si, need.nid).empty())
            return failure(
                Error::AttributesMissing, std::string("the signature lacks the ") + need.name + " attribute");
    }
    CertRefsPtr certRefs(decode<ETS_COMPLETE_CERT_REFS>(
        unsignedAttributeValue(si, NID_id_smime_aa_ets_CertificateRefs), ASN1_ITEM_rptr(ETS_COMPLETE_CERT_REFS)));
    RevRefsPtr revRefs(decode<ETS_COMPLETE_REVOCATION_REFS>(
        unsignedAttributeValue(si, NID_id_smime_aa_ets_RevocationRefs), ASN1_ITEM_rptr(ETS_COMPLETE_REVOCATION_REFS)));
    CertValuesPtr certValues(decode<ETS_CERTIFICATE_VALUES>(
        unsignedAttributeValue(si, NID_id_smime_aa_ets_certValues), ASN1_ITEM_rptr(ETS_CERTIFICATE_VALUES)));
    RevValuesPtr revValues(decode<ETS_REVOCATION_VALUES>(
        unsignedAttributeValue(si, NID_id_smime_aa_ets_revocationValues), ASN1_ITEM_rptr(ETS_REVOCATION_VALUES)));
    if (!certRefs)
        return failure(Error::AttributesMissing, "the complete-certificate-references attribute is malformed");
    if (!revRefs)
        return failure(Error::AttributesMissing, "the complete-revocation-references attribute is malformed");
    if (!certValues)
        return failure(Error::AttributesMissing, "the certificate-values attribute is malformed");
    if (!revValues)
        return failure(Error::AttributesMissing, "the revocation-values attribute is malformed");

    X509StorePtr store(storeOf(trusted));
    if (!store)
        return failure(Error::Internal, "out of memory");
    time_t tsTime = 0;
    // The certificate values may supply intermediates for the TSA's chain. tsTime is kept as the
    // time at which revocation data is judged below.
    if (std::string why = checkTimeStampToken(tsToken, sigBytes, store.get(), certValues.get(), &tsTime); !why.empty())
        return failure(Error::SignatureTimeStampInvalid, "the signature time stamp is not valid: " + why);

    // Certificate references against values; they give the chain above the signer.
    std::vector<X509*> chain;
    // The chain starts at the signer's certificate, followed by the certificates that the
    // references name, in their order. For example, with references to a CA and a root, the chain
    // is signer, CA, root and n is 3.
    if (X509* own = signerCertValue(si, certValues.get()))
        chain.push_back(own);
    else
        return failure(Error::RefsValuesMismatch, "the signer's certificate is not among the certificate values");
    for (int i = 0; i < sk_ETS_OTHER_CERT_ID_num(certRefs.get()); ++i) {
        const ETS_OTHER_CERT_ID* ref = sk_ETS_OTHER_CERT_ID_value(certRefs.get(), i);
        X509* match = nullptr;
        for (int k = 0; k < sk_X509_num(certValues.get()) && !match; ++k)
            if (certRefMatches(ref, sk_X509_value(certValues.get(), k)))
                match = sk_X509_value(certValues.get(), k);
        if (!match)
            return failure(Error::RefsValuesMismatch,
                "certificate reference " + std::to_string(i + 1) + " matches none of the certificate values");
        chain.push_back(match);
    }
    const int n = static_cast<int>(chain.size());
    // Each certificate must be issued by the next one: with n = 3 that checks the CA against the
    // signer and the root against the CA. With no references, n is 1 and the signer itself must be
    // self-signed.
    for (int i = 0; i + 1 < n; ++i)
        if (X509_check_issued(chain[i + 1], chain[i]) != X509_V_OK)
            return failure(Error::RefsValuesMismatch, "the referenced certificates do not form the signer's chain");
    const bool lastIsRoot = X509_check_issued(chain[n - 1], chain[n - 1]) == X509_V_OK;
    if (!lastIsRoot)
        return failure(Error::RefsValuesMismatch,
            "the referenced chain ends at \"" + subjectOf(chain[n - 1]) + "\", which is not a self-signed root");
    // Revocation references are paired with chain certificates by position, so there must be
    // exactly one per certificate, the root's included.
    if (sk_ETS_CRL_OCSP_REF_num(revRefs.get()) != n)
        return failure(Error::RefsValuesMismatch,
            "the revocation references do not match the certificate chain (" +
                std::to_string(sk_ETS_CRL_OCSP_REF_num(revRefs.get())) + " references for " + std::to_string(n) +
                " certificates)");

    // Revocation references against values, and what those values say about each certificate
    // below the root, checked as of the signature time stamp.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), tsTime);
    // Setting the time on the store also makes the OCSP signer checks below use the stamp's time
    // instead of the current time.
    for (int i = 0; i < n; ++i) {
        const ETS_CRL_OCSP_REF* ref = sk_ETS_CRL_OCSP_REF_value(revRefs.get(), i);
        const std::string who = "certificate \"" + subjectOf(chain[i]) + "\"";
        if (ref->crlids || ref->otherRev)
            return failure(Error::RevocationCheckFailed,
                "the revocation reference of " + who + " names CRLs or other data, which are not supported", i);
        std::vector<OCSP_BASICRESP*> responses;
        if (!resolveRevocationRef(ref, revValues->ocspVals, responses))
            return failure(Error::RefsValuesMismatch,
                "the revocation reference of " + who + " matches none of the revocation values", i);
        // The root's reference must still resolve to carried values, but no status is looked up
        // for it.
        if (i == n - 1)
            break; // the root is trusted as it is
        int status = -1;
        std::string revoked;
        // Responses are tried in order until one holds a status for this certificate under its
        // issuer. Only that response is checked for authenticity, with the certificate values as
        // intermediates.
        for (OCSP_BASICRESP* basic : responses) {
            status = findOcspStatus(basic, chain[i], chain[i + 1], &revoked);
            if (status < 0)
                continue;
            if (OCSP_basic_verify(basic, certValues.get(), store.get(), 0) <= 0)
                return failure(Error::RevocationCheckFailed,
                    "the OCSP response for " + who + " is not authentic: " + takeOpensslError("verification failed"),
                    i);
            break;
        }
        if (status == V_OCSP_CERTSTATUS_REVOKED)
            return failure(Error::CertRevoked, who + " " + revoked, i);
        // The remaining non-negative status means the responder answered "unknown". A negative
        // status means none of the responses covered the certificate.
        if (status != V_OCSP_CERTSTATUS_GOOD)
            return failure(Error::RevocationCheckFailed,
                status < 0 ? "the revocation values hold no status for " + who
                           : "the OCSP responder did not know " + who,
                i);
    }

    // The CAdES-C time stamp over the signature, its time stamp and the references.
    const Bytes escToken = unsignedAttributeValue(si, NID_id_smime_aa_ets_escTimeStamp);
    // The data is rebuilt from the signature value and the three attributes in this order. A
    // missing attribute is passed as null.
    const Bytes escData = escTimeStampData(signatureValue,
        {attributeOf(si, NID_id_smime_aa_timeStampToken), attributeOf(si, NID_id_smime_aa_ets_CertificateRefs),
            attributeOf(si, NID_id_smime_aa_ets_RevocationRefs)});
    if (escData.empty())
        return failure(Error::CTimeStampInvalid, "the data of the CAdES-C time stamp could not be rebuilt");
    // Clearing the check-time flag makes the CAdES-C stamp's chain be judged at the current time,
    // not at tsTime.
    X509_VERIFY_PARAM_clear_flags(X509_STORE_get0_param(store.get()), X509_V_FLAG_USE_CHECK_TIME);
    time_t escTime = 0;
    if (std::string why = checkTimeStampToken(escToken, escData, store.get(), certValues.get(), &escTime); !why.empty())
        return failure(Error::CTimeStampInvalid, "the CAdES-C time stamp is not valid: " + why);
    // The CAdES-C stamp must be at least as recent as the signature time stamp. Equal times are
    // accepted.
    if (escTime < tsTime)
        return failure(Error::CTimeStampInvalid, "the CAdES-C time stamp is older than the signature time stamp");
    return {};
}

} // namespace devcsp::xlong
