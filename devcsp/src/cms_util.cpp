// Decoding and encoding of SignedData messages and the making of signers.
#include "der.h"
#include "internal.h"

#include <openssl/ess.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

namespace devcsp {

namespace {
// Length of the message without trailing zero bytes (PDF placeholders).
bool messageLength(const uint8_t* p, size_t n, size_t& len)
{
    // A definite-length message ends where its outer SEQUENCE ends, and every byte after that must
    // be zero. For example, a 3000-byte SEQUENCE in an 8192-byte buffer gives len 3000 only if the
    // other 5192 bytes are all zero. der::read rejects the 0x30 0x80 indefinite form, so that form
    // is given the whole buffer, and parseSigned checks the tail once the decoder has found the
    // real end.
    der::Tlv t;
    if (n >= 2 && p[0] == 0x30 && p[1] == 0x80) { // indefinite length: let the decoder find the end
        len = n;
        return true;
    }
    if (!der::read(p, n, 0, t) || t.tag != 0x30)
        return false;
    for (size_t i = t.end(); i < n; ++i)
        if (p[i] != 0)
            return false;
    len = t.end();
    return true;
}

// d2i_CMS_ContentInfo takes a long, so sizes above 0x7FFFFFFF are refused before the cast rather
// than wrapped. The error queue is cleared whether decoding worked or not. consumed gets the
// distance the decoder advanced q, which parseSigned uses to find the end of an indefinite-length
// message.
CmsPtr decode(const uint8_t* p, size_t n, size_t* consumed = nullptr)
{
    if (n > 0x7FFFFFFF)
        return nullptr;
    const unsigned char* q = p;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &q, static_cast<long>(n)));
    ERR_clear_error();
    if (consumed)
        *consumed = static_cast<size_t>(q - p);
    return cms;
}
} // namespace

// Null or empty input is reported as corrupt. A non-SEQUENCE start, or non-zero bytes after the
// message, is reported as a bad tag. The fast path sets content to point into p itself, so there
// the content is valid only while the caller's buffer is. On the fallback path content points into
// the decoded cms instead.
std::unique_ptr<Parsed> parseSigned(const uint8_t* p, size_t n)
{
    if (!p || n == 0)
        return setError(CRYPT_E_ASN1_CORRUPT), nullptr;
    size_t len = 0;
    if (!messageLength(p, n, len))
        return setError(CRYPT_E_ASN1_BADTAG), nullptr;
    ensureEngine();
    auto m = std::make_unique<Parsed>();
    m->length = len;
    m->input = p;
    std::vector<der::Tlv> path;
    der::Tlv oid, wrap, os;
    // Fast path: a DER message whose content is one primitive OCTET STRING is
    // decoded without it, and the content is read in place.
    if (der::signedDataPath(p, len, path)) {
        // path holds ContentInfo, [0], SignedData and EncapsulatedContentInfo, in that order, so
        // back() is the encap, whose first child must be the eContentType OID.
        const der::Tlv& encap = path.back();
        if (der::read(p, encap.end(), encap.valueStart(), oid) && oid.tag == 0x06) {
            // The OID fills the whole encap, so there is no eContent and the message is decoded as
            // it stands.
            if (oid.end() == encap.end()) {
                m->cms = decode(p, len); // detached
            } else if (der::read(p, encap.end(), oid.end(), wrap) && wrap.tag == 0xA0 && wrap.end() == encap.end() &&
                der::read(p, wrap.end(), wrap.valueStart(), os) && os.tag == 0x04 && os.end() == wrap.end()) {
                // The encap is rebuilt holding only its OID, and the lengths of its three
                // ancestors shrink by the removed [0] OCTET STRING. The library therefore decodes
                // a message shaped like a detached one and never copies the content. The content
                // fields then point at the OCTET STRING value inside p.
                Bytes stripped = der::rebuild(p, path, {{p + oid.start, oid.end() - oid.start}});
                m->cms = decode(stripped.data(), stripped.size());
                if (m->cms) {
                    m->content = p + os.valueStart();
                    m->contentLen = os.len;
                    m->hasContent = true;
                    m->contentOutside = true;
                }
            }
        }
    }
    // This path is taken when signedDataPath does not match (for example an indefinite length),
    // when the eContent is not one primitive OCTET STRING filling [0], or when decoding the
    // stripped copy failed.
    if (!m->cms) {
        size_t used = 0;
        m->cms = decode(p, len, &used);
        if (m->cms && used < len) {
            // Indefinite length: the decoder found the end; only zero bytes may follow.
            for (size_t i = used; i < len; ++i)
                if (p[i] != 0)
                    return setError(CRYPT_E_ASN1_BADTAG), nullptr;
            // From here on the message length is where the decoder stopped, not the zero-padded
            // buffer size.
            m->length = used;
        }
        if (m->cms) {
            // A null slot, or a slot pointing to null, means the message is detached, and
            // hasContent stays false.
            ASN1_OCTET_STRING** pos = CMS_get0_content(m->cms.get());
            if (pos && *pos) {
                m->content = ASN1_STRING_get0_data(*pos);
                m->contentLen = static_cast<size_t>(ASN1_STRING_length(*pos));
                m->hasContent = true;
            }
            ERR_clear_error();
        }
    }
    if (!m->cms)
        return setError(CRYPT_E_ASN1_BADTAG), nullptr;
    // The decoder accepts a ContentInfo of any type, so anything that is not SignedData is
    // rejected here.
    if (OBJ_obj2nid(CMS_get0_type(m->cms.get())) != NID_pkcs7_signed)
        return setError(CRYPT_E_INVALID_MSG_TYPE), nullptr;
    return m;
}

