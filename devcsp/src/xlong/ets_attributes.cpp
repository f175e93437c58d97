// Encoders and readers of the CAdES-C / X-Long attributes.
#include "ets_attributes.h"

#include <openssl/err.h>

namespace devcsp::xlong {
namespace {

// Always emits the otherHash choice with an explicit algorithm, never the bare sha1Hash form. The
// value v is freed by hand only before it is attached. Once stored in hash->d, it is owned by
// hash. Returns null if the digest is empty or any allocation fails.
ETS_OTHER_HASH* makeOtherHash(const EVP_MD* md, const Bytes& der)
{
    const Bytes h = digestOf(md, der);
    if (h.empty())
        return nullptr;
    OsslPtr<ETS_OTHER_HASH, ETS_OTHER_HASH_free> hash(ETS_OTHER_HASH_new());
    ETS_OTHER_HASH_ALG_AND_VALUE* v = ETS_OTHER_HASH_ALG_AND_VALUE_new();
    if (!hash || !v)
        return ETS_OTHER_HASH_ALG_AND_VALUE_free(v), nullptr;
    hash->type = ETS_OTHER_HASH_OTHER;
    hash->d.otherHash = v;
    // The algorithm identifier is written into the X509_ALGOR that
    // ETS_OTHER_HASH_ALG_AND_VALUE_new allocated.
    X509_ALGOR_set_md(v->hashAlgorithm, md);
    if (!ASN1_OCTET_STRING_set(v->hashValue, h.data(), static_cast<int>(h.size())))
        return nullptr;
    return hash.release();
}

// The issuer is stored as a single directoryName GeneralName copied from the certificate, and the
// serial as a copy of the certificate serial. After GENERAL_NAME_set0_value, name owns issuer, so
// freeing name on a push failure frees both.
ETS_ISSUER_SERIAL* makeIssuerSerial(X509* cert)
{
    OsslPtr<ETS_ISSUER_SERIAL, ETS_ISSUER_SERIAL_free> is(ETS_ISSUER_SERIAL_new());
    GENERAL_NAME* name = GENERAL_NAME_new();
    X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(cert));
    if (!is || !name || !issuer) {
        GENERAL_NAME_free(name);
        X509_NAME_free(issuer);
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_DIRNAME, issuer);
    if (!sk_GENERAL_NAME_push(is->issuer, name)) {
        GENERAL_NAME_free(name);
        return nullptr;
    }
    // The serial allocated by ETS_ISSUER_SERIAL_new is released before it is replaced.
    ASN1_INTEGER_free(is->serial);
    is->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
    return is->serial ? is.release() : nullptr;
}

// Copies whichever responder identifier the response carries. A name is preferred when present,
// otherwise the key hash is used. Returns null if the copy fails.
ETS_RESPONDER_ID* makeResponderId(const OCSP_BASICRESP* basic)
{
    const ASN1_OCTET_STRING* key = nullptr;
    const X509_NAME* name = nullptr;
    if (!OCSP_resp_get0_id(basic, &key, &name))
        return nullptr;
    OsslPtr<ETS_RESPONDER_ID, ETS_RESPONDER_ID_free> id(ETS_RESPONDER_ID_new());
    if (!id)
        return nullptr;
    if (name) {
        id->type = ETS_RESPONDER_BY_NAME;
        id->d.byName = X509_NAME_dup(name);
        return id->d.byName ? id.release() : nullptr;
    }
    id->type = ETS_RESPONDER_BY_KEY;
    id->d.byKey = key ? ASN1_OCTET_STRING_dup(key) : nullptr;
    return id->d.byKey ? id.release() : nullptr;
}

} // namespace

// The stored choice must agree with the response. A byName reference never matches a response
// identified by key, and the reverse holds too.
bool responderIdMatches(const ETS_RESPONDER_ID* id, const OCSP_BASICRESP* basic)
{
    const ASN1_OCTET_STRING* key = nullptr;
    const X509_NAME* name = nullptr;
    if (!id || !OCSP_resp_get0_id(basic, &key, &name))
        return false;
    if (id->type == ETS_RESPONDER_BY_NAME)
        return name && id->d.byName && X509_NAME_cmp(name, id->d.byName) == 0;
    return key && id->d.byKey && ASN1_OCTET_STRING_cmp(key, id->d.byKey) == 0;
}

