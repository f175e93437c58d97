// tsa_responder: an RFC 3161 time-stamp service over HTTP for tests, on OpenSSL's TS API.
//
//   tsa_responder --cert tsa.pem --key tsa.key [--chain ca.pem] [--port N] [--port-file FILE]
//                 [--mode ok|garbage|http-error|reject] [--max-seconds N]
//
// Listens on 127.0.0.1 only. Port 0 (the default) picks a free port; the port is printed as
// "listening on http://127.0.0.1:PORT" and written to --port-file when given. Modes other than
// "ok" misbehave on purpose: "garbage" answers 200 with bytes that are no time-stamp response,
// "http-error" answers 500, "reject" answers every request with a refusal (bad algorithm).
// Stops on SIGTERM/SIGINT or after --max-seconds (default one hour), so that a test run that
// dies cannot leave it behind for long.
#include "xlong.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Set only by onSignal; the main loop checks it at least every 500 ms.
volatile std::sig_atomic_t stopRequested = 0;

// Only assigns a sig_atomic_t, which is all a handler may safely do here.
void onSignal(int) { stopRequested = 1; }

struct Options {
    std::string cert, key, chain, portFile, mode = "ok";
    int port = 0;
    // The server stops after this many seconds unless --max-seconds changes it.
    long maxSeconds = 3600;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
        "tsa_responder: %s\nusage: tsa_responder --cert tsa.pem --key tsa.key [--chain ca.pem] [--port N]"
        " [--port-file FILE] [--mode ok|garbage|http-error|reject] [--max-seconds N]\n",
        why);
    // Usage errors exit with 2, runtime failures with 1.
    std::exit(2);
}

// Every option takes a value, so the loop consumes name/value pairs. A trailing name with no value
// is rejected before the name is checked, and a repeated option overrides the earlier one.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage(("missing value for " + a).c_str());
        const std::string v = argv[++i];
        // std::stoi and std::stol throw on text that is not a number or is out of range; they
        // accept a numeric prefix, so "12x" reads as 12. usage exits and does not throw, so the
        // catch sees only the number errors.
        try {
            if (a == "--cert")
                o.cert = v;
            else if (a == "--key")
                o.key = v;
            else if (a == "--chain")
                o.chain = v;
            else if (a == "--port-file")
                o.portFile = v;
            else if (a == "--mode")
                o.mode = v;
            else if (a == "--port")
                o.port = std::stoi(v);
            else if (a == "--max-seconds")
                o.maxSeconds = std::stol(v);
            else
                usage(("unknown option " + a).c_str());
        } catch (const std::exception&) {
            usage(("bad number for " + a).c_str());
        }
    }
    if (o.cert.empty() || o.key.empty())
        usage("--cert and --key are required");
    if (o.mode != "ok" && o.mode != "garbage" && o.mode != "http-error" && o.mode != "reject")
        usage("unknown mode");
    if (o.port < 0 || o.port > 65535)
        usage("bad port");
    return o;
}

std::vector<X509*> readCerts(const std::string& path)
{
    std::vector<X509*> certs;
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio)
        return certs;
    // Reads every PEM certificate in the file, in order; the caller owns them. A missing file
    // gives an empty vector.
    while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        certs.push_back(c);
    // The last read fails at end of file and leaves an error queued; clearing it keeps later
    // ERR_print_errors_fp output to real failures.
    ERR_clear_error();
    BIO_free(bio);
    return certs;
}

// Gets main's counter through data and increments it before use, so the first serial is the start
// value plus one. On failure it marks the response as a rejection and returns null.
ASN1_INTEGER* nextSerial(TS_RESP_CTX* ctx, void* data)
{
    auto* counter = static_cast<uint64_t*>(data);
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    if (!serial || !ASN1_INTEGER_set_uint64(serial, ++*counter)) {
        ASN1_INTEGER_free(serial);
        TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, "Error during serial number generation.");
        TS_RESP_CTX_add_failure_info(ctx, TS_INFO_ADD_INFO_NOT_AVAILABLE);
        return nullptr;
    }
    return serial;
}

// Picks the digest that signs the token from the key's algorithm. The GOST names resolve only when
// the engine has been loaded, otherwise null is returned; any other key type gets SHA-256.
const EVP_MD* signerDigestFor(EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2012_256:
        return EVP_get_digestbyname("md_gost12_256");
    case NID_id_GostR3410_2012_512:
        return EVP_get_digestbyname("md_gost12_512");
    case NID_id_GostR3410_2001:
        return EVP_get_digestbyname("md_gost94");
    default:
        return EVP_sha256();
    }
}

struct HttpRequest {
    std::string method, contentType;
    std::vector<unsigned char> body;
};