// Keeps one running context per digest type, so a second add of the same type is ignored. For
// example, two signers both using the 2012-256 hash share one context. A context that fails to
// initialise is dropped silently, and digest() later returns false for that type.
void ContentDigests::add(const EVP_MD* md)
{
    for (const auto& r : running_)
        if (EVP_MD_get_type(r.first) == EVP_MD_get_type(md))
            return;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr))
        running_.emplace_back(md, std::move(ctx));
    ERR_clear_error();
}

// Each running context gets the same bytes in 64 KiB slices. For example, n = 150000 is fed as
// 65536, 65536 and 18928 bytes. The first failing update stops all hashing and returns false.
bool ContentDigests::update(const uint8_t* p, size_t n)
{
    // Cache-sized chunks: the GOST hash runs slower over one huge buffer.
    constexpr size_t kChunk = 64 * 1024;
    for (auto& r : running_)
        for (size_t off = 0; off < n; off += kChunk)
            if (!EVP_DigestUpdate(r.second.get(), p + off, std::min(n - off, kChunk)))
                return false;
    return true;
}

// Looks up the context by digest type and finishes a duplicate, so the running context stays open
// for further update calls. Returns false when add was never called for that type or the copy
// fails.
bool ContentDigests::digest(const EVP_MD* md, Bytes& out) const
{
    for (const auto& r : running_) {
        if (EVP_MD_get_type(r.first) != EVP_MD_get_type(md))
            continue;
        // A copy is finished, so that more signers can ask.
        EvpMdCtxPtr copy(EVP_MD_CTX_new());
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        const bool ok =
            copy && EVP_MD_CTX_copy_ex(copy.get(), r.second.get()) && EVP_DigestFinal_ex(copy.get(), buf, &len);
        ERR_clear_error();
        if (ok)
            out.assign(buf, buf + len);
        return ok;
    }
    return false;
}

