// CadesSignMessage: a new CAdES-BES (or CAdES-X Long Type 1) signed message.
#include "internal.h"

#include <openssl/objects.h>

using namespace devcsp;

namespace {
bool validPieces(DWORD n, const BYTE* pb[], const DWORD cb[], std::vector<std::pair<const uint8_t*, size_t>>& out)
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
} // namespace

extern "C" BOOL CadesSignMessage(PCADES_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
    const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], PCRYPT_DATA_BLOB* ppSignedBlob)
{
    if (ppSignedBlob)
        *ppSignedBlob = nullptr;
    if (!pSignPara || pSignPara->dwSize < sizeof(CADES_SIGN_MESSAGE_PARA) || !pSignPara->pSignMessagePara ||
        !ppSignedBlob)
        return fail(E_INVALIDARG);
    const CRYPT_SIGN_MESSAGE_PARA& sp = *pSignPara->pSignMessagePara;
    if (sp.cbSize < sizeof(CRYPT_SIGN_MESSAGE_PARA))
        return fail(E_INVALIDARG);
    std::vector<std::pair<const uint8_t*, size_t>> pieces;
    if (!validPieces(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, pieces))
        return fail(E_INVALIDARG);
    CertCtx* signer = certFromHandle(sp.pSigningCert);
    if (!signer)
        return fail(CRYPT_E_NO_KEY_PROPERTY);
    if (sp.cMsgCert && !sp.rgpMsgCert)
        return fail(E_INVALIDARG);

    const CADES_SIGN_PARA* cp = pSignPara->pCadesSignPara;
    if (cp && cp->dwSize < sizeof(CADES_SIGN_PARA))
        return fail(E_INVALIDARG);
    DWORD type = cp ? cp->dwCadesType : CADES_BES;
    if (type != CADES_DEFAULT && type != CADES_BES && type != CADES_X_LONG_TYPE_1 && type != PKCS7_TYPE)
        return fail(ERROR_NOT_SUPPORTED);

    if (!ensureEngine())
        return FALSE;
    const EVP_MD* md = digestForOid(sp.HashAlgorithm.pszObjId);
    if (!md)
        return fail(NTE_BAD_ALGID);
    EvpPkeyPtr key = loadKeyFor(*signer->entry);
    if (!key)
        return FALSE;
    if (!keyMatchesDigest(key.get(), md))
        return fail(NTE_BAD_ALGID);

    Bytes digest;
    if (!digestPieces(md, pieces, digest))
        return fail(NTE_FAIL);

    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    if (!cms)
        return fail(NTE_NO_MEMORY);
    std::vector<X509*> included;
    for (DWORD i = 0; i < sp.cMsgCert; ++i) {
        CertCtx* c = certFromHandle(sp.rgpMsgCert[i]);
        if (!c)
            return fail(E_INVALIDARG);
        if (!CMS_add1_cert(cms.get(), c->entry->x509.get()))
            ERR_clear_error(); // already present
        included.push_back(c->entry->x509.get());
    }
    SignerParams params;
    params.cert = signer->entry->x509.get();
    params.key = key.get();
    params.md = md;
    params.cades = type != PKCS7_TYPE;
    params.cAuthAttr = sp.cAuthAttr;
    params.rgAuthAttr = sp.rgAuthAttr;
    if (params.cAuthAttr && !params.rgAuthAttr)
        return fail(E_INVALIDARG);
    CMS_SignerInfo* si = addSigner(cms.get(), params, digest);
    if (!si)
        return FALSE;
    if (type == CADES_X_LONG_TYPE_1 && !extendXLong(si, params.cert, included, cp, md))
        return FALSE;

    Bytes out;
    if (!encodeWithContent(cms.get(), fDetachedSignature ? nullptr : &pieces, out))
        return FALSE;
    *ppSignedBlob = newBlob(std::move(out));
    return *ppSignedBlob != nullptr;
}