// Each certificate becomes an OtherCertID holding the md hash of its DER plus its issuer and
// serial, in input order. Any failure returns empty bytes, which makeAttribute rejects. An empty
// input still encodes an empty SEQUENCE.
Bytes encodeCertRefs(const std::vector<X509*>& certs, const EVP_MD* md)
{
    CertRefsPtr refs(sk_ETS_OTHER_CERT_ID_new_null());
    if (!refs)
        return {};
    for (X509* cert : certs) {
        OsslPtr<ETS_OTHER_CERT_ID, ETS_OTHER_CERT_ID_free> id(ETS_OTHER_CERT_ID_new());
        if (!id)
            return {};
        // The hash allocated by ETS_OTHER_CERT_ID_new is freed before it is replaced.
        ETS_OTHER_HASH_free(id->otherCertHash);
        id->otherCertHash = makeOtherHash(md, derOf(cert, ASN1_ITEM_rptr(X509)));
        id->issuerSerial = makeIssuerSerial(cert);
        // The stack takes ownership only after a successful push, so id is released only then.
        // Before that, id frees itself on every early return.
        if (!id->otherCertHash || !id->issuerSerial || !sk_ETS_OTHER_CERT_ID_push(refs.get(), id.get()))
            return {};
        id.release();
    }
    return derOf(refs.get(), ASN1_ITEM_rptr(ETS_COMPLETE_CERT_REFS));
}

// One CrlOcspRef is pushed per input position. A null response gives a reference with no fields,
// so the count matches the input. A present response gets a single OcspResponsesID with its
// responder, producedAt and the md hash of its DER.
Bytes encodeRevocationRefs(const std::vector<OCSP_BASICRESP*>& responses, const EVP_MD* md)
{
    RevRefsPtr refs(sk_ETS_CRL_OCSP_REF_new_null());
    if (!refs)
        return {};
    for (OCSP_BASICRESP* basic : responses) {
        OsslPtr<ETS_CRL_OCSP_REF, ETS_CRL_OCSP_REF_free> ref(ETS_CRL_OCSP_REF_new());
        if (!ref)
            return {};
        if (basic) {
            ref->ocspids = ETS_OCSP_LIST_ID_new();
            OsslPtr<ETS_OCSP_RESPONSES_ID, ETS_OCSP_RESPONSES_ID_free> rid(ETS_OCSP_RESPONSES_ID_new());
            if (!ref->ocspids || !rid)
                return {};
            // The default responder ID and producedAt from the constructor are freed before being
            // replaced with copies from the response.
            ETS_RESPONDER_ID_free(rid->ocspIdentifier->ocspResponderID);
            rid->ocspIdentifier->ocspResponderID = makeResponderId(basic);
            const ASN1_GENERALIZEDTIME* produced = OCSP_resp_get0_produced_at(basic);
            ASN1_GENERALIZEDTIME_free(rid->ocspIdentifier->producedAt);
            rid->ocspIdentifier->producedAt = produced ? ASN1_STRING_dup(produced) : nullptr;
            rid->ocspRepHash = makeOtherHash(md, derOf(basic, ASN1_ITEM_rptr(OCSP_BASICRESP)));
            if (!rid->ocspIdentifier->ocspResponderID || !rid->ocspIdentifier->producedAt || !rid->ocspRepHash ||
                !sk_ETS_OCSP_RESPONSES_ID_push(ref->ocspids->ocspResponses, rid.get()))
                return {};
            rid.release();
        }
        if (!sk_ETS_CRL_OCSP_REF_push(refs.get(), ref.get()))
            return {};
        ref.release();
    }
    return derOf(refs.get(), ASN1_ITEM_rptr(ETS_COMPLETE_REVOCATION_REFS));
}

// If a push fails, the certificates already pushed are popped before returning empty bytes, so the
// stack is always empty when CertValuesPtr releases it.
Bytes encodeCertValues(const std::vector<X509*>& certs)
{
    CertValuesPtr values(sk_X509_new_null());
    if (!values)
        return {};
    for (X509* cert : certs) {
        // The stack only borrows the certificates; it is emptied before it is freed.
        if (!sk_X509_push(values.get(), cert)) {
            while (sk_X509_num(values.get()) > 0)
                sk_X509_pop(values.get());
            return {};
        }
    }
    Bytes der = derOf(values.get(), ASN1_ITEM_rptr(ETS_CERTIFICATE_VALUES));
    while (sk_X509_num(values.get()) > 0)
        sk_X509_pop(values.get());
    return der;
}

// Only ocspVals is filled, and crlVals and otherRevVals stay absent. Null responses are skipped,
// unlike in encodeRevocationRefs. If any push fails, nothing is encoded, but the stack is still
// emptied.
Bytes encodeRevocationValues(const std::vector<OCSP_BASICRESP*>& responses)
{
    RevValuesPtr values(ETS_REVOCATION_VALUES_new());
    if (!values || !(values->ocspVals = sk_OCSP_BASICRESP_new_null()))
        return {};
    Bytes der;
    bool ok = true;
    for (OCSP_BASICRESP* basic : responses)
        if (basic && !sk_OCSP_BASICRESP_push(values->ocspVals, basic))
            ok = false;
    if (ok)
        der = derOf(values.get(), ASN1_ITEM_rptr(ETS_REVOCATION_VALUES));
    // Borrowed responses: detach them before the structure is freed.
    while (sk_OCSP_BASICRESP_num(values->ocspVals) > 0)
        sk_OCSP_BASICRESP_pop(values->ocspVals);
    return der;
}