bool sendAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        // send may write fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE; EINTR is retried, and a return of 0 or any other error
        // fails.
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void sendReply(
    int fd, const std::string& status, const std::string& contentType, const std::vector<unsigned char>& body)
{
    // An explicit length plus Connection: close suits serve, which answers once and then has the
    // socket closed.
    const std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: " + contentType +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, head.data(), head.size()))
        sendAll(fd, body.data(), body.size());
}

// Folds ASCII letters only, for case-insensitive header names and media types.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Reads one request (headers up to 16 KiB, body up to 1 MiB). False when it is not readable.
bool readRequest(int fd, HttpRequest& req, std::string& error)
{
    std::string data;
    char buf[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // The size is checked before each read, so the headers can pass 16384 bytes by up to one
        // 4096-byte buffer before they are refused.
        if (data.size() > 16384)
            return error = "headers too long", false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return error = "connection closed before the request was complete", false;
        data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headerEnd);
    // The method is the text of the request line up to its first space.
    req.method = head.substr(0, head.find(' '));
    long length = -1;
    // pos starts at the end of the request line; each pass takes the text between this line break
    // and the next one, and the last header runs to the end of head.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size()) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            // Only leading blanks are removed; stol ignores trailing ones.
            value.erase(0, value.find_first_not_of(" \t"));
            // A later Content-Length replaces an earlier one.
            if (name == "content-length") {
                try {
                    length = std::stol(value);
                } catch (const std::exception&) {
                    return error = "bad Content-Length", false;
                }
            } else if (name == "content-type") {
                // Parameters after ';' are dropped and the rest is lowercased, so
                // "Application/Timestamp-Query; x=1" matches.
                req.contentType = lower(value.substr(0, value.find(';')));
            }
        }
        pos = next;
    }
    // A missing header leaves -1 and is refused, so bodies without a length are not read. The
    // limit is 1<<20, which is 1048576 bytes.
    if (length < 0 || length > (1 << 20))
        return error = "missing or too large Content-Length", false;
    // Bytes already received beyond the blank line are the start of the body.
    req.body.assign(data.begin() + static_cast<long>(headerEnd) + 4, data.end());
    while (static_cast<long>(req.body.size()) < length) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return error = "connection closed before the body was complete", false;
        req.body.insert(req.body.end(), buf, buf + n);
    }
    // Cuts off anything received beyond the declared length.
    req.body.resize(static_cast<size_t>(length));
    return true;
}

