// RFC 3161 client and token checks.
#include "timestamp.h"

#include "http_post.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace devcsp::xlong {
namespace {

// Builds a version 1 request over an already computed imprint, with a fresh nonce and certReq set
// so the reply carries the TSA certificate that the token's signature is later checked against.
// Returns null on any library failure.
TsReqPtr makeRequest(const EVP_MD* md, const Bytes& imprint)
{
    TsReqPtr req(TS_REQ_new());
    OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> msg(TS_MSG_IMPRINT_new());
    OsslPtr<X509_ALGOR, X509_ALGOR_free> alg(X509_ALGOR_new());
    if (!req || !msg || !alg || !TS_REQ_set_version(req.get(), 1))
        return nullptr;
    X509_ALGOR_set_md(alg.get(), md);
    // The setters copy what they are given, so msg and alg stay owned here and are freed on
    // return. The const_cast only satisfies the non-const parameter of TS_MSG_IMPRINT_set_msg.
    if (!TS_MSG_IMPRINT_set_algo(msg.get(), alg.get()) ||
        !TS_MSG_IMPRINT_set_msg(
            msg.get(), const_cast<unsigned char*>(imprint.data()), static_cast<int>(imprint.size())) ||
        !TS_REQ_set_msg_imprint(req.get(), msg.get()))
        return nullptr;
    // Eight random bytes give a 64-bit nonce. Clearing the top bit keeps the value within 63 bits
    // as well as non-negative.
    unsigned char nonceBytes[8];
    if (RAND_bytes(nonceBytes, sizeof nonceBytes) != 1)
        return nullptr;
    nonceBytes[0] &= 0x7f; // keep it positive
    OsslPtr<BIGNUM, BN_free> bn(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr));
    Asn1IntegerPtr nonce(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
    if (!nonce || !TS_REQ_set_nonce(req.get(), nonce.get()) || !TS_REQ_set_cert_req(req.get(), 1))
        return nullptr;
    return req;
}

// Joins the free-text parts of a PKIStatusInfo with "; ", for example "bad request; try later". It
// is empty when the status carries no text. Lengths come from the ASN.1 strings, so the parts need
// not be NUL-terminated.
std::string statusText(TS_STATUS_INFO* info)
{
    std::string text;
    const STACK_OF(ASN1_UTF8STRING)* parts = TS_STATUS_INFO_get0_text(info);
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(parts); ++i) {
        const ASN1_UTF8STRING* s = sk_ASN1_UTF8STRING_value(parts, i);
        if (!text.empty())
            text += "; ";
        text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    }
    return text;
}

// Verifies token with ctx set up for imprint and signature checks, taking over store and certs.
bool verifyToken(
    PKCS7* token, const Bytes& imprint, int flags, X509StorePtr store, X509StackPtr certs, TS_REQ* req = nullptr)
{
    // With a request, the context takes its imprint and nonce checks from it. Without one, the
    // imprint is set by hand below.
    TsVerifyCtxPtr ctx(req ? TS_REQ_to_TS_VERIFY_CTX(req, nullptr) : TS_VERIFY_CTX_new());
    if (!ctx)
        return false;
    if (!req) {
        // The context takes ownership of the imprint buffer, so it gets a copy and the guard
        // releases it only once the hand-over is certain.
        OpensslBufferPtr copy(static_cast<unsigned char*>(OPENSSL_memdup(imprint.data(), imprint.size())));
        if (!copy)
            return false;
        TS_VERIFY_CTX_set_imprint(ctx.get(), copy.release(), static_cast<long>(imprint.size()));
        TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_IMPRINT);
    }
    // Adds the caller's flags (TS_VFY_SIGNATURE here) to the checks already chosen, rather than
    // replacing them.
    TS_VERIFY_CTX_add_flags(ctx.get(), flags);
    // The context owns what it is given (OpenSSL 3.0).
    TS_VERIFY_CTX_set_store(ctx.get(), store.release());
    TS_VERIFY_CTX_set_certs(ctx.get(), certs.release());
    return TS_RESP_verify_token(ctx.get(), token) == 1;
}

} // namespace

