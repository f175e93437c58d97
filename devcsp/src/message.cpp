// Decoded messages (CryptMsg*), co-signing and CAdES type queries.
#include "der.h"
#include "internal.h"

#include <openssl/objects.h>

#include <cstring>

namespace devcsp {
namespace {
// The state behind a decode handle. input collects the bytes of CryptMsgUpdate until the final
// call, parsed then holds the decoded message, and failed records a decode that did not work so
// that later updates are refused.
struct Msg {
    DWORD flags = 0;
    Bytes input;
    std::unique_ptr<Parsed> parsed;
    bool failed = false;
    // Content given after a detached signature is hashed as it arrives, with
    // every digest algorithm of the signers, and not kept: a signer is
    // verified against these digests (one without signed attributes too, its
    // signature value being over the same digest).
    ContentDigests detachedDigests;
    // Set by the first content update after a detached signature; from then on the message's
    // content is taken from detachedDigests and not from parsed.
    bool haveDetachedContent = false;
    Bytes encoded; // cache of CMSG_ENCODED_MESSAGE between the length and data calls
    bool encodedValid = false;
    bool modified = false; // a signer or certificate was added since decoding
};

// A handle registered as any other kind, encode handles included, yields null.
Msg* msgFromHandle(HCRYPTMSG h) { return isHandle(h, Kind::Msg) ? static_cast<Msg*>(h) : nullptr; }

std::string oidText(const ASN1_OBJECT* o)
{
    char buf[128];
    // Gives the numeric dotted form; an OID whose text does not fit in 127 characters gives an
    // empty string rather than a truncated one.
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 && n < static_cast<int>(sizeof buf) ? std::string(buf) : std::string();
}

struct Attr {
    std::string oid;
    std::vector<Bytes> values;
};

// Copies each attribute into owned form, the OID text plus each value re-encoded as DER, so the
// result no longer depends on the OpenSSL objects; get(i) supplies attribute i for i from 0 to
// n-1.
template <typename Get>
std::vector<Attr> collectAttributes(int n, Get get)
{
    std::vector<Attr> attrs;
    for (int i = 0; i < n; ++i) {
        X509_ATTRIBUTE* at = get(i);
        Attr a;
        a.oid = oidText(X509_ATTRIBUTE_get0_object(at));
        for (int j = 0; j < X509_ATTRIBUTE_count(at); ++j) {
            a.values.push_back(
                encodeDer<Bytes>([&](unsigned char** b) { return i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(at, j), b); }));
        }
        attrs.push_back(std::move(a));
    }
    return attrs;
}

// Rounds up to a multiple of 8 so each piece of the flattened block starts aligned: 13 becomes 16,
// while 16 and 0 stay as they are.
size_t align8(size_t v) { return (v + 7) & ~size_t(7); }

// Size of the CRYPT_ATTRIBUTES block of these attributes; with a destination,
// lays the block out there (its pointers point into the block itself).
size_t flattenAttributes(const std::vector<Attr>& attrs, uint8_t* base)
{
    // The layout is the header, then the attribute array, then for each attribute its blob array,
    // its zero-terminated OID and its values. For example, an OID "1.2.3" takes align8(6) = 8
    // bytes and a 3-byte value takes 8. The sizing pass and the filling pass run the same offset
    // arithmetic on the same attrs, so they agree.
    size_t off = align8(sizeof(CRYPT_ATTRIBUTES));
    size_t arrOff = off;
    off += align8(attrs.size() * sizeof(CRYPT_ATTRIBUTE));
    if (base) {
        auto* head = reinterpret_cast<CRYPT_ATTRIBUTES*>(base);
        head->cAttr = static_cast<DWORD>(attrs.size());
        head->rgAttr = attrs.empty() ? nullptr : reinterpret_cast<CRYPT_ATTRIBUTE*>(base + arrOff);
    }
    for (size_t i = 0; i < attrs.size(); ++i) {
        size_t blobsOff = off;
        off += align8(attrs[i].values.size() * sizeof(CRYPT_ATTR_BLOB));
        size_t oidOff = off;
        off += align8(attrs[i].oid.size() + 1);
        if (base) {
            auto& a = reinterpret_cast<CRYPT_ATTRIBUTE*>(base + arrOff)[i];
            std::memcpy(base + oidOff, attrs[i].oid.c_str(), attrs[i].oid.size() + 1);
            a.pszObjId = reinterpret_cast<char*>(base + oidOff);
            a.cValue = static_cast<DWORD>(attrs[i].values.size());
            a.rgValue = attrs[i].values.empty() ? nullptr : reinterpret_cast<CRYPT_ATTR_BLOB*>(base + blobsOff);
        }
        for (size_t j = 0; j < attrs[i].values.size(); ++j) {
            const Bytes& v = attrs[i].values[j];
            if (base) {
                auto* blob = reinterpret_cast<CRYPT_ATTR_BLOB*>(base + blobsOff) + j;
                blob->cbData = static_cast<DWORD>(v.size());
                // pbData points at the current offset even for an empty value, which then takes no
                // space.
                blob->pbData = base + off;
                if (!v.empty())
                    std::memcpy(base + off, v.data(), v.size());
            }
            off += align8(v.size());
        }
    }
    return off;
}

// The int cast turns indexes of 2^31 and above negative, so they are rejected along with those
// past the last signer: 0xFFFFFFFF becomes -1 and the result is null.
CMS_SignerInfo* signerAt(Msg* m, DWORD index)
{
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(m->parsed->cms.get());
    if (static_cast<int>(index) < 0 || static_cast<int>(index) >= sk_CMS_SignerInfo_num(sis))
        return nullptr;
    return sk_CMS_SignerInfo_value(sis, static_cast<int>(index));
}

// The message's own content; detached content is not kept.
Pieces contentOf(Msg* m)
{
    // Once detached content has been given, this returns no pieces, since that content exists only
    // as digests.
    if (m->parsed->hasContent && !m->haveDetachedContent)
        return {{m->parsed->content, m->parsed->contentLen}};
    return {};
}

// The digest of the content with md: of the detached content given, or of
// the message's own.
bool contentDigest(Msg* m, const EVP_MD* md, Bytes& out)
{
    // For detached content, only the algorithms started in startDetachedDigests are available; any
    // other md makes this return false.
    if (m->haveDetachedContent)
        return m->detachedDigests.digest(md, out);
    return digestPieces(md, contentOf(m), out);
}

// After a detached signature is decoded: a running digest for each digest
// algorithm of its signers.
void startDetachedDigests(Msg* m)
{
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(m->parsed->cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(sis); ++i) {
        X509_ALGOR* digAlg = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(sis, i), nullptr, nullptr, &digAlg, nullptr);
        // A digest algorithm OpenSSL does not know is skipped; contentDigest later fails for that
        // algorithm.
        if (const EVP_MD* md = digAlg ? EVP_get_digestbyobj(digAlg->algorithm) : nullptr)
            m->detachedDigests.add(md);
    }
    // Clears whatever errors the lookups left on the OpenSSL queue.
    ERR_clear_error();
}

