// Signed messages opened to encode: CadesMsgOpenToEncode, then the content
// given to CryptMsgUpdate in any number of parts (hashed as it comes, a
// detached message keeps none of it), and the encoded message from
// CryptMsgGetParam(CMSG_CONTENT_PARAM) after the final part.
#include "internal.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

namespace devcsp {
namespace {

// What the message needs at its final update, copied from the caller's
// blocks when it is opened: they need not outlive the open call.
struct EncodeMsg {
    // Set from CMSG_DETACHED_FLAG when the message is opened.
    bool detached = true;
    CertEntryPtr signerCert;
    // Holds its own reference, taken in copySigner, so the caller's key handle can go.
    EvpPkeyPtr key;
    const EVP_MD* md = nullptr;
    DWORD type = CADES_BES;
    // Extra certificates parsed from rgCertEncoded when the message is opened.
    std::vector<CertEntryPtr> certs;
    // Signed attributes of the caller.
    std::vector<std::string> attrOids;
    // attrValues[i] holds the values of attrOids[i]; the two vectors always grow together.
    std::vector<std::vector<Bytes>> attrValues;
    // Time-stamp service of X Long Type 1.
    std::wstring tspUri;
    // tsp.wszUri points into tspUri, and cades.pTspConnectionPara points at tsp. These pointers
    // stay valid only while this heap object is not copied or moved.
    CADES_SERVICE_CONNECTION_PARA tsp{};
    CADES_SIGN_PARA cades{};

    // The running hash of all content, initialised with md when the message is opened.
    EvpMdCtxPtr hash;
    Bytes content; // an attached message only
    // Once finished or failed is set, encodeUpdate refuses further data. failed is never cleared.
    bool finished = false;
    bool failed = false;
    Bytes encoded;
};

// The handle is the EncodeMsg pointer itself; isHandle checks that it is registered with this
// kind.
EncodeMsg* encodeFromHandle(HCRYPTMSG h) { return isHandle(h, Kind::EncodeMsg) ? static_cast<EncodeMsg*>(h) : nullptr; }

// Copies every value, so the caller's blocks may be freed after opening. A value with zero length
// and a null pointer is accepted and copied as empty.
bool copyAttributes(const CMSG_SIGNER_ENCODE_INFO& s, EncodeMsg& m)
{
    if (s.cAuthAttr && !s.rgAuthAttr)
        return fail(E_INVALIDARG);
    for (DWORD i = 0; i < s.cAuthAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = s.rgAuthAttr[i];
        if (!a.pszObjId || (a.cValue && !a.rgValue))
            return fail(E_INVALIDARG);
        std::vector<Bytes> values;
        for (DWORD j = 0; j < a.cValue; ++j) {
            if (a.rgValue[j].cbData && !a.rgValue[j].pbData)
                return fail(E_INVALIDARG);
            values.emplace_back(a.rgValue[j].pbData, a.rgValue[j].pbData + a.rgValue[j].cbData);
        }
        m.attrOids.emplace_back(a.pszObjId);
        m.attrValues.push_back(std::move(values));
    }
    return true;
}

// Keeps only the signature type from signTypeOf and, when the structure is large enough and has a
// URI, a private copy of the time-stamp service URI.
bool copySignPara(const CADES_SIGN_PARA* cp, EncodeMsg& m)
{
    if (!signTypeOf(cp, m.type))
        return false;
    m.cades.dwSize = sizeof m.cades;
    m.cades.dwCadesType = m.type;
    const CADES_SERVICE_CONNECTION_PARA* tsp = cp ? cp->pTspConnectionPara : nullptr;
    if (tsp && tsp->dwSize >= sizeof(CADES_SERVICE_CONNECTION_PARA) && tsp->wszUri) {
        m.tspUri = tsp->wszUri;
        m.tsp.dwSize = sizeof m.tsp;
        m.tsp.wszUri = m.tspUri.c_str();
        m.cades.pTspConnectionPara = &m.tsp;
    }
    return true;
}

// Exactly one signer, at most one CAdES parameter block and no CRLs are supported. Unauthenticated
// attributes are refused.
bool copySigner(const CMSG_SIGNED_ENCODE_INFO& info, const CADES_ENCODE_INFO& cadesInfo, EncodeMsg& m)
{
    if (info.cSigners != 1 || cadesInfo.cSignerCadesSignPara > 1 || info.cCrlEncoded)
        return fail(ERROR_NOT_SUPPORTED);
    if (!info.rgSigners || (info.cCertEncoded && !info.rgCertEncoded) ||
        (cadesInfo.cSignerCadesSignPara && !cadesInfo.rgSignerCadesSignPara))
        return fail(E_INVALIDARG);
    const CMSG_SIGNER_ENCODE_INFO& s = info.rgSigners[0];
    EVP_PKEY* key = nullptr;
    if (!signerFromEncodeInfo(&s, m.signerCert, key, m.md))
        return false;
    if (s.cUnauthAttr)
        return fail(ERROR_NOT_SUPPORTED);
    // The key handle may be released before the message is closed.
    if (!EVP_PKEY_up_ref(key))
        return fail(NTE_FAIL);
    m.key.reset(key);
    for (DWORD i = 0; i < info.cCertEncoded; ++i) {
        const CERT_BLOB& b = info.rgCertEncoded[i];
        CertEntryPtr e = b.pbData ? makeEntry(b.pbData, b.cbData) : nullptr;
        if (!e)
            return fail(CRYPT_E_ASN1_BADTAG);
        m.certs.push_back(std::move(e));
    }
    return copyAttributes(s, m) &&
        copySignPara(cadesInfo.cSignerCadesSignPara ? cadesInfo.rgSignerCadesSignPara : nullptr, m);
}

// Finishes the running hash. It then rebuilds CRYPT_ATTRIBUTE entries over storage owned by m:
// blobs is filled completely first so that taking its pointers afterwards is unaffected by
// reallocation. Each attribute gets the slice starting at its running offset; for example,
// attributes with 2 and 1 values get blobs+0 and blobs+2.
bool finish(EncodeMsg& m)
{
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestFinal_ex(m.hash.get(), buf, &len)) {
        ERR_clear_error();
        return fail(NTE_FAIL);
    }
    const Bytes digest(buf, buf + len);