// valueDer must be one complete DER SEQUENCE. Wrapped as a V_ASN1_SEQUENCE value, its bytes are
// emitted unchanged as the single attribute value. If X509_ATTRIBUTE_create fails, the attribute
// did not take value, so it is freed here.
AttributePtr makeAttribute(int nid, const Bytes& valueDer)
{
    if (valueDer.empty())
        return nullptr;
    ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!value || !ASN1_STRING_set(value, valueDer.data(), static_cast<int>(valueDer.size()))) {
        ASN1_STRING_free(value);
        return nullptr;
    }
    AttributePtr attr(X509_ATTRIBUTE_create(nid, V_ASN1_SEQUENCE, value));
    if (!attr)
        ASN1_STRING_free(value);
    return attr;
}

// Reverses makeAttribute: returns the full DER of the first value of the first unsigned attribute
// with this nid. Returns empty bytes if there is no such attribute or the value is not a SEQUENCE.
Bytes unsignedAttributeValue(CMS_SignerInfo* si, int nid)
{
    const int loc = CMS_unsigned_get_attr_by_NID(si, nid, -1);
    if (loc < 0)
        return {};
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, loc);
    ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        return {};
    const ASN1_STRING* s = value->value.sequence;
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

// Builds the signature value octets followed, for each attribute in order, by its type and values
// encodings without the outer SEQUENCE header. Example: an attribute encoded as 30 0A plus 10
// bytes contributes just those 10 bytes. Returns empty bytes if there is no signature or any
// attribute fails.
Bytes escTimeStampData(const ASN1_OCTET_STRING* signatureValue, const std::vector<const X509_ATTRIBUTE*>& attrs)
{
    if (!signatureValue)
        return {};
    Bytes data(ASN1_STRING_get0_data(signatureValue),
        ASN1_STRING_get0_data(signatureValue) + ASN1_STRING_length(signatureValue));
    for (const X509_ATTRIBUTE* attr : attrs) {
        const Bytes der = derOf(attr, ASN1_ITEM_rptr(X509_ATTRIBUTE));
        if (der.empty())
            return {};
        // Attribute ::= SEQUENCE { attrType, attrValues }: keep the contents, drop the SEQUENCE header.
        const unsigned char* p = der.data();
        long len = 0;
        int tag = 0;
        int cls = 0;
        const int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size()));
        // Bit 0x80 of the return signals a parse error. The check also requires one SEQUENCE that
        // exactly fills the encoding.
        if ((ret & 0x80) || tag != V_ASN1_SEQUENCE || p + len != der.data() + der.size()) {
            ERR_clear_error();
            return {};
        }
        data.insert(data.end(), p, p + len);
    }
    return data;
}

// The sha1Hash choice implies SHA-1. The otherHash choice names its own algorithm, and one that
// digestByObject cannot resolve never matches. The length is compared before the bytes.
bool otherHashMatches(const ETS_OTHER_HASH* hash, const Bytes& der)
{
    if (!hash)
        return false;
    const EVP_MD* md = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    if (hash->type == ETS_OTHER_HASH_SHA1) {
        md = EVP_sha1();
        expected = hash->d.sha1Hash;
    } else if (hash->d.otherHash) {
        md = digestByObject(hash->d.otherHash->hashAlgorithm->algorithm);
        expected = hash->d.otherHash->hashValue;
    }
    if (!md || !expected)
        return false;
    const Bytes h = digestOf(md, der);
    return !h.empty() && static_cast<int>(h.size()) == ASN1_STRING_length(expected) &&
        std::equal(h.begin(), h.end(), ASN1_STRING_get0_data(expected));
}

// The hash must match first. An absent issuerSerial lets the hash decide alone. When present, the
// serial must be equal and at least one directoryName entry must equal the certificate's issuer.
// Other GeneralName kinds are ignored.
bool certRefMatches(const ETS_OTHER_CERT_ID* ref, X509* cert)
{
    if (!ref || !otherHashMatches(ref->otherCertHash, derOf(cert, ASN1_ITEM_rptr(X509))))
        return false;
    if (!ref->issuerSerial)
        return true;
    if (ASN1_INTEGER_cmp(ref->issuerSerial->serial, X509_get0_serialNumber(cert)) != 0)
        return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(ref->issuerSerial->issuer); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(ref->issuerSerial->issuer, i);
        if (name->type == GEN_DIRNAME && X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(cert)) == 0)
            return true;
    }
    return false;
}

} // namespace devcsp::xlong
