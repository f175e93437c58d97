// CadesSignMessage: a new CAdES-BES (or CAdES-X Long Type 1) signed message,
// and the making of a signed message from a content digest, shared with
// messages opened to encode.
#include "internal.h"

#include <openssl/objects.h>

namespace devcsp {
namespace {
// Appends each (pointer, length) pair to out in caller order, rejecting null arrays when n is
// above 0 and a null pointer paired with a nonzero length; a zero-length piece may carry a null
// pointer. When n is 0 the arrays are never read and out is left as it was.
bool validPieces(DWORD n, const BYTE* pb[], const DWORD cb[], Pieces& out)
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

// A null cp selects CADES_BES. A non-null cp must have a dwSize at least as large as
// CADES_SIGN_PARA before dwCadesType is read. Only CADES_DEFAULT, CADES_BES, CADES_X_LONG_TYPE_1
// and PKCS7_TYPE pass; any other type fails with ERROR_NOT_SUPPORTED.
bool signTypeOf(const CADES_SIGN_PARA* cp, DWORD& type)
{
    if (cp && cp->dwSize < sizeof(CADES_SIGN_PARA))
        return fail(E_INVALIDARG);
    type = cp ? cp->dwCadesType : CADES_BES;
    if (type != CADES_DEFAULT && type != CADES_BES && type != CADES_X_LONG_TYPE_1 && type != PKCS7_TYPE)
        return fail(ERROR_NOT_SUPPORTED);
    return true;
}

// Builds an empty CMS with no signer and adds the certificates. It then adds one signer over the
// precomputed digest and, for X Long Type 1 only, extends that signer. Passing null content yields
// a detached signature; otherwise the pieces are encoded with the message.
bool makeSignedMessage(const SignJob& job, const Bytes& digest, const Pieces* content, Bytes& out)
{
    // CMS_PARTIAL keeps the structure open so addSigner can add a signer afterwards; no content or
    // key is given here.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
    if (!cms)
        return fail(NTE_NO_MEMORY);
    for (X509* c : job.certs) {
        // The error queue is cleared so that a rejected duplicate does not leave a stale error for
        // later calls.
        if (!CMS_add1_cert(cms.get(), c))
            ERR_clear_error(); // already present
    }
    // The attribute count and array are checked before any signing work starts.
    if (job.signer.cAuthAttr && !job.signer.rgAuthAttr)
        return fail(E_INVALIDARG);
    CMS_SignerInfo* si = addSigner(cms.get(), job.signer, digest);
    if (!si)
        return false;
    // CADES_DEFAULT and PKCS7_TYPE stop after the basic signer; only CADES_X_LONG_TYPE_1 reaches
    // extendXLong.
    if (job.type == CADES_X_LONG_TYPE_1 && !extendXLong(si, job.signer.cert, job.certs, job.cades, job.signer.md))
        return false;
    return encodeWithContent(cms.get(), content, out);
}
} // namespace devcsp

using namespace devcsp;

extern "C" BOOL CadesSignMessage(PCADES_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
    const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], PCRYPT_DATA_BLOB* ppSignedBlob)
{
    // Clearing the output first means every failure path leaves the caller's pointer null.
    if (ppSignedBlob)
        *ppSignedBlob = nullptr;
    if (!pSignPara || pSignPara->dwSize < sizeof(CADES_SIGN_MESSAGE_PARA) || !pSignPara->pSignMessagePara ||
        !ppSignedBlob)
        return fail(E_INVALIDARG);
    const CRYPT_SIGN_MESSAGE_PARA& sp = *pSignPara->pSignMessagePara;
    if (sp.cbSize < sizeof(CRYPT_SIGN_MESSAGE_PARA))
        return fail(E_INVALIDARG);
    Pieces pieces;
    if (!validPieces(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned, pieces))
        return fail(E_INVALIDARG);
    CertCtx* signer = certFromHandle(sp.pSigningCert);
    if (!signer)
        return fail(CRYPT_E_NO_KEY_PROPERTY);
    if (sp.cMsgCert && !sp.rgpMsgCert)
        return fail(E_INVALIDARG);

    SignJob job;
    if (!signTypeOf(pSignPara->pCadesSignPara, job.type))
        return FALSE;
    job.cades = pSignPara->pCadesSignPara;

    // The engine is set up before the digest is looked up or the key is loaded, since both steps
    // follow it.
    if (!ensureEngine())
        return FALSE;
    const EVP_MD* md = digestForOid(sp.HashAlgorithm.pszObjId);
    if (!md)
        return fail(NTE_BAD_ALGID);
    EvpPkeyPtr key = loadKeyFor(*signer->entry);
    if (!key)
        return FALSE;
    // A key whose algorithm does not fit the requested digest fails here, before any hashing.
    if (!keyMatchesDigest(key.get(), md))
        return fail(NTE_BAD_ALGID);

    Bytes digest;
    if (!digestPieces(md, pieces, digest))
        return fail(NTE_FAIL);

    // A single handle that is not a context of this provider fails the whole call. The job stores
    // raw X509 pointers that remain owned by the certificate entries.
    for (DWORD i = 0; i < sp.cMsgCert; ++i) {
        CertCtx* c = certFromHandle(sp.rgpMsgCert[i]);
        if (!c)
            return fail(E_INVALIDARG);
        job.certs.push_back(c->entry->x509.get());
    }
    job.signer.cert = signer->entry->x509.get();
    job.signer.key = key.get();
    job.signer.md = md;
    // PKCS7_TYPE turns off the CAdES flag on the signer; every other accepted type keeps it on.
    job.signer.cades = job.type != PKCS7_TYPE;
    job.signer.cAuthAttr = sp.cAuthAttr;
    job.signer.rgAuthAttr = sp.rgAuthAttr;

    Bytes out;
    // For a detached signature, null content is passed so the data itself is left out of the
    // message.
    if (!makeSignedMessage(job, digest, fDetachedSignature ? nullptr : &pieces, out))
        return FALSE;
    *ppSignedBlob = newBlob(std::move(out));
    // A failed blob allocation leaves the output null and returns FALSE.
    return *ppSignedBlob != nullptr;
}
