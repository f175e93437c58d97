// HTTP POST over OpenSSL's HTTP client.
#include "http_post.h"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace devcsp::xlong {
namespace {

// Connects within the deadline. A refused connection fails at once (OpenSSL's own connect
// loop would retry it until the timeout).
BIO* connectTo(const std::string& host, const std::string& port, time_t deadline, std::string& reason)
{
    // The host is set here and the port separately. Non-blocking mode makes each connect step
    // return at once instead of blocking past the deadline.
    BIO* bio = BIO_new_connect(host.c_str());
    if (!bio || !BIO_set_conn_port(bio, port.c_str())) {
        BIO_free_all(bio);
        reason = "out of memory";
        return nullptr;
    }
    BIO_set_nbio(bio, 1);
    // The mark lets a successful connect drop errors queued by earlier retry rounds, while a
    // failure keeps them for takeOpensslError.
    ERR_set_mark();
    for (;;) {
        if (BIO_do_connect(bio) > 0) {
            ERR_pop_to_mark();
            return bio;
        }
        // A non-retryable failure, such as a refused connection, ends the loop at once instead of
        // waiting out the deadline.
        if (!BIO_should_retry(bio)) {
            reason = takeOpensslError("connection failed");
            break;
        }
        // BIO_wait sleeps until the socket is ready or the absolute deadline passes; zero or less
        // means time ran out or waiting failed.
        if (BIO_wait(bio, deadline, 100) <= 0) {
            ERR_clear_error();
            reason = "no connection within " + std::to_string(kHttpTimeoutSeconds) + " seconds";
            break;
        }
    }
    BIO_free_all(bio);
    return nullptr;
}

// Errors after which the peer did answer, but not as it should.
bool answeredBadly(unsigned long code)
{
    // Only HTTP-library reasons count. Network and system errors give false here and end up
    // reported as Unreachable by httpPost.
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

} // namespace

HttpReply httpPost(const std::string& url, const Bytes& body, const char* contentType, const char* expectedContentType)
{
    HttpReply reply;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    ERR_clear_error();
    // The parsed parts come back as allocated strings; user, query and fragment are not requested.
    if (!OSSL_parse_url(url.c_str(), &scheme, nullptr, &host, &port, nullptr, &path, nullptr, nullptr)) {
        ERR_clear_error();
        reply.outcome = HttpReply::Outcome::BadUrl;
        reply.reason = "the address is not a valid URL";
        return reply;
    }
    // The guards free the four parsed strings on every return path. A missing path becomes "/".
    const OpensslTextPtr ownScheme(scheme), ownHost(host), ownPort(port), ownPath(path);
    const std::string schemeText = scheme ? scheme : "";
    const std::string hostText = host ? host : "";
    const std::string portText = port ? port : "";
    const std::string pathText = path ? path : "/";
    // Anything but plain http, https included, is rejected before any connection is made.
    if (schemeText != "http") {
        reply.outcome = HttpReply::Outcome::BadUrl;
        reply.reason = "only http:// addresses are supported";
        return reply;
    }
    // One deadline spans both the connect and the transfer, so the whole exchange is bounded by
    // kHttpTimeoutSeconds.
    const time_t deadline = time(nullptr) + kHttpTimeoutSeconds;
    std::string connectError;
    BioPtr connection(connectTo(hostText, portText, deadline, connectError));
    if (!connection) {
        reply.outcome = HttpReply::Outcome::Unreachable;
        reply.reason = connectError;
        return reply;
    }

    // A read-only memory BIO over body, which stays alive for the whole transfer.
    BioPtr request(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    if (!request) {
        reply.outcome = HttpReply::Outcome::Unreachable;
        reply.reason = "out of memory";
        return reply;
    }
    // Floors the time left at one second because OSSL_HTTP_transfer treats 0 as no timeout. For
    // example, if the connect used the full 20 seconds, deadline minus now is 0 and becomes 1.
    const int remaining = static_cast<int>(std::max<time_t>(1, deadline - time(nullptr)));
    // Reuses the connected BIO and sends body as contentType. It requires expectedContentType and
    // an ASN.1 reply of at most kHttpMaxReply bytes, without keep-alive.
    BioPtr response(OSSL_HTTP_transfer(nullptr, hostText.c_str(), portText.c_str(), pathText.c_str(), 0, nullptr,
        nullptr, connection.get(), nullptr, nullptr, nullptr, 0, nullptr, contentType, request.get(),
        expectedContentType, 1, kHttpMaxReply, remaining, 0));
    if (!response) {
        // Sort the failure: the peer answered badly, or it never answered at all.
        const std::vector<OpensslError> errors = takeOpensslErrors();
        const auto bad =
            std::find_if(errors.begin(), errors.end(), [](const OpensslError& e) { return answeredBadly(e.code); });
        const auto sys =
            std::find_if(errors.begin(), errors.end(), [](const OpensslError& e) { return ERR_SYSTEM_ERROR(e.code); });
        if (bad != errors.end()) {
            reply.outcome = HttpReply::Outcome::BadResponse;
            reply.reason = bad->text;
        } else {
            reply.outcome = HttpReply::Outcome::Unreachable;
            reply.reason = sys != errors.end() ? sys->text : (errors.empty() ? "" : errors.front().text);
        }
        reply.reason = lowerFirst(reply.reason.empty() ? "no reply" : reply.reason);
        return reply;
    }
    char buf[16384];
    int n;
    // Reads in 16 KiB chunks, and checks the size limit again on the bytes actually read.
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
    // A reply that arrived without error but has no body still counts as unusable.
    if (reply.body.empty()) {
        reply.outcome = HttpReply::Outcome::BadResponse;
        reply.reason = "the reply is empty";
    }
    return reply;
}

} // namespace devcsp::xlong
