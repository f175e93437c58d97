// Verification of the signers of a signed message, and the CAdES and
// CryptoAPI verification functions built on it.
#include "der.h"
#include "internal.h"

#include <openssl/objects.h>

#include <cstring>

namespace devcsp {
// Status of the time-stamp evidence of a signer (CAdES-T, X Long Type 1) when
// it is asked for or present; error and detail describe a failure (xlong_bridge.cpp).
int evidenceStatus(CMS_SignerInfo* si, DWORD cadesType, DWORD& error, std::string& detail);

namespace {
using Pieces = std::vector<std::pair<const uint8_t*, size_t>>;

// Certificates embedded in the message are tried first, then the system stores "My", "CA" and
// "Root" in that order. The first certificate that CMS_SignerInfo_cert_cmp matches against the
// signer identifier wins. Returns null when nothing matches, and verifySigner turns that into a
// signer-not-found verdict.
CertEntryPtr findSignerCert(CMS_SignerInfo* si, STACK_OF(X509) * msgCerts)
{
    for (int i = 0; i < sk_X509_num(msgCerts); ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(msgCerts, i)) == 0)
            return makeEntry(sk_X509_value(msgCerts, i));
    for (const char* n : {"My", "CA", "Root"})
        for (auto& e : systemStoreEntries(n))
            if (CMS_SignerInfo_cert_cmp(si, e->x509.get()) == 0)
                return e;
    return nullptr;
}

// Used only when the signer has no signed attributes. The signature value is checked directly
// against the already computed digest, with the signature digest set to md, so the content never
// has to be hashed again. Any failure to set up the context counts as an invalid signature.
bool signatureOverDigestValid(CMS_SignerInfo* si, EVP_PKEY* pkey, const EVP_MD* md, const Bytes& digest)
{
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0 &&
        EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(sig), static_cast<size_t>(ASN1_STRING_length(sig)),
            digest.data(), digest.size()) == 1;
}

// Status and error are always set together, so a verdict never carries a status from one check and
// an error from another.
void setStatus(SignerVerdict& v, DWORD status, DWORD error)
{
    v.status = status;
    v.error = error;
}

// The outer digest algorithm list and the signer versions, from the input or,
// when that is not DER, from the message encoded again.
bool signedDataFields(const Parsed& m, der::SignedDataFields& f, Bytes& encoded)
{
    // The pieces written into f point into the bytes they were read from. That is why the
    // re-encoded copy is handed back through encoded: the caller keeps it alive for as long as it
    // uses f.
    if (m.input && der::signedDataFields(m.input, m.length, f))
        return true;
    encoded = encodeDer<Bytes>([&](unsigned char** b) { return i2d_CMS_ContentInfo(m.cms.get(), b); });
    // A failed encode can leave entries on the OpenSSL error queue. Clearing it keeps them from
    // being reported by a later, unrelated call.
    ERR_clear_error();
    return !encoded.empty() && der::signedDataFields(encoded.data(), encoded.size(), f);
}

bool listed(const ASN1_OBJECT* obj, const std::vector<der::Piece>& oids)
{
    // The comparison uses OBJ_length and OBJ_get0_data, so each piece must hold only the OID's
    // content octets, without tag and length. A match needs equal length and equal bytes.
    const size_t n = OBJ_length(obj);
    for (const auto& o : oids)
        if (o.second == n && std::memcmp(o.first, OBJ_get0_data(obj), n) == 0)
            return true;
    return false;
}

// A signature algorithm fits the key: the key's own algorithm, or a
// signature-with-hash algorithm for this key type and digest.
bool signatureAlgorithmFits(const X509_ALGOR* sigAlg, const EVP_PKEY* pkey, const EVP_MD* md)
{
    // Example: an RSA key with sha256WithRSAEncryption resolves through OBJ_find_sigid_algs to
    // sha256 plus rsaEncryption. It fits only when md is SHA-256. A bare rsaEncryption fits
    // through the keyNid test. A signature OID that names no digest accepts any md.
    const int nid = sigAlg ? OBJ_obj2nid(sigAlg->algorithm) : NID_undef;
    const int keyNid = EVP_PKEY_get_base_id(pkey);
    if (nid == NID_undef)
        return false;
    if (nid == keyNid)
        return true;
    int mdNid = NID_undef, pkNid = NID_undef;
    return OBJ_find_sigid_algs(nid, &mdNid, &pkNid) && pkNid == keyNid &&
        (mdNid == NID_undef || mdNid == EVP_MD_get_type(md));
}

