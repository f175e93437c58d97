// Revocation status of a certificate from the OCSP responder named in its authority information access.
#pragma once

#include "ossl_util.h"
#include "xlong.h"

namespace devcsp::xlong {

// Asks the responder named by cert's AIA for its status. The reply must answer this request,
// be signed by the issuer or a responder it authorised (chained to anchors) and show the
// certificate good. chainIndex goes into the result for failures.
Result fetchOcspStatus(
    X509* cert, X509* issuer, X509_STORE* anchors, STACK_OF(X509) * untrusted, int chainIndex, OcspBasicPtr& basic);

// The status a set of responses gives for cert (issued by issuer): V_OCSP_CERTSTATUS_*, or -1 when
// none of them covers it. revokedAt/reason are filled for a revoked certificate.
int findOcspStatus(OCSP_BASICRESP* basic, X509* cert, X509* issuer, std::string* revokedText = nullptr);

// "is revoked since <time> (reason)" for a revoked single response.
std::string revocationText(ASN1_GENERALIZEDTIME* revokedAt, int reason);

} // namespace devcsp::xlong