bool encodeMessage(Msg* m, Bytes& out)
{
    if (!m->modified) { // the message as it was given, without trailing zero bytes
        out.clear();
        // parsed->length excludes trailing zero bytes, so the output is the input as given without
        // that padding.
        append(out, m->input.data(), m->parsed->length);
        return true;
    }
    Pieces content = contentOf(m);
    // Content that the parser read in place from the input is not inside cms, so it is passed in
    // to be put back into the encapsulated content; a detached message gets no content.
    bool splice = m->parsed->contentOutside && !(m->flags & CMSG_DETACHED_FLAG);
    if (!encodeWithContent(m->parsed->cms.get(), splice ? &content : nullptr, out))
        return false;
    // The re-encoded bytes and the original input are then passed to der::keepSignerOrder, which
    // works on out.
    der::keepSignerOrder(out, m->input.data(), m->input.size());
    return true;
}

// Adds a signer to a copy of the message and keeps the copy only when the
// whole addition worked, so that a failure leaves the message unchanged.
BOOL addSignerToMsg(Msg* m, const CMSG_SIGNER_ENCODE_INFO* s, bool cades, const CADES_SIGN_PARA* cp)
{
    if (!m->parsed)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    // Either detached content has been given or the message carries its own; a detached signature
    // with no content yet fails with CRYPT_E_NOT_FOUND.
    bool haveContent = m->haveDetachedContent || m->parsed->hasContent;
    if (!haveContent)
        return fail(CRYPT_E_NOT_FOUND);
    CertEntryPtr cert;
    EVP_PKEY* key = nullptr;
    const EVP_MD* md = nullptr;
    if (!signerFromEncodeInfo(s, cert, key, md))
        return FALSE;
    // A non-zero count with no array is refused before any digest or copy is made.
    if (s->cAuthAttr && !s->rgAuthAttr)
        return fail(E_INVALIDARG);
    Bytes digest;
    if (!contentDigest(m, md, digest))
        return fail(m->haveDetachedContent ? CRYPT_E_NOT_FOUND : NTE_FAIL);
    // The DER round trip makes an independent copy; signing changes only the copy, and cms is
    // replaced only when every step has worked.
    const Bytes der = encodeDer<Bytes>([&](unsigned char** b) { return i2d_CMS_ContentInfo(m->parsed->cms.get(), b); });
    const unsigned char* q = der.data();
    CmsPtr copy(der.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &q, static_cast<long>(der.size())));
    if (!copy) {
        ERR_clear_error();
        return fail(CRYPT_E_MSG_ERROR);
    }
    SignerParams params;
    params.cert = cert->x509.get();
    params.key = key;
    params.md = md;
    params.cades = cades;
    params.cAuthAttr = s->cAuthAttr;
    params.rgAuthAttr = s->rgAuthAttr;
    CMS_SignerInfo* si = addSigner(copy.get(), params, digest);
    bool ok = si != nullptr;
    // Only CAdES co-signing puts the signer's certificate into the message; CMSG_CTRL_ADD_SIGNER
    // leaves the certificate set as it is.
    if (ok && cades) {
        if (!CMS_add1_cert(copy.get(), cert->x509.get()))
            ERR_clear_error(); // already present
        if (cp && cp->dwCadesType == CADES_X_LONG_TYPE_1) {
            // Every certificate of the copy, including the one just added, is passed as extra
            // chain material; the stack's references keep them alive while extendXLong runs.
            X509StackPtr certs(CMS_get1_certs(copy.get()));
            std::vector<X509*> extra;
            for (int i = 0; i < sk_X509_num(certs.get()); ++i)
                extra.push_back(sk_X509_value(certs.get(), i));
            ok = extendXLong(si, cert->x509.get(), extra, cp, md);
        }
    }
    if (!ok)
        return FALSE;
    // Committing the copy drops any cached encoding and marks the message modified, so
    // encodeMessage re-encodes it instead of returning the input.
    m->parsed->cms = std::move(copy);
    m->encodedValid = false;
    m->modified = true;
    return TRUE;
}