// The identifiers of signer `index` agree with its key and the message: the
// version with the kind of signer identifier, the digest algorithm with the
// key and the outer list, the signature algorithm with the key and digest.
bool signerIdentifiersValid(const Parsed& m, int index, CMS_SignerInfo* si, const X509_ALGOR* digAlg,
    const X509_ALGOR* sigAlg, EVP_PKEY* pkey, const EVP_MD* md)
{
    der::SignedDataFields f;
    Bytes encoded;
    // The versions come from the DER itself, so an index past the signers found there fails the
    // check instead of reading out of range.
    if (!signedDataFields(m, f, encoded) || index >= static_cast<int>(f.signerVersions.size()))
        return false;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1)
        return false;
    const int version = f.signerVersions[static_cast<size_t>(index)];
    // A signer identified by subject key identifier must be version 3, and one identified by
    // issuer and serial must be version 1. The digest OID must also appear in the outer
    // digestAlgorithms list.
    return version == (keyId ? 3 : 1) && listed(digAlg->algorithm, f.digestAlgorithms) && keyMatchesDigest(pkey, md) &&
        signatureAlgorithmFits(sigAlg, pkey, md);
}
} // namespace

// Returns FALSE only for caller errors: a bad index, or detached data that was not supplied. Every
// verification outcome returns TRUE with v.status and v.error filled in. The checks run in this
// order: signing time, signer certificate, algorithm consistency and digest, signature, content
// type, then, only when checkChain is set, the chain and the time-stamp evidence.
bool verifySigner(
    Parsed& m, DWORD index, const SignedContent& signedContent, DWORD cadesType, bool checkChain, SignerVerdict& v)
{
    v = SignerVerdict();
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(m.cms.get());
    // An index above INT_MAX turns negative after the cast, so the < 0 test catches it as well.
    if (static_cast<int>(index) < 0 || static_cast<int>(index) >= sk_CMS_SignerInfo_num(sis))
        return fail(CRYPT_E_NO_SIGNER);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, static_cast<int>(index));
    Pieces content;
    // Explicit detached pieces take precedence. A precomputed digest source needs no content.
    // Otherwise the embedded content is used, and without any of these the call fails.
    if (signedContent.pieces)
        content = *signedContent.pieces;
    else if (!signedContent.digests && m.hasContent)
        content = {{m.content, m.contentLen}};
    else if (!signedContent.digests)
        return fail(CRYPT_E_NOT_FOUND); // a detached signature needs its data

    // Signing time, when the signer has one.
    int ti = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (ti >= 0) {
        ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, ti), 0);
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)) {
            // UTCTime and GeneralizedTime share the union as ASN1_TIME strings, so one member
            // serves both types. Any other type leaves hasSigningTime false.
            v.signingTime = asn1TimeToFileTime(t->value.utctime);
            v.hasSigningTime = true;
        }
    }

    X509StackPtr msgCerts(CMS_get1_certs(m.cms.get()));
    v.cert = findSignerCert(si, msgCerts.get());
    // A missing certificate is a verdict, not a call failure, so CAdES callers still receive
    // verification info carrying this status.
    if (!v.cert) {
        setStatus(v, CADES_VERIFY_SIGNER_NOT_FOUND, CRYPT_E_SIGNER_NOT_FOUND);
        return true;
    }
    // CMS_SignerInfo_verify takes the public key from the signer certificate set here, so this
    // must happen before the signed-attribute check.
    CMS_SignerInfo_set1_signer_cert(si, v.cert->x509.get());

    X509_ALGOR *digAlg = nullptr, *sigAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digAlg, &sigAlg);
    const EVP_MD* md = digAlg ? EVP_get_digestbyobj(digAlg->algorithm) : nullptr;
    EVP_PKEY* pkey = X509_get0_pubkey(v.cert->x509.get());
    Bytes digest;
    // Without signed attributes the signature value is over this same
    // digest: the content is never needed whole.
    const bool digested =
        md && (signedContent.digests ? signedContent.digests->digest(md, digest) : digestPieces(md, content, digest));
    // An unknown digest, a missing key, inconsistent identifiers and a failed digest computation
    // all give the same verdict: bad signature with CRYPT_E_UNKNOWN_ALGO.
    if (!md || !pkey || !signerIdentifiersValid(m, static_cast<int>(index), si, digAlg, sigAlg, pkey, md) ||
        !digested) {
        setStatus(v, CADES_VERIFY_BAD_SIGNATURE, CRYPT_E_UNKNOWN_ALGO);
        ERR_clear_error();
        return true;
    }
    // With signed attributes, three checks run in order. The messageDigest attribute must equal
    // the computed digest byte for byte. The signature must verify over the signed attributes. The
    // contentType attribute must equal eContentType. The lastpos value -3 rejects a repeated
    // attribute, or one with more than one value.
    if (CMS_signed_get_attr_count(si) > 0) {
        ASN1_OCTET_STRING* md0 = static_cast<ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        if (!md0 || static_cast<size_t>(ASN1_STRING_length(md0)) != digest.size() ||
            std::memcmp(ASN1_STRING_get0_data(md0), digest.data(), digest.size()) != 0) {
            setStatus(v, CADES_VERIFY_BAD_SIGNATURE, CRYPT_E_HASH_VALUE);
            return true;
        }
        if (CMS_SignerInfo_verify(si) != 1) {
            ERR_clear_error();
            setStatus(v, CADES_VERIFY_BAD_SIGNATURE, NTE_BAD_SIGNATURE);
            return true;
        }
        ASN1_OBJECT* ct = static_cast<ASN1_OBJECT*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
        if (!ct || OBJ_cmp(ct, CMS_get0_eContentType(m.cms.get())) != 0) {
            setStatus(v, CADES_VERIFY_ECONTENTTYPE_NO_MATCH, CRYPT_E_MSG_ERROR);
            return true;
        }
    } else if (!signatureOverDigestValid(si, pkey, md, digest)) {
        ERR_clear_error();
        setStatus(v, CADES_VERIFY_BAD_SIGNATURE, NTE_BAD_SIGNATURE);
        return true;
    }
    ERR_clear_error();
    // The CryptoAPI path passes false, so its verdict rests on the signature alone.
    if (!checkChain)
        return true;

    // Message certificates are offered to buildChain as extra intermediates. An untrusted root
    // gets its own error code, and every other trust error maps to CERT_E_CHAINING.
    std::vector<X509*> extra;
    for (int i = 0; i < sk_X509_num(msgCerts.get()); ++i)
        extra.push_back(sk_X509_value(msgCerts.get(), i));
    ChainResult chain = buildChain(v.cert->x509.get(), extra);
    if (chain.trustErrors) {
        setStatus(v, CADES_VERIFY_NO_CHAIN,
            (chain.trustErrors & CERT_TRUST_IS_UNTRUSTED_ROOT) ? CERT_E_UNTRUSTEDROOT : CERT_E_CHAINING);
        return true;
    }
    DWORD err = 0;
    // evidenceStatus judges time-stamp evidence for the requested CAdES type. Only a non-success
    // status replaces the verdict and supplies v.detail.
    int st = evidenceStatus(si, cadesType, err, v.detail);
    if (st != CADES_VERIFY_SUCCESS)
        setStatus(v, static_cast<DWORD>(st), err);
    return true;
}

