// Extends a CAdES-BES signer to CAdES-X Long Type 1.
#include "ets_attributes.h"
#include "ocsp_fetch.h"
#include "timestamp.h"
#include "xlong.h"

#include <openssl/err.h>

#include <algorithm>

namespace devcsp::xlong {
namespace {

// The six unsigned attributes of X-Long Type 1: the signature time stamp, the two reference
// attributes, the two value attributes and the CAdES-C time stamp. The presence checks and the
// cleanup after a failed add both walk this list.
constexpr int kXLongNids[] = {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs,
    NID_id_smime_aa_ets_RevocationRefs, NID_id_smime_aa_ets_certValues, NID_id_smime_aa_ets_revocationValues,
    NID_id_smime_aa_ets_escTimeStamp};

// A certificate counts as self-issued when it passes X509_check_issued against itself, which
// compares its issuer with its own subject and key identifiers.
bool isSelfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// Deletes every instance of each listed attribute. It searches again from the start after each
// deletion because a deletion shifts the later locations.
void removeXLongAttributes(CMS_SignerInfo* si)
{
    for (int nid : kXLongNids)
        for (int loc; (loc = CMS_unsigned_get_attr_by_NID(si, nid, -1)) >= 0;)
            X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, loc));
}

// Empties the OpenSSL error queue so that leftovers from a failed call do not turn up in a later,
// unrelated error message.
Result internal(const std::string& text)
{
    ERR_clear_error();
    return {Error::Internal, text};
}

// The chain must start with the signer's certificate and run issuer by issuer to a self-signed root.
Result checkChain(CMS_SignerInfo* si, STACK_OF(X509) * chain)
{
    const int n = sk_X509_num(chain);
    if (n <= 0)
        return internal("no certificate chain was given for the signer");
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(chain, 0)) != 0)
        return internal("the certificate chain does not start with the signer's certificate");
    // Each certificate must be issued by the next one. For a chain of signer, intermediate and
    // root, the checks are intermediate over signer and root over intermediate.
    for (int i = 0; i + 1 < n; ++i) {
        if (X509_check_issued(sk_X509_value(chain, i + 1), sk_X509_value(chain, i)) != X509_V_OK)
            return internal("certificate \"" + subjectOf(sk_X509_value(chain, i + 1)) +
                "\" of the chain did not issue \"" + subjectOf(sk_X509_value(chain, i)) + "\"");
    }
    // With a one-element chain the loop does nothing, so this check then requires the signer's own
    // certificate to be self-issued.
    if (!isSelfIssued(sk_X509_value(chain, n - 1)))
        return internal("the certificate chain ends at \"" + subjectOf(sk_X509_value(chain, n - 1)) +
            "\", which is not a self-signed root");
    return {};
}

} // namespace

bool hasSignatureTimeStamp(CMS_SignerInfo* si)
{
    return si && CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;
}

bool hasXLongType1Attributes(CMS_SignerInfo* si)
{
    // All six attributes must be present; a signer carrying only some of them gives false.
    return si && std::all_of(std::begin(kXLongNids), std::end(kXLongNids), [si](int nid) {
        return CMS_unsigned_get_attr_by_NID(si, nid, -1) >= 0;
    });
}