    std::vector<CRYPT_ATTR_BLOB> blobs;
    std::vector<CRYPT_ATTRIBUTE> attrs(m.attrOids.size());
    for (const auto& values : m.attrValues)
        for (const Bytes& v : values)
            blobs.push_back(CRYPT_ATTR_BLOB{static_cast<DWORD>(v.size()), const_cast<BYTE*>(v.data())});
    for (size_t i = 0, at = 0; i < attrs.size(); at += m.attrValues[i].size(), ++i) {
        attrs[i].pszObjId = const_cast<char*>(m.attrOids[i].c_str());
        attrs[i].cValue = static_cast<DWORD>(m.attrValues[i].size());
        attrs[i].rgValue = blobs.data() + at;
    }

    SignJob job;
    job.type = m.type;
    job.cades = &m.cades;
    for (const CertEntryPtr& c : m.certs)
        job.certs.push_back(c->x509.get());
    job.signer.cert = m.signerCert->x509.get();
    job.signer.key = m.key.get();
    job.signer.md = m.md;
    // Every type other than PKCS7_TYPE signs with CAdES attributes.
    job.signer.cades = m.type != PKCS7_TYPE;
    job.signer.cAuthAttr = static_cast<DWORD>(attrs.size());
    job.signer.rgAuthAttr = attrs.empty() ? nullptr : attrs.data();
    // For a detached message this piece is built but never passed on.
    const Pieces content = {{m.content.data(), m.content.size()}};
    return makeSignedMessage(job, digest, m.detached ? nullptr : &content, m.encoded);
}

} // namespace

bool isEncodeHandle(HCRYPTMSG h) { return isHandle(h, Kind::EncodeMsg); }