bool hasAttr(CMS_SignerInfo* si, const char* oid, bool signedAttr)
{
    Asn1ObjectPtr o(OBJ_txt2obj(oid, 1));
    // A lastpos of -1 searches from the first attribute; any index of 0 or above means at least
    // one attribute with that OID is present.
    int i = signedAttr ? CMS_signed_get_attr_by_OBJ(si, o.get(), -1) : CMS_unsigned_get_attr_by_OBJ(si, o.get(), -1);
    return i >= 0;
}

DWORD cadesLevel(CMS_SignerInfo* si)
{
    // The order matters. X Long Type 1 is tested first because it requires this unsigned attribute
    // as well; then CADES_T; then CADES_BES when either of the two signed attributes is present;
    // otherwise PKCS7_TYPE.
    bool ts = hasAttr(si, "1.2.840.113549.1.9.16.2.14", false);
    if (ts && hasXLongAttributes(si))
        return CADES_X_LONG_TYPE_1;
    if (ts)
        return CADES_T;
    if (hasAttr(si, "1.2.840.113549.1.9.16.2.47", true) || hasAttr(si, "1.2.840.113549.1.9.16.2.12", true))
        return CADES_BES;
    return PKCS7_TYPE;
}
} // namespace

bool hasXLongAttributes(CMS_SignerInfo* si)
{
    // All five OIDs must be present as unsigned attributes; one missing gives false.
    for (const char* oid : {"1.2.840.113549.1.9.16.2.21", "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
             "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"})
        if (!hasAttr(si, oid, false))
            return false;
    return true;
}
BOOL paramOutput(const void* data, size_t len, void* pvData, DWORD* pcbData)
{
    if (!pcbData)
        return fail(E_INVALIDARG);
    // The length must fit the DWORD output; a larger one fails before anything is written.
    if (len > 0xFFFFFFFFu)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!pvData) {
        *pcbData = static_cast<DWORD>(len);
        return TRUE;
    }
    // The needed length is written back so the caller can retry: a 10-byte value with *pcbData of
    // 4 sets it to 10 and fails with ERROR_MORE_DATA.
    if (*pcbData < len) {
        *pcbData = static_cast<DWORD>(len);
        return fail(ERROR_MORE_DATA);
    }
    if (len)
        std::memcpy(pvData, data, len);
    *pcbData = static_cast<DWORD>(len);
    return TRUE;
}
} // namespace devcsp

