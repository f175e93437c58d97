// Owning pointers for libcrypto objects, one type per kind of object, used
// throughout the provider instead of hand-written free calls.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace devcsp {

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

inline void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
// A stack that holds no references of its own (its certificates belong to others).
inline void freeX509StackShallow(STACK_OF(X509) * s) { sk_X509_free(s); }
inline void freeOpensslBuffer(unsigned char* p) { OPENSSL_free(p); }
inline void freeOpensslText(char* p) { OPENSSL_free(p); }
// The GOST engine is reached through the (deprecated) engine interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void freeEngine(ENGINE* e) { ENGINE_free(e); } // a structural reference
#pragma GCC diagnostic pop

using BioPtr = OsslPtr<BIO, BIO_free_all>;
using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), freeX509Stack>;
using X509RefStackPtr = OsslPtr<STACK_OF(X509), freeX509StackShallow>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsVerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using OcspReqPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspRespPtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using AttributePtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1TimePtr = OsslPtr<ASN1_TIME, ASN1_TIME_free>;
using Asn1TypePtr = OsslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using EssSigningCertV2Ptr = OsslPtr<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
// A buffer libcrypto allocated (i2d output, text), released with OPENSSL_free.
using OpensslBufferPtr = OsslPtr<unsigned char, freeOpensslBuffer>;
using OpensslTextPtr = OsslPtr<char, freeOpensslText>;
using EnginePtr = OsslPtr<ENGINE, freeEngine>;

// The DER an i2d-style function writes into a buffer of its own, copied into
// a container of bytes (empty on failure): encodeDer<Bytes>([&](unsigned char** b) { return i2d_X509(x, b); }).
template <typename Out, typename I2d>
Out encodeDer(I2d i2d)
{
    unsigned char* raw = nullptr;
    const int len = i2d(&raw);
    OpensslBufferPtr buf(raw);
    Out out;
    if (len > 0)
        out.assign(buf.get(), buf.get() + len);
    return out;
}

} // namespace devcsp