// Hashes the pieces in order, as if they were one concatenated buffer, and an empty list hashes
// empty input. ok is carried through the loop, so a failed context creation or update skips the
// remaining steps and the final call.
bool digestPieces(const EVP_MD* md, const std::vector<std::pair<const uint8_t*, size_t>>& pieces, Bytes& out)
{
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr);
    for (const auto& pc : pieces) {
        // Cache-sized chunks: the GOST hash runs slower over one huge buffer.
        constexpr size_t kChunk = 64 * 1024;
        for (size_t off = 0; ok && off < pc.second; off += kChunk)
            ok = EVP_DigestUpdate(ctx.get(), pc.first + off, std::min(pc.second - off, kChunk));
    }
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), buf, &len);
    if (ok)
        out.assign(buf, buf + len);
    ERR_clear_error();
    return ok;
}

// Encodes cms as it stands. When content is given, the pieces are inserted as [0] { OCTET STRING }
// after the encap's OID, so large content never passes through an ASN.1 object. This requires the
// encoded encap to hold only its OID, which means cms must have been built without content;
// otherwise the call fails.
bool encodeWithContent(CMS_ContentInfo* cms, const std::vector<std::pair<const uint8_t*, size_t>>* content, Bytes& out)
{
    Bytes encoded = encodeDer<Bytes>([&](unsigned char** b) { return i2d_CMS_ContentInfo(cms, b); });
    if (encoded.empty()) {
        ERR_clear_error();
        return fail(CRYPT_E_MSG_ERROR);
    }
    if (!content) {
        out = std::move(encoded);
        return true;
    }
    const uint8_t* buf = encoded.data();
    std::vector<der::Tlv> path;
    der::Tlv oid;
    if (!der::signedDataPath(buf, encoded.size(), path) ||
        !der::read(buf, path.back().end(), path.back().valueStart(), oid) || oid.end() != path.back().end())
        return fail(CRYPT_E_MSG_ERROR);
    size_t total = 0;
    for (const auto& pc : *content)
        total += pc.second;
    Bytes hdr;
    // The [0] value is the whole OCTET STRING: tag, length bytes and content. For example, total
    // 300 gives the OCTET STRING header 04 82 01 2C, and [0] wraps 1 + 3 + 300 = 304 bytes as A0
    // 82 01 30.
    der::putHeader(hdr, 0xA0, 1 + der::lengthSize(total) + total);
    der::putHeader(hdr, 0x04, total);
    // The pieces point into hdr and the caller's buffers, which must stay alive until rebuild has
    // copied them.
    std::vector<der::Piece> value = {{buf + oid.start, oid.end() - oid.start}, {hdr.data(), hdr.size()}};
    value.insert(value.end(), content->begin(), content->end());
    out = der::rebuild(buf, path, value);
    return true;
}

namespace {
// OBJ_txt2obj with no_name 1 accepts only a dotted numeric OID. Each value must be one complete
// DER element; it is parsed into an ASN1_TYPE and its payload is passed on according to its type.
// A null or unparsable value fails the whole attribute. An attribute with zero values adds nothing
// and returns true.
bool addAttr(CMS_SignerInfo* si, const CRYPT_ATTRIBUTE& a)
{
    if (!a.pszObjId)
        return false;
    Asn1ObjectPtr obj(OBJ_txt2obj(a.pszObjId, 1));
    if (!obj)
        return false;
    bool ok = true;
    for (DWORD i = 0; ok && i < a.cValue; ++i) {
        const unsigned char* q = a.rgValue[i].pbData;
        Asn1TypePtr t(q ? d2i_ASN1_TYPE(nullptr, &q, a.rgValue[i].cbData) : nullptr);
        ok = t &&
            CMS_signed_add1_attr_by_OBJ(si, obj.get(), t->type,
                t->type == V_ASN1_BOOLEAN || t->type == V_ASN1_NULL
                    ? nullptr
                    : (t->type == V_ASN1_OBJECT ? static_cast<void*>(t->value.object)
                                                : static_cast<void*>(t->value.asn1_string)),
                -1);
    }
    return ok;
}
} // namespace