namespace {
// pub must stay the first member. The handle given out is &pub, and CadesFreeVerificationInfo
// casts it back to InfoHolder. signingTime gives pSigningTime storage that lives exactly as long
// as the handle.
struct InfoHolder {
    CADES_VERIFICATION_INFO pub{}; // first member: the handle is &pub
    FILETIME signingTime{};
};

// The holder is registered as a VerifyInfo handle and owned by the caller until
// CadesFreeVerificationInfo. pSignerCert and pSigningTime stay null when the verdict has no
// certificate or no signing time.
PCADES_VERIFICATION_INFO makeInfo(const SignerVerdict& v)
{
    auto* h = new InfoHolder();
    h->pub.dwSize = sizeof(CADES_VERIFICATION_INFO);
    h->pub.dwStatus = v.status;
    if (v.cert)
        h->pub.pSignerCert = newContext(v.cert, nullptr);
    if (v.hasSigningTime) {
        h->signingTime = v.signingTime;
        h->pub.pSigningTime = &h->signingTime;
    }
    registerHandle(&h->pub, Kind::VerifyInfo);
    return &h->pub;
}

DWORD requestedType(PCADES_VERIFY_MESSAGE_PARA p)
{
    // A caller structure smaller than CADES_VERIFICATION_PARA is never read for dwCadesType. In
    // that case, or with no structure at all, CADES_DEFAULT applies.
    if (p && p->pCadesVerifyPara && p->pCadesVerifyPara->dwSize >= sizeof(CADES_VERIFICATION_PARA))
        return p->pCadesVerifyPara->dwCadesType;
    return CADES_DEFAULT;
}

// Zero pieces are accepted even with null arrays. A zero-length piece may have a null pointer.
// Example: n = 2, cb = {3, 0}, pb = {p, nullptr} succeeds with two pieces, while cb = {3, 1} with
// the same pb fails.
bool piecesFrom(DWORD n, const BYTE* pb[], const DWORD cb[], Pieces& out)
{
    if (n > 0 && (!pb || !cb))
        return false;
    for (DWORD i = 0; i < n; ++i) {
        if (cb[i] && !pb[i])
            return false;
        out.emplace_back(pb[i], cb[i]);
    }
    return true;
}

BOOL cadesVerify(PCADES_VERIFY_MESSAGE_PARA p, DWORD index, const BYTE* blob, DWORD cb, const Pieces* detached,
    PCRYPT_DATA_BLOB* ppContent, PCADES_VERIFICATION_INFO* ppInfo)
{
    // Outputs are nulled first, so every FALSE return leaves them empty.
    if (ppContent)
        *ppContent = nullptr;
    if (ppInfo)
        *ppInfo = nullptr;
    if (!p || p->dwSize < sizeof(CADES_VERIFY_MESSAGE_PARA) || !blob || !cb)
        return fail(E_INVALIDARG);
    auto m = parseSigned(blob, cb);
    if (!m)
        return FALSE;
    SignedContent content;
    content.pieces = detached;
    // cadesVerifyParsed returns TRUE even for a failing verdict. In that case the status is in
    // *ppInfo and the error detail is set.
    if (!cadesVerifyParsed(*m, index, content, requestedType(p), ppInfo))
        return FALSE;
    // Content is handed back on every TRUE return, including one with a failing verdict. Detached
    // calls never return content, because it belongs to the caller.
    if (ppContent && !detached && m->hasContent)
        *ppContent = newBlob(m->content, m->contentLen);
    return TRUE;
}

BOOL cryptVerify(PCRYPT_VERIFY_MESSAGE_PARA p, DWORD index, const BYTE* blob, DWORD cb, const Pieces* detached,
    BYTE* pbDecoded, DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert)
{
    if (ppSignerCert)
        *ppSignerCert = nullptr;
    if (!p || p->cbSize < sizeof(CRYPT_VERIFY_MESSAGE_PARA) || !blob || !cb)
        return fail(E_INVALIDARG);
    auto m = parseSigned(blob, cb);
    if (!m)
        return FALSE;
    SignerVerdict v;
    SignedContent content;
    content.pieces = detached;
    // The CryptoAPI form skips the chain and evidence checks, and turns any non-success verdict
    // into a FALSE return carrying v.error.
    if (!verifySigner(*m, index, content, CADES_DEFAULT, false, v))
        return FALSE;
    if (v.status != CADES_VERIFY_SUCCESS)
        return fail(v.error);
    // This is the size-query protocol. A null pbDecoded reports only the length. A buffer that is
    // too small gets the needed length plus ERROR_MORE_DATA. Example: 100 bytes of content and
    // *pcbDecoded = 64 store 100 and fail. Detached calls leave *pcbDecoded untouched.
    if (pcbDecoded && !detached) {
        size_t len = m->hasContent ? m->contentLen : 0;
        // A content length that does not fit in a DWORD cannot be reported, so the call fails
        // instead of truncating.
        if (len > 0xFFFFFFFFu)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        if (pbDecoded && *pcbDecoded < len) {
            *pcbDecoded = static_cast<DWORD>(len);
            return fail(ERROR_MORE_DATA);
        }
        if (pbDecoded && len)
            std::memcpy(pbDecoded, m->content, len);
        *pcbDecoded = static_cast<DWORD>(len);
    }
    // A success verdict implies findSignerCert found a certificate, so v.cert is set here.
    if (ppSignerCert)
        *ppSignerCert = newContext(v.cert, nullptr);
    return TRUE;
}
} // namespace

