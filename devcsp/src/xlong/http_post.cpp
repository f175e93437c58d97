// HTTP POST over OpenSSL's HTTP client.
#include "http_post.h"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>

#include <cstring>

namespace devcsp::xlong {
namespace {

bool isLoopback(const std::string& host)
{
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Errors after which the peer did answer, but not as it should.
bool answeredBadly(unsigned long code)
{
    if (ERR_GET_LIB(code) != ERR_LIB_HTTP)
        return false;
    switch (ERR_GET_REASON(code)) {
    case HTTP_R_ASN1_LEN_EXCEEDS_MAX_RESP_LEN:
    case HTTP_R_ERROR_PARSING_ASN1_LENGTH:
    case HTTP_R_ERROR_PARSING_CONTENT_LENGTH:
    case HTTP_R_HEADER_PARSE_ERROR:
    case HTTP_R_INCONSISTENT_CONTENT_LENGTH:
    case HTTP_R_MAX_RESP_LEN_EXCEEDED:
    case HTTP_R_MISSING_ASN1_ENCODING:
    case HTTP_R_MISSING_CONTENT_TYPE:
    case HTTP_R_MISSING_REDIRECT_LOCATION:
    case HTTP_R_RECEIVED_ERROR:
    case HTTP_R_RECEIVED_WRONG_HTTP_VERSION:
    case HTTP_R_REDIRECTION_NOT_ENABLED:
    case HTTP_R_RESPONSE_LINE_TOO_LONG:
    case HTTP_R_RESPONSE_PARSE_ERROR:
    case HTTP_R_STATUS_CODE_UNSUPPORTED:
    case HTTP_R_TOO_MANY_REDIRECTIONS:
    case HTTP_R_UNEXPECTED_CONTENT_TYPE:
        return true;
    default:
        return false;
    }
}

}  // namespace

HttpReply httpPost(const std::string& url, const Bytes& body, const char* contentType, const char* expectedContentType)
{
    HttpReply reply;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    ERR_clear_error();
    if (!OSSL_parse_url(url.c_str(), &scheme, nullptr, &host, &port, nullptr, &path, nullptr, nullptr)) {
        ERR_clear_error();
        reply.outcome = HttpReply::Outcome::BadUrl;
        reply.reason = "the address is not a valid URL";
        return reply;
    }
    const std::string schemeText = scheme ? scheme : "";
    const std::string hostText = host ? host : "";
    const std::string portText = port ? port : "";
    const std::string pathText = path ? path : "/";
    OPENSSL_free(scheme);
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    if (schemeText != "http") {
        reply.outcome = HttpReply::Outcome::BadUrl;
        reply.reason = "only http:// addresses are supported";
        return reply;
    }
    // An empty proxy string switches the environment's proxy off.
    const char* proxy = isLoopback(hostText) ? "" : nullptr;

    BioPtr request(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    if (!request) {
        reply.outcome = HttpReply::Outcome::Unreachable;
        reply.reason = "out of memory";
        return reply;
    }
    BioPtr response(OSSL_HTTP_transfer(nullptr, hostText.c_str(), portText.c_str(), pathText.c_str(), 0, proxy,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, contentType,
                                       request.get(), expectedContentType, 1, kHttpMaxReply, kHttpTimeoutSeconds, 0));
    if (!response) {
        // Sort the failure: the peer answered badly, or it never answered at all.
        reply.outcome = HttpReply::Outcome::Unreachable;
        std::string sys;
        std::string other;
        std::string bad;
        const char* data = nullptr;
        int flags = 0;
        unsigned long code;
        while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
            const char* r = ERR_reason_error_string(code);
            std::string text = r ? r : "";
            if (data && (flags & ERR_TXT_STRING) && *data)
                text += text.empty() ? std::string(data) : std::string(" (") + data + ")";
            if (ERR_SYSTEM_ERROR(code)) {
                if (sys.empty())
                    sys = std::strerror(ERR_GET_REASON(code));
            }
            else if (answeredBadly(code)) {
                reply.outcome = HttpReply::Outcome::BadResponse;
                if (bad.empty())
                    bad = text;
            }
            else if (other.empty()) {
                other = text;
            }
        }
        if (reply.outcome == HttpReply::Outcome::BadResponse)
            reply.reason = bad;
        else
            reply.reason = !sys.empty() ? sys : other;
        if (reply.reason.empty())
            reply.reason = "no reply";
        else if (reply.reason[0] >= 'A' && reply.reason[0] <= 'Z')
            reply.reason[0] = static_cast<char>(reply.reason[0] - 'A' + 'a');
        return reply;
    }
    char buf[16384];
    int n;
    while ((n = BIO_read(response.get(), buf, sizeof buf)) > 0) {
        reply.body.insert(reply.body.end(), buf, buf + n);
        if (reply.body.size() > kHttpMaxReply) {
            reply.outcome = HttpReply::Outcome::BadResponse;
            reply.reason = "the reply is too large";
            reply.body.clear();
            return reply;
        }
    }
    ERR_clear_error();
    if (reply.body.empty()) {
        reply.outcome = HttpReply::Outcome::BadResponse;
        reply.reason = "the reply is empty";
    }
    return reply;
}

}  // namespace devcsp::xlong