// CMS_PARTIAL delays signing so that attributes can be added first. CMS_NOCERTS keeps the signer
// certificate out of the certificate set. The messageDigest attribute takes the caller's
// precomputed contentDigest rather than hashing any content here. The contentType attribute copies
// the eContentType already set in cms.
CMS_SignerInfo* addSigner(CMS_ContentInfo* cms, const SignerParams& params, const Bytes& contentDigest)
{
    if (!keyMatchesDigest(params.key, params.md))
        return setError(NTE_BAD_ALGID), nullptr;
    CMS_SignerInfo* si = CMS_add1_signer(
        cms, params.cert, params.key, params.md, CMS_PARTIAL | CMS_NOSMIMECAP | CMS_NOCERTS | CMS_BINARY);
    if (!si) {
        ERR_clear_error();
        return setError(NTE_BAD_KEY), nullptr;
    }
    bool ok = CMS_signed_add1_attr_by_NID(
                  si, NID_pkcs9_contentType, V_ASN1_OBJECT, const_cast<ASN1_OBJECT*>(CMS_get0_eContentType(cms)), -1) &&
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, contentDigest.data(),
            static_cast<int>(contentDigest.size()));
    if (ok && params.cades) {
        EssSigningCertV2Ptr sc(OSSL_ESS_signing_cert_v2_new_init(params.md, params.cert, nullptr, 1));
        const Bytes der =
            sc ? encodeDer<Bytes>([&](unsigned char** b) { return i2d_ESS_SIGNING_CERT_V2(sc.get(), b); }) : Bytes();
        ok = !der.empty() &&
            CMS_signed_add1_attr_by_NID(
                si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, der.data(), static_cast<int>(der.size()));
    }
    // Caller attributes are added after the fixed ones. The first one that fails stops the loop.
    for (DWORD i = 0; ok && i < params.cAuthAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = params.rgAuthAttr[i];
        if (a.pszObjId &&
            (!std::strcmp(a.pszObjId, "1.2.840.113549.1.9.3") || !std::strcmp(a.pszObjId, "1.2.840.113549.1.9.4")))
            continue; // content type and message digest are always set here
        ok = addAttr(si, a);
    }
    // Signs the attributes; adds the signing time when none was given.
    ok = ok && CMS_SignerInfo_sign(si);
    ERR_clear_error();
    // On failure the caller discards the message: a half-made signer cannot be taken out.
    if (!ok) {
        return setError(NTE_FAIL), nullptr;
    }
    return si;
}

// hCryptProv is used here as a key handle, not a provider. When pCertInfo is present, its serial
// number must equal the key certificate's serial byte for byte, in little-endian order. cert
// shares the key handle's certificate entry. key is borrowed from the handle without a new
// reference, so callers that keep it must take their own, as copySigner does.
bool signerFromEncodeInfo(const CMSG_SIGNER_ENCODE_INFO* s, CertEntryPtr& cert, EVP_PKEY*& key, const EVP_MD*& md)
{
    if (!s || s->cbSize < sizeof(CMSG_SIGNER_ENCODE_INFO))
        return fail(E_INVALIDARG);
    KeyHandle* k = keyFromHandle(s->hCryptProv);
    if (!k)
        return fail(NTE_BAD_KEY);
    if (s->pCertInfo) {
        // The certificate information must describe the key's certificate.
        const CERT_INFO* ci = s->pCertInfo;
        const Bytes sn = serialLittleEndian(k->cert->x509.get());
        bool same = ci->SerialNumber.cbData == sn.size() && ci->SerialNumber.pbData &&
            std::equal(sn.begin(), sn.end(), ci->SerialNumber.pbData);
        if (!same)
            return fail(CRYPT_E_SIGNER_NOT_FOUND);
    }
    md = digestForOid(s->HashAlgorithm.pszObjId);
    if (!md || !keyMatchesDigest(k->pkey.get(), md))
        return fail(NTE_BAD_ALGID);
    cert = k->cert;
    key = k->pkey.get();
    return true;
}
} // namespace devcsp