void serve(int fd, TS_RESP_CTX* ctx, const Options& o)
{
    // Five-second send and receive timeouts. A stalled client makes recv fail, which ends the
    // request with an error instead of blocking this single-threaded server.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    HttpRequest req;
    std::string error;
    if (!readRequest(fd, req, error)) {
        std::fprintf(stderr, "tsa_responder: unreadable request: %s\n", error.c_str());
        sendReply(fd, "400 Bad Request", "text/plain", {});
        return;
    }
    // The request is parsed and its method and type are checked before the mode, so the
    // misbehaving modes still answer 400, 405 or 415 to bad requests.
    if (req.method != "POST") {
        sendReply(fd, "405 Method Not Allowed", "text/plain", {});
        return;
    }
    if (req.contentType != "application/timestamp-query") {
        sendReply(fd, "415 Unsupported Media Type", "text/plain", {});
        return;
    }
    if (o.mode == "http-error") {
        std::fprintf(stderr, "tsa_responder: answering 500 as asked\n");
        sendReply(fd, "500 Internal Server Error", "text/plain", {'f', 'a', 'i', 'l', '\n'});
        return;
    }
    if (o.mode == "garbage") {
        std::fprintf(stderr, "tsa_responder: answering garbage as asked\n");
        const std::string junk = "this is not a time-stamp response\n";
        sendReply(fd, "200 OK", "application/timestamp-reply", std::vector<unsigned char>(junk.begin(), junk.end()));
        return;
    }
    BIO* in = BIO_new_mem_buf(req.body.data(), static_cast<int>(req.body.size()));
    // The query is handed to OpenSSL; resp is null only when no response could be made at all.
    TS_RESP* resp = in ? TS_RESP_create_response(ctx, in) : nullptr;
    BIO_free(in);
    unsigned char* der = nullptr;
    // i2d_TS_RESP allocates der because it starts out null; OPENSSL_free releases it on every
    // path.
    const int len = resp ? i2d_TS_RESP(resp, &der) : -1;
    if (len <= 0) {
        std::fprintf(stderr, "tsa_responder: could not make a response\n");
        ERR_print_errors_fp(stderr);
        sendReply(fd, "500 Internal Server Error", "text/plain", {});
    } else {
        // Logs the PKIStatus value carried inside the response.
        const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp)));
        std::fprintf(stderr, "tsa_responder: answered a %zu-byte request with status %ld\n", req.body.size(), status);
        sendReply(fd, "200 OK", "application/timestamp-reply", std::vector<unsigned char>(der, der + len));
    }
    OPENSSL_free(der);
    TS_RESP_free(resp);
    // Clears the error queue so one request's errors are not printed with the next request's.
    ERR_clear_error();
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    std::string reason;
    // A missing engine is only a warning; keys of other types still work.
    if (!devcsp::xlong::loadGostEngine(&reason))
        std::fprintf(stderr, "tsa_responder: warning: %s\n", reason.c_str());

    std::vector<X509*> certs = readCerts(o.cert);
    BIO* keyBio = BIO_new_file(o.key.c_str(), "r");
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);
    if (certs.empty() || !key) {
        std::fprintf(
            stderr, "tsa_responder: cannot read the certificate %s or the key %s\n", o.cert.c_str(), o.key.c_str());
        ERR_print_errors_fp(stderr);
        return 1;
    }
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack owns these certificates and frees them with sk_X509_pop_free at exit.
    for (X509* c : o.chain.empty() ? std::vector<X509*>{} : readCerts(o.chain))
        sk_X509_push(chain, c);

    // Serials start at the launch time shifted left by 16 bits, so runs started in different
    // seconds do not overlap unless one of them issues 65536 or more stamps.
    uint64_t serial = static_cast<uint64_t>(time(nullptr)) << 16;
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    // The flag 1 accepts only the numeric dotted form.
    ASN1_OBJECT* policy = OBJ_txt2obj("2.999.1.1", 1); // a test policy in the example arc
    if (!ctx || !policy || !TS_RESP_CTX_set_signer_cert(ctx, certs[0]) || !TS_RESP_CTX_set_signer_key(ctx, key) ||
        !TS_RESP_CTX_set_certs(ctx, chain) || !TS_RESP_CTX_set_def_policy(ctx, policy) ||
        !TS_RESP_CTX_set_signer_digest(ctx, signerDigestFor(key)) || !TS_RESP_CTX_set_accuracy(ctx, 1, 0, 0)) {
        std::fprintf(stderr, "tsa_responder: cannot set up the time-stamp context\n");
        ERR_print_errors_fp(stderr);
        return 1;
    }
    // serial lives in main's frame, which outlasts every use of ctx.
    TS_RESP_CTX_set_serial_cb(ctx, nextSerial, &serial);
    // In reject mode no digest is accepted, so every query's imprint algorithm is refused.
    if (o.mode != "reject") {
        for (const char* name : {"sha1", "sha256", "sha384", "sha512", "md_gost12_256", "md_gost12_512", "md_gost94"})
            if (const EVP_MD* md = EVP_get_digestbyname(name))
                TS_RESP_CTX_add_md(ctx, md);
    }
    // Discards lookup errors left by digests that are not available.
    ERR_clear_error();

    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a fixed port be bound again soon after a previous run closed it.
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(o.port));
    socklen_t addrLen = sizeof addr;
    // A failed socket call is caught here. getsockname reads back the port the kernel chose when
    // --port is 0.
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &addrLen) != 0) {
        std::fprintf(stderr, "tsa_responder: cannot listen on 127.0.0.1:%d: %s\n", o.port, std::strerror(errno));
        return 1;
    }
    const int port = ntohs(addr.sin_port);
    if (!o.portFile.empty()) {
        // Writing to a temporary name and then renaming means a reader polling the port file never
        // sees a half-written number.
        const std::string tmp = o.portFile + ".tmp";
        std::ofstream(tmp) << port << "\n";
        std::rename(tmp.c_str(), o.portFile.c_str());
    }
    std::printf("listening on http://127.0.0.1:%d\n", port);
    // stdout may be a pipe, which is fully buffered; flushing lets the parent read the line right
    // away.
    std::fflush(stdout);

    // No SA_RESTART is set, so a signal interrupts poll, and the loop condition then notices the
    // request.
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    const time_t deadline = time(nullptr) + o.maxSeconds;
    while (!stopRequested && time(nullptr) < deadline) {
        pollfd p{lfd, POLLIN, 0};
        // The 500 ms timeout bounds how late a signal or the deadline is noticed.
        if (poll(&p, 1, 500) <= 0)
            continue;
        const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Connections are served one at a time, each for one request.
        serve(fd, ctx, o);
        close(fd);
    }
    close(lfd);
    TS_RESP_CTX_free(ctx);
    ASN1_OBJECT_free(policy);
    sk_X509_pop_free(chain, X509_free);
    for (X509* c : certs)
        X509_free(c);
    EVP_PKEY_free(key);
    return 0;
}