Result extendToXLongType1(CMS_SignerInfo* si, STACK_OF(X509) * chain, const std::string& tspUrl, const EVP_MD* tsDigest)
{
    std::string reason;
    if (!loadGostEngine(&reason))
        return internal(reason);
    if (!si || !tsDigest)
        return internal("no signer or no time-stamp hash algorithm was given");
    const ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(si);
    if (!signatureValue || ASN1_STRING_length(signatureValue) <= 0)
        return internal("the signer has no signature value yet");
    // Refuses a signer that already has any of the six attributes. This is why the rollback in the
    // final loop can only remove attributes that this call added.
    if (std::any_of(std::begin(kXLongNids), std::end(kXLongNids),
            [si](int nid) { return CMS_unsigned_get_attr_by_NID(si, nid, -1) >= 0; }))
        return internal("the signer already carries time stamps or long-term validation attributes");
    if (Result r = checkChain(si, chain); !r)
        return r;
    const int n = sk_X509_num(chain);

    // 1. Time stamp over the signature value.
    const Bytes sigBytes(ASN1_STRING_get0_data(signatureValue),
        ASN1_STRING_get0_data(signatureValue) + ASN1_STRING_length(signatureValue));
    Bytes signatureToken;
    // The first time stamp covers the raw signature value octets. It must exist before the CAdES-C
    // data is built, because that data includes it.
    if (Result r = requestTimeStamp(tspUrl, tsDigest, sigBytes, signatureToken); !r)
        return r;

    // 2. Revocation status of every certificate below the root, from the responders they name.
    X509StorePtr anchors(X509_STORE_new());
    // Only the root is a trust anchor for checking OCSP responses. Intermediates reach
    // OCSP_basic_verify as untrusted certificates through chain.
    if (!anchors || !X509_STORE_add_cert(anchors.get(), sk_X509_value(chain, n - 1)))
        return internal("out of memory");
    // owned keeps each response alive until the attributes are encoded. responses holds raw
    // pointers at the same indices as chain, and the root's slot stays null.
    std::vector<OcspBasicPtr> owned(n);
    std::vector<OCSP_BASICRESP*> responses(n, nullptr);
    std::vector<X509*> values;
    for (int i = 0; i < n; ++i)
        values.push_back(sk_X509_value(chain, i));
    // The root is skipped. For signer, intermediate and root, this asks about the signer (issuer
    // intermediate) and the intermediate (issuer root), leaving responses = {r0, r1, null}.
    for (int i = 0; i + 1 < n; ++i) {
        if (Result r = fetchOcspStatus(
                sk_X509_value(chain, i), sk_X509_value(chain, i + 1), anchors.get(), chain, i, owned[i]);
            !r)
            return r;
        responses[i] = owned[i].get();
        // A responder certificate that is not already in values is appended, so the
        // certificate-values attribute also carries what checking the responses needs.
        X509* signer = nullptr;
        if (OCSP_resp_get0_signer(owned[i].get(), &signer, chain) && signer &&
            std::none_of(values.begin(), values.end(), [signer](X509* c) { return X509_cmp(c, signer) == 0; })) {
            values.push_back(signer);
        }
        // Discards errors left when OCSP_resp_get0_signer cannot find the responder certificate;
        // that case is not treated as a failure.
        ERR_clear_error();
    }

    // 3. References and values.
    const std::vector<X509*> caCerts(values.begin() + 1, values.begin() + n);
    AttributePtr tsAttr = makeAttribute(NID_id_smime_aa_timeStampToken, signatureToken);
    AttributePtr certRefs = makeAttribute(NID_id_smime_aa_ets_CertificateRefs, encodeCertRefs(caCerts, tsDigest));
    AttributePtr revRefs = makeAttribute(NID_id_smime_aa_ets_RevocationRefs, encodeRevocationRefs(responses, tsDigest));
    AttributePtr certValues = makeAttribute(NID_id_smime_aa_ets_certValues, encodeCertValues(values));
    AttributePtr revValues = makeAttribute(NID_id_smime_aa_ets_revocationValues, encodeRevocationValues(responses));
    // Any failed encoding aborts here, before the signer has been touched.
    if (!tsAttr || !certRefs || !revRefs || !certValues || !revValues)
        return internal("could not encode the long-term validation attributes: " + takeOpensslError("unknown error"));

    // 4. CAdES-C time stamp over the signature, its time stamp and the references.
    const Bytes escData = escTimeStampData(signatureValue, {tsAttr.get(), certRefs.get(), revRefs.get()});
    if (escData.empty())
        return internal("could not prepare the data of the CAdES-C time stamp");
    Bytes escToken;
    if (Result r = requestTimeStamp(tspUrl, tsDigest, escData, escToken); !r)
        return r;
    AttributePtr escAttr = makeAttribute(NID_id_smime_aa_ets_escTimeStamp, escToken);
    if (!escAttr)
        return internal("could not encode the CAdES-C time stamp attribute");

    // Attributes are added only after everything has been built, so every earlier failure leaves
    // the signer unchanged. The add1 call leaves each attribute owned by its AttributePtr.
    for (X509_ATTRIBUTE* attr :
        {tsAttr.get(), certRefs.get(), revRefs.get(), certValues.get(), revValues.get(), escAttr.get()}) {
        if (!CMS_unsigned_add1_attr(si, attr)) {
            // A partial add is undone by removing all X-Long attributes; this restores the signer
            // because none were present beforehand.
            removeXLongAttributes(si);
            return internal("could not add the long-term validation attributes to the signer");
        }
    }
    return {};
}

} // namespace devcsp::xlong