using namespace devcsp;

extern "C" {
HCRYPTMSG CryptMsgOpenToDecode(DWORD /*dwMsgEncodingType*/, DWORD dwFlags, DWORD dwMsgType,
    HCRYPTPROV_LEGACY /*hCryptProv*/, PCERT_INFO /*pRecipientInfo*/, PCMSG_STREAM_INFO pStreamInfo)
{
    // Streaming decode is refused, so the whole message must arrive through CryptMsgUpdate. A type
    // of 0 accepts the message as signed; any other type except CMSG_SIGNED is refused.
    if (pStreamInfo)
        return setError(ERROR_NOT_SUPPORTED), nullptr;
    if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED)
        return setError(CRYPT_E_INVALID_MSG_TYPE), nullptr;
    // The handle is the Msg address, registered so that later calls can check it; CryptMsgClose
    // frees it.
    auto* m = new Msg();
    m->flags = dwFlags;
    registerHandle(m, Kind::Msg);
    return m;
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    // Encode handles are handed to the encode code first; only after that must the handle be a
    // decode handle.
    if (isEncodeHandle(hCryptMsg))
        return encodeUpdate(hCryptMsg, pbData, cbData, fFinal);
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    if (cbData && !pbData)
        return fail(E_INVALIDARG);
    // A failed decode is final for this handle.
    if (m->failed)
        return fail(CRYPT_E_MSG_ERROR);
    if (m->parsed) {
        // After a detached signature, further updates carry the signed content.
        if (!(m->flags & CMSG_DETACHED_FLAG))
            return fail(CRYPT_E_MSG_ERROR);
        // Every update after parsing, including one with fFinal, feeds the running digests, and
        // the content itself is not stored.
        if (!m->detachedDigests.update(pbData, cbData))
            return fail(NTE_FAIL);
        m->haveDetachedContent = true;
        m->encodedValid = false;
        return TRUE;
    }
    // Bytes accumulate until fFinal and nothing is parsed before that, so parameter queries made
    // earlier fail with CRYPT_E_STREAM_MSG_NOT_READY.
    append(m->input, pbData, cbData);
    if (!fFinal)
        return TRUE;
    // parsed may point into input, which is why later updates go only to the digests and never
    // append to input.
    m->parsed = parseSigned(m->input.data(), m->input.size());
    if (!m->parsed) {
        m->failed = true;
        return FALSE;
    }
    // For a detached message, one running digest per signer algorithm is started now, before any
    // content arrives.
    if (m->flags & CMSG_DETACHED_FLAG)
        startDetachedDigests(m);
    return TRUE;
}

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData)
{
    if (isEncodeHandle(hCryptMsg))
        return encodeGetParam(hCryptMsg, dwParamType, pvData, pcbData);
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m || !pcbData)
        return fail(!m ? ERROR_INVALID_HANDLE : E_INVALIDARG);
    if (!m->parsed)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    CMS_ContentInfo* cms = m->parsed->cms.get();
    switch (dwParamType) {
    case CMSG_TYPE_PARAM: {
        DWORD t = CMSG_SIGNED;
        return paramOutput(&t, sizeof t, pvData, pcbData);
    }
    case CMSG_CONTENT_PARAM: {
        Pieces c = contentOf(m);
        if (c.empty())
            return fail(CRYPT_E_NOT_FOUND);
        // This returns only the message's own content; once detached content has been given it
        // fails with CRYPT_E_NOT_FOUND.
        return paramOutput(c[0].first, c[0].second, pvData, pcbData);
    }
    case CMSG_INNER_CONTENT_TYPE_PARAM: {
        std::string oid = oidText(CMS_get0_eContentType(cms));
        // The length includes the terminating zero.
        return paramOutput(oid.c_str(), oid.size() + 1, pvData, pcbData);
    }
    case CMSG_SIGNER_COUNT_PARAM: {
        DWORD n = static_cast<DWORD>(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)));
        return paramOutput(&n, sizeof n, pvData, pcbData);
    }
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM: {
        CMS_SignerInfo* si = signerAt(m, dwIndex);
        if (!si)
            return fail(CRYPT_E_INVALID_INDEX);
        bool auth = dwParamType == CMSG_SIGNER_AUTH_ATTR_PARAM;
        int n = auth ? CMS_signed_get_attr_count(si) : CMS_unsigned_get_attr_count(si);
        // A signer with no attributes of the requested kind fails instead of returning an empty
        // block.
        if (n <= 0)
            return fail(CRYPT_E_ATTRIBUTES_MISSING);
        std::vector<Attr> attrs = collectAttributes(
            n, [&](int i) { return auth ? CMS_signed_get_attr(si, i) : CMS_unsigned_get_attr(si, i); });
        size_t size = flattenAttributes(attrs, nullptr);
        if (size > 0xFFFFFFFFu)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        // The caller's buffer is zeroed and filled in place, and its internal pointers point into
        // the buffer itself.
        if (pvData && *pcbData >= size) {
            std::memset(pvData, 0, size);
            flattenAttributes(attrs, static_cast<uint8_t*>(pvData));
            *pcbData = static_cast<DWORD>(size);
            return TRUE;
        }
        // Length query or short buffer.
        return paramOutput(nullptr, size, pvData, pcbData);
    }
    case CMSG_CERT_COUNT_PARAM: {
        // CMS_get1_certs returns a stack holding its own references, which X509StackPtr releases
        // at the end of the scope.
        X509StackPtr certs(CMS_get1_certs(cms));
        DWORD n = static_cast<DWORD>(sk_X509_num(certs.get()));
        return paramOutput(&n, sizeof n, pvData, pcbData);
    }
    case CMSG_CERT_PARAM: {
        X509StackPtr certs(CMS_get1_certs(cms));
        // The same int cast as in signerAt applies: indexes from 2^31 up become negative and are
        // refused.
        X509* x = static_cast<int>(dwIndex) >= 0 && static_cast<int>(dwIndex) < sk_X509_num(certs.get())
            ? sk_X509_value(certs.get(), static_cast<int>(dwIndex))
            : nullptr;
        const Bytes der = x ? encodeDer<Bytes>([&](unsigned char** b) { return i2d_X509(x, b); }) : Bytes();
        if (der.empty())
            return fail(CRYPT_E_INVALID_INDEX);
        return paramOutput(der.data(), der.size(), pvData, pcbData);
    }
    case CMSG_ENCODED_MESSAGE: {
        // The first call, usually the length query, encodes and caches the message; a short-buffer
        // call keeps the cache too, so the data call returns the same bytes without encoding
        // again.
        if (!m->encodedValid) {
            if (!encodeMessage(m, m->encoded))
                return FALSE;
            m->encodedValid = true;
        }
        BOOL ok = paramOutput(m->encoded.data(), m->encoded.size(), pvData, pcbData);
        if (ok && pvData) { // the data call ends the protocol: drop the copy
            Bytes().swap(m->encoded);
            m->encodedValid = false;
        }
        return ok;
    }
    default:
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    }
}

BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD /*dwFlags*/, DWORD dwCtrlType, const void* pvCtrlPara)
{
    // Encode handles are not forwarded here as they are in the other message calls, so they fail
    // as invalid handles.
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    if (!m->parsed)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    switch (dwCtrlType) {
    case CMSG_CTRL_ADD_SIGNER:
        return addSignerToMsg(m, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara), false, nullptr);
    case CMSG_CTRL_ADD_CERT: {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvCtrlPara);
        if (!blob)
            return fail(E_INVALIDARG);
        // The blob is read as DER; anything that is not a certificate fails with
        // CRYPT_E_ASN1_BADTAG.
        CertEntryPtr e = makeEntry(blob->pbData, blob->cbData);
        if (!e)
            return fail(CRYPT_E_ASN1_BADTAG);
        if (!CMS_add1_cert(m->parsed->cms.get(), e->x509.get()))
            ERR_clear_error(); // already present
        m->encodedValid = false;
        m->modified = true;
        return TRUE;
    }
    default:
        return fail(CRYPT_E_CONTROL_TYPE);
    }
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg)
{
    // A null handle is accepted; nothing is done and the result is TRUE.
    if (!hCryptMsg)
        return TRUE;
    if (isEncodeHandle(hCryptMsg)) {
        encodeClose(hCryptMsg);
        return TRUE;
    }
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    unregisterHandle(m);
    delete m;
    return TRUE;
}