// Hashes the data in 64 KiB parts and buffers it for attached messages. fFinal builds the whole
// message, and a call with no data but fFinal set is allowed. Any failure marks the message
// failed, so every later update is refused.
BOOL encodeUpdate(HCRYPTMSG h, const BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    EncodeMsg* m = encodeFromHandle(h);
    if (!m)
        return fail(ERROR_INVALID_HANDLE);
    if (cbData && !pbData)
        return fail(E_INVALIDARG);
    if (m->finished || m->failed)
        return fail(CRYPT_E_MSG_ERROR);
    // Cache-sized parts: the GOST hash runs slower over one huge buffer.
    constexpr size_t kPart = 64 * 1024;
    for (size_t at = 0; at < cbData; at += kPart) {
        if (!EVP_DigestUpdate(m->hash.get(), pbData + at, std::min(cbData - at, kPart))) {
            ERR_clear_error();
            m->failed = true;
            return fail(NTE_FAIL);
        }
    }
    if (!m->detached)
        append(m->content, pbData, cbData);
    if (!fFinal)
        return TRUE;
    if (!finish(*m)) {
        m->failed = true;
        return FALSE;
    }
    m->finished = true;
    return TRUE;
}

// Only CMSG_CONTENT_PARAM is served. Before the final update it reports CRYPT_E_MSG_ERROR for a
// failed message, or CRYPT_E_STREAM_MSG_NOT_READY otherwise.
BOOL encodeGetParam(HCRYPTMSG h, DWORD dwParamType, void* pvData, DWORD* pcbData)
{
    EncodeMsg* m = encodeFromHandle(h);
    if (!m || !pcbData)
        return fail(!m ? ERROR_INVALID_HANDLE : E_INVALIDARG);
    if (dwParamType != CMSG_CONTENT_PARAM)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    if (!m->finished)
        return fail(m->failed ? CRYPT_E_MSG_ERROR : CRYPT_E_STREAM_MSG_NOT_READY);
    return paramOutput(m->encoded.data(), m->encoded.size(), pvData, pcbData);
}

// Handles of other kinds, and unknown handles, are ignored. Unregistering before deletion makes
// later uses of the handle fail the lookup.
void encodeClose(HCRYPTMSG h)
{
    EncodeMsg* m = encodeFromHandle(h);
    if (!m)
        return;
    unregisterHandle(m);
    delete m;
}

} // namespace devcsp

using namespace devcsp;

// Requires PKCS_7 encoding, full-size info structures, no streaming, no flag but
// CMSG_DETACHED_FLAG, and an inner content type that is null or data. copySigner sets its own
// error. The handle is registered before ownership passes to the caller.
extern "C" HCRYPTMSG CadesMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags,
    const CADES_ENCODE_INFO* pvMsgEncodeInfo, LPSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo)
{
    const bool whole = pvMsgEncodeInfo && pvMsgEncodeInfo->dwSize >= sizeof(CADES_ENCODE_INFO);
    const auto* info =
        whole ? static_cast<const CMSG_SIGNED_ENCODE_INFO*>(pvMsgEncodeInfo->pSignedEncodeInfo) : nullptr;
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || !info || info->cbSize < sizeof(CMSG_SIGNED_ENCODE_INFO))
        return setError(E_INVALIDARG), nullptr;
    if (pStreamInfo || (dwFlags & ~DWORD{CMSG_DETACHED_FLAG}) ||
        (pszInnerContentObjID && std::strcmp(pszInnerContentObjID, szOID_RSA_data) != 0))
        return setError(ERROR_NOT_SUPPORTED), nullptr;
    if (!ensureEngine())
        return nullptr;
    auto m = std::make_unique<EncodeMsg>();
    m->detached = (dwFlags & CMSG_DETACHED_FLAG) != 0;
    if (!copySigner(*info, *pvMsgEncodeInfo, *m))
        return nullptr;
    m->hash.reset(EVP_MD_CTX_new());
    if (!m->hash || !EVP_DigestInit_ex(m->hash.get(), m->md, nullptr)) {
        ERR_clear_error();
        return setError(NTE_NO_MEMORY), nullptr;
    }
    registerHandle(m.get(), Kind::EncodeMsg);
    return m.release();
}