Result requestTimeStamp(const std::string& url, const EVP_MD* md, const Bytes& data, Bytes& tokenDer)
{
    // An empty address is reported as unreachable rather than as an internal error, so callers can
    // tell a missing configuration apart from a library failure.
    if (url.empty())
        return {Error::TspUnreachable, "no time-stamp service address was given"};
    const std::string where = "time-stamp service at " + url;
    const Bytes imprint = digestOf(md, data);
    // An empty imprint means the digest failed, and is reported with the same message as a failure
    // to build the request.
    TsReqPtr req = imprint.empty() ? nullptr : makeRequest(md, imprint);
    if (!req)
        return {Error::Internal, "could not build the time-stamp request: " + takeOpensslError("unknown error")};
    const Bytes reqDer = encodeDer<Bytes>([&](unsigned char** out) { return i2d_TS_REQ(req.get(), out); });
    if (reqDer.empty())
        return {Error::Internal, "could not encode the time-stamp request: " + takeOpensslError("unknown error")};

    // The content types are the ones RFC 3161 fixes for a request and reply over HTTP.
    const HttpReply reply = httpPost(url, reqDer, "application/timestamp-query", "application/timestamp-reply");
    switch (reply.outcome) {
    case HttpReply::Outcome::Ok:
        break;
    case HttpReply::Outcome::BadUrl:
        return {Error::TspUnreachable, "time-stamp service address \"" + url + "\" cannot be used: " + reply.reason};
    case HttpReply::Outcome::Unreachable:
        return {Error::TspUnreachable, where + " did not answer: " + reply.reason};
    case HttpReply::Outcome::BadResponse:
        return {Error::TspBadResponse, where + " sent an unusable reply: " + reply.reason};
    }

    const unsigned char* p = reply.body.data();
    // A reply with bytes after the parsed response is rejected like an unparsable one. The error
    // queue is cleared because the message does not use it.
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.body.size())));
    if (!resp || p != reply.body.data() + reply.body.size()) {
        ERR_clear_error();
        return {Error::TspBadResponse, where + " sent a reply that is not an RFC 3161 time-stamp response"};
    }
    TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    PKCS7* token = TS_RESP_get_token(resp.get());
    // Only status 0 (granted) and 1 (granted with modifications) are accepted, and the response
    // must also carry a token. Any other status is reported together with the service's own text.
    if ((status != 0 && status != 1) || !token) {
        const std::string detail = statusText(info);
        return {Error::TspBadResponse,
            where + " refused the request (status " + std::to_string(status) + (detail.empty() ? "" : ": " + detail) +
                ")"};
    }
    // The reply must answer this request (imprint, nonce) and be signed by the certificate it
    // names; whether that certificate is trusted is decided when the signature is verified.
    const STACK_OF(X509)* carried = token->type && PKCS7_type_is_signed(token) ? token->d.sign->cert : nullptr;
    // The token's own certificates become the trust anchors, and PARTIAL_CHAIN lets a certificate
    // that is not self-signed serve as one. This proves only that the token is signed by a
    // certificate it carries.
    X509StorePtr selfTrust(storeOf(carried));
    if (!selfTrust || !X509_STORE_set_flags(selfTrust.get(), X509_V_FLAG_PARTIAL_CHAIN)) {
        return {Error::Internal, "out of memory"};
    }
    if (!verifyToken(
            token, imprint, TS_VFY_SIGNATURE, std::move(selfTrust), X509StackPtr(copyCerts(carried)), req.get())) {
        return {Error::TspBadResponse,
            where + " sent a time stamp that does not match the request: " + takeOpensslError("check failed")};
    }
    // The token is re-encoded from the parsed structure rather than copied from the reply body.
    tokenDer = derOf(token, ASN1_ITEM_rptr(PKCS7));
    if (tokenDer.empty())
        return {Error::Internal, "could not encode the time stamp: " + takeOpensslError("unknown error")};
    return {};
}

std::string checkTimeStampToken(
    const Bytes& tokenDer, const Bytes& data, X509_STORE* store, const STACK_OF(X509) * untrusted, time_t* genTime)
{
    // Parses the token, hashes data with the algorithm named in the token's own imprint, and
    // verifies the signature and imprint against store. Returns an empty string on success,
    // otherwise a reason.
    const unsigned char* p = tokenDer.data();
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(tokenDer.size())));
    if (!token || !PKCS7_type_is_signed(token.get())) {
        ERR_clear_error();
        return "the time stamp is not a signed CMS message";
    }
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) {
        ERR_clear_error();
        return "the time stamp carries no time-stamp information";
    }
    X509_ALGOR* alg = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    const EVP_MD* md = digestByObject(alg ? alg->algorithm : nullptr);
    if (!md)
        return "the time stamp uses an unknown hash algorithm";
    const Bytes imprint = digestOf(md, data);
    if (imprint.empty())
        return "the time stamp's hash could not be computed: " + takeOpensslError("unknown error");
    // verifyToken hands the store to the verify context, which frees it. The extra reference keeps
    // the caller's store alive afterwards.
    if (!store || !X509_STORE_up_ref(store))
        return "no trusted certificates to check the time stamp against";
    X509StorePtr ownStore(store); // the reference taken above
    if (!verifyToken(token.get(), imprint, TS_VFY_SIGNATURE, std::move(ownStore), X509StackPtr(copyCerts(untrusted))))
        return takeOpensslError("verification failed");
    // genTime becomes 0 when the token has no time or the time cannot be converted. timegm reads
    // the broken-down time as UTC.
    if (genTime) {
        struct tm tm { };
        const ASN1_GENERALIZEDTIME* t = TS_TST_INFO_get_time(info.get());
        *genTime = t && ASN1_TIME_to_tm(t, &tm) ? timegm(&tm) : 0;
    }
    return {};
}

} // namespace devcsp::xlong