// Returns FALSE only when verifySigner rejects the call itself. Otherwise *ppInfo gets a fresh
// handle, and a failing verdict passes v.error and v.detail to setErrorDetail while still
// returning TRUE.
BOOL cadesVerifyParsed(
    Parsed& m, DWORD index, const SignedContent& content, DWORD cadesType, PCADES_VERIFICATION_INFO* ppInfo)
{
    if (ppInfo)
        *ppInfo = nullptr;
    SignerVerdict v;
    if (!verifySigner(m, index, content, cadesType, true, v))
        return FALSE;
    if (ppInfo)
        *ppInfo = makeInfo(v);
    if (v.status != CADES_VERIFY_SUCCESS)
        setErrorDetail(v.error, v.detail);
    return TRUE;
}
} // namespace devcsp

using namespace devcsp;

extern "C" {
// Attached form: the signed data is taken from the message, and on TRUE it is also returned
// through ppContent.
BOOL CadesVerifyMessage(PCADES_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex, const BYTE* pbSignedBlob,
    DWORD cbSignedBlob, PCRYPT_DATA_BLOB* ppContent, PCADES_VERIFICATION_INFO* ppVerificationInfo)
{
    return cadesVerify(pVerifyPara, dwSignerIndex, pbSignedBlob, cbSignedBlob, nullptr, ppContent, ppVerificationInfo);
}

// The caller's buffers are treated as the signed data, in array order, as if joined end to end.
BOOL CadesVerifyDetachedMessage(PCADES_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
    DWORD rgcbToBeSigned[], PCADES_VERIFICATION_INFO* ppVerificationInfo)
{
    if (ppVerificationInfo)
        *ppVerificationInfo = nullptr;
    Pieces pieces;
    if (!piecesFrom(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, pieces))
        return fail(E_INVALIDARG);
    return cadesVerify(
        pVerifyPara, dwSignerIndex, pbDetachedSignBlob, cbDetachedSignBlob, &pieces, nullptr, ppVerificationInfo);
}

// The registry check runs before the cast, so a foreign or already-freed pointer fails with
// E_INVALIDARG. The handle is unregistered before deletion so it cannot be freed twice.
BOOL CadesFreeVerificationInfo(PCADES_VERIFICATION_INFO pVerificationInfo)
{
    if (!isHandle(pVerificationInfo, Kind::VerifyInfo))
        return fail(E_INVALIDARG);
    unregisterHandle(pVerificationInfo);
    auto* h = reinterpret_cast<InfoHolder*>(pVerificationInfo);
    if (h->pub.pSignerCert)
        CertFreeCertificateContext(h->pub.pSignerCert);
    delete h;
    return TRUE;
}

// Attached form: decoded content is returned through pbDecoded and pcbDecoded using the size-query
// rules of cryptVerify.
BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex, const BYTE* pbSignedBlob,
    DWORD cbSignedBlob, BYTE* pbDecoded, DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert)
{
    return cryptVerify(
        pVerifyPara, dwSignerIndex, pbSignedBlob, cbSignedBlob, nullptr, pbDecoded, pcbDecoded, ppSignerCert);
}

// Detached form: null decoded buffers are passed, because the content is the caller's own data.
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
    DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert)
{
    if (ppSignerCert)
        *ppSignerCert = nullptr;
    Pieces pieces;
    if (!piecesFrom(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, pieces))
        return fail(E_INVALIDARG);
    return cryptVerify(
        pVerifyPara, dwSignerIndex, pbDetachedSignBlob, cbDetachedSignBlob, &pieces, nullptr, nullptr, ppSignerCert);
}
}
