// RFC 3161 time stamps: obtaining one over given data and checking one found in a signature.
#pragma once

#include "ossl_util.h"
#include "xlong.h"

#include <ctime>
#include <string>

namespace devcsp::xlong {

// Asks the service at url for a time stamp over data, hashed with md. On success tokenDer
// holds the TimeStampToken (a CMS ContentInfo), checked against the request and signed by
// the certificate it carries.
Result requestTimeStamp(const std::string& url, const EVP_MD* md, const Bytes& data, Bytes& tokenDer);

// Checks a TimeStampToken over data: its imprint, its signature and its signer's chain to
// store (untrusted: further certificates for the chain). Empty on success, otherwise the reason.
// genTime receives the time of the stamp when it is not null.
std::string checkTimeStampToken(
    const Bytes& tokenDer, const Bytes& data, X509_STORE* store, const STACK_OF(X509) * untrusted, time_t* genTime);

} // namespace devcsp::xlong
