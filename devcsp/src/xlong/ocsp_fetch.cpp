// RFC 6960 client.
#include "ocsp_fetch.h"

#include "http_post.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace devcsp::xlong {
namespace {

// The first http:// OCSP address in the certificate, or empty.
std::string ocspUrlOf(X509* cert, bool* hadOther)
{
    // X509_get1_ocsp returns copies of the OCSP URIs in the AIA, and X509_email_free releases them
    // below.
    std::string url;
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(cert);
    for (int i = 0; i < sk_OPENSSL_STRING_num(urls) && url.empty(); ++i) {
        const std::string u = sk_OPENSSL_STRING_value(urls, i);
        if (u.rfind("http://", 0) == 0)
            url = u;
        else
            *hadOther = true;
    }
    X509_email_free(urls);
    return url;
}

} // namespace

std::string revocationText(ASN1_GENERALIZEDTIME* revokedAt, int reason)
{
    std::string text = "is revoked since " + timeText(revokedAt);
    // A negative reason means none is known, so no parenthesis is added.
    if (reason >= 0)
        text += std::string(" (") + OCSP_crl_reason_str(reason) + ")";
    return text;
}

int findOcspStatus(OCSP_BASICRESP* basic, X509* cert, X509* issuer, std::string* revokedText)
{
    // Rebuilds the certificate id under each single response's own hash algorithm, so responses
    // using different hashes can still match. Entries with an algorithm unknown here are skipped.
    for (int i = 0; i < OCSP_resp_count(basic); ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
        const OCSP_CERTID* cid = OCSP_SINGLERESP_get0_id(single);
        ASN1_OBJECT* mdObj = nullptr;
        if (!OCSP_id_get0_info(nullptr, &mdObj, nullptr, nullptr, const_cast<OCSP_CERTID*>(cid)))
            continue;
        const EVP_MD* md = digestByObject(mdObj);
        if (!md)
            continue;
        OcspCertIdPtr mine(OCSP_cert_to_id(md, cert, issuer));
        if (!mine || OCSP_id_cmp(mine.get(), cid) != 0)
            continue;
        int reason = -1;
        ASN1_GENERALIZEDTIME* revokedAt = nullptr;
        // The status of the first matching single response is returned; later matches are not
        // looked at.
        const int status = OCSP_single_get0_status(single, &reason, &revokedAt, nullptr, nullptr);
        if (status == V_OCSP_CERTSTATUS_REVOKED && revokedText)
            *revokedText = revocationText(revokedAt, reason);
        return status;
    }
    // Nothing matched: errors from failed id builds are discarded and -1 reports no coverage.
    ERR_clear_error();
    return -1;
}

Result fetchOcspStatus(
    X509* cert, X509* issuer, X509_STORE* anchors, STACK_OF(X509) * untrusted, int chainIndex, OcspBasicPtr& basic)
{
    const std::string who = "certificate \"" + subjectOf(cert) + "\"";
    // Every failure carries chainIndex so the caller knows which chain position failed.
    auto fail = [chainIndex](Error e, std::string text) {
        Result r{e, std::move(text)};
        r.chainIndex = chainIndex;
        return r;
    };
    bool hadOther = false;
    const std::string url = ocspUrlOf(cert, &hadOther);
    if (url.empty())
        return fail(Error::NoOcspUrl,
            who + " names no " + std::string(hadOther ? "http:// " : "") +
                "OCSP responder address in its authority information access");
    const std::string where = "OCSP responder at " + url;

    // With a null digest, OCSP_cert_to_id uses SHA-1. id is kept for finding the status in the
    // reply, and a duplicate goes into the request.
    OcspCertIdPtr id(OCSP_cert_to_id(nullptr, cert, issuer));
    OcspReqPtr req(OCSP_REQUEST_new());
    OcspCertIdPtr idCopy(id ? OCSP_CERTID_dup(id.get()) : nullptr);
    if (!id || !req || !idCopy || !OCSP_request_add0_id(req.get(), idCopy.get()))
        return fail(Error::Internal, "could not build the OCSP request: " + takeOpensslError("unknown error"));
    // After a successful add0 the request owns the copy, so the guard must let go of it.
    idCopy.release();
    // A random nonce of default length ties the reply to this request.
    if (!OCSP_request_add1_nonce(req.get(), nullptr, -1))
        return fail(Error::Internal, "could not build the OCSP request: " + takeOpensslError("unknown error"));
    const Bytes reqDer = derOf(req.get(), ASN1_ITEM_rptr(OCSP_REQUEST));

    const HttpReply reply = httpPost(url, reqDer, "application/ocsp-request", "application/ocsp-response");
    switch (reply.outcome) {
    case HttpReply::Outcome::Ok:
        break;
    case HttpReply::Outcome::BadUrl:
        return fail(Error::OcspUnreachable,
            who + " names an OCSP address that cannot be used (\"" + url + "\"): " + reply.reason);
    case HttpReply::Outcome::Unreachable:
        return fail(Error::OcspUnreachable, where + " did not answer: " + reply.reason);
    case HttpReply::Outcome::BadResponse:
        return fail(Error::OcspBadResponse, where + " sent an unusable reply: " + reply.reason);
    }

    const unsigned char* p = reply.body.data();
    // d2i advances p, so a reply with trailing bytes after the response is rejected as well.
    OcspRespPtr resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(reply.body.size())));
    if (!resp || p != reply.body.data() + reply.body.size()) {
        ERR_clear_error();
        return fail(Error::OcspBadResponse, where + " sent a reply that is not an OCSP response");
    }
    const int respStatus = OCSP_response_status(resp.get());
    if (respStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return fail(
            Error::OcspBadResponse, where + " refused the request (" + OCSP_response_status_str(respStatus) + ")");
    basic.reset(OCSP_response_get1_basic(resp.get()));
    if (!basic) {
        ERR_clear_error();
        return fail(Error::OcspBadResponse, where + " sent no basic OCSP response");
    }
    // Only a mismatched nonce (result 0) is rejected; a reply that omits the nonce is accepted.
    if (OCSP_check_nonce(req.get(), basic.get()) == 0)
        return fail(Error::OcspBadResponse, where + " answered with the wrong nonce");
    ERR_clear_error();
    // Checks the response signature and the responder's chain up to anchors, with untrusted as
    // extra certificates, using the default checks (flags 0).
    if (OCSP_basic_verify(basic.get(), untrusted, anchors, 0) <= 0)
        return fail(Error::OcspBadResponse,
            where +
                " sent a response not signed by an authorised responder: " + takeOpensslError("verification failed"));

    int reason = -1;
    int status = -1;
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    // The status is looked up by the SHA-1 id sent in the request.
    if (!OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate))
        return fail(Error::OcspBadResponse, where + " sent no status for " + who);
    // Allows 300 seconds of clock skew on thisUpdate and nextUpdate, and sets no limit on how old
    // thisUpdate may be (-1).
    if (!OCSP_check_validity(thisUpdate, nextUpdate, 300, -1)) {
        ERR_clear_error();
        return fail(Error::OcspBadResponse, where + " sent an out-of-date status for " + who);
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED)
        return fail(Error::CertRevoked, who + " " + revocationText(revokedAt, reason) + " according to " + where);
    // Any status other than good or revoked, that is unknown, fails.
    if (status != V_OCSP_CERTSTATUS_GOOD)
        return fail(Error::OcspBadResponse, where + " does not know " + who);
    return {};
}

} // namespace devcsp::xlong