BOOL CadesMsgAddEnhancedSignature(HCRYPTMSG hCryptMsg, PCADES_COSIGN_PARA pCadesCosignPara)
{
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    // Each size field only has to be at least the size known here, so larger structures are
    // accepted.
    if (!pCadesCosignPara || pCadesCosignPara->dwSize < sizeof(CADES_COSIGN_PARA) || !pCadesCosignPara->pSigner)
        return fail(E_INVALIDARG);
    const CADES_SIGN_PARA* cp = pCadesCosignPara->pCadesSignPara;
    if (cp && cp->dwSize < sizeof(CADES_SIGN_PARA))
        return fail(E_INVALIDARG);
    // With no sign parameters the type is CADES_BES; only the default, BES and X Long Type 1 types
    // are made, and any other fails with ERROR_NOT_SUPPORTED.
    DWORD type = cp ? cp->dwCadesType : CADES_BES;
    if (type != CADES_DEFAULT && type != CADES_BES && type != CADES_X_LONG_TYPE_1)
        return fail(ERROR_NOT_SUPPORTED);
    return addSignerToMsg(m, pCadesCosignPara->pSigner, true, cp);
}

BOOL CadesMsgIsType(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwCadesType, BOOL* pbResult)
{
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m || !pbResult)
        return fail(!m ? ERROR_INVALID_HANDLE : E_INVALIDARG);
    if (!m->parsed)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    // The level from cadesLevel must equal the requested type exactly, so a signer at CADES_T
    // gives FALSE when asked about CADES_BES.
    CMS_SignerInfo* si = signerAt(m, dwSignatureIndex);
    if (!si)
        return fail(CRYPT_E_INVALID_INDEX);
    *pbResult = cadesLevel(si) == dwCadesType ? TRUE : FALSE;
    return TRUE;
}

BOOL CadesMsgVerifySignature(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_VERIFICATION_PARA pVerificationPara,
    PCADES_VERIFICATION_INFO* ppVerificationInfo)
{
    if (ppVerificationInfo)
        *ppVerificationInfo = nullptr;
    Msg* m = msgFromHandle(hCryptMsg);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    if (!m->parsed)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);
    // A parameter block too short to hold dwCadesType is ignored and the default type is used.
    DWORD type = CADES_DEFAULT;
    if (pVerificationPara && pVerificationPara->dwSize >= sizeof(CADES_VERIFICATION_PARA))
        type = pVerificationPara->dwCadesType;
    Bytes encoded;
    if (m->haveDetachedContent) {
        SignedContent content;
        content.digests = &m->detachedDigests;
        // An unchanged message is verified on its parsed form directly. A modified one is encoded
        // and parsed again, and encoded must outlive current because current's content may point
        // into that buffer.
        if (!m->modified)
            return cadesVerifyParsed(*m->parsed, dwSignatureIndex, content, type, ppVerificationInfo);
        // The signers added since decoding, read from the message as it now is.
        if (!encodeMessage(m, encoded))
            return FALSE;
        std::unique_ptr<Parsed> current = parseSigned(encoded.data(), encoded.size());
        if (!current)
            return FALSE;
        return cadesVerifyParsed(*current, dwSignatureIndex, content, type, ppVerificationInfo);
    }
    // For a message that is not detached, it is encoded and checked through CadesVerifyMessage.
    // Apart from the caller's CAdES verification block, the message parameters passed along are
    // empty.
    if (!encodeMessage(m, encoded))
        return FALSE;
    CADES_VERIFY_MESSAGE_PARA p{};
    CRYPT_VERIFY_MESSAGE_PARA vp{};
    vp.cbSize = sizeof vp;
    p.dwSize = sizeof p;
    p.pVerifyMessagePara = &vp;
    p.pCadesVerifyPara = pVerificationPara;
    return CadesVerifyMessage(
        &p, dwSignatureIndex, encoded.data(), static_cast<DWORD>(encoded.size()), nullptr, ppVerificationInfo);
}
}
