// A minimal HTTP/1.0 POST client for the DER exchanges of RFC 3161 and RFC 6960.
#pragma once

#include "ossl_util.h"

#include <string>

namespace devcsp::xlong {

struct HttpReply {
    enum class Outcome { Ok, Unreachable, BadResponse, BadUrl } outcome = Outcome::Ok;
    Bytes body;
    std::string reason; // for failures: what went wrong, in a few words
};

// Seconds a whole exchange may take before the service counts as not answering.
constexpr int kHttpTimeoutSeconds = 20;
// Largest reply accepted.
constexpr size_t kHttpMaxReply = 4 * 1024 * 1024;

// POSTs body to an http:// URL and returns the reply body when the service answers
// 200 with the expected content type. The connection is direct (no proxy).
HttpReply httpPost(const std::string& url, const Bytes& body, const char* contentType, const char* expectedContentType);

} // namespace devcsp::xlong
