// The signature module under the request-entry fuzzer.
//
// The module writes files on request ("save_file", "sign", "extract") and
// removes the input of an attached signature, so the fuzzer keeps it inside
// the throwaway home folder: the working folder and the temporary folder are
// set inside it, and a request to one of those methods runs only when every
// path it names resolves inside it (symbolic links followed). Relative paths
// in the seed requests therefore stay valid whatever the folder is called.
// Time-stamp and OCSP addresses must be on the loopback, so that no mutated
// request reaches the network.
//
// The provider is the installed development one, with its certificate store
// (DEVCSP_STORE_DIR) in the throwaway folder holding the test PKI. The signed
// files the seeds verify and extract are made once by the module itself and
// put back before every request, as is the document they sign.

#include "module_guard.h"
#include "quor/core/base64.h"

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" bool executeJsonRequest(const std::string& request, std::string& result);

namespace Quor::Crypto {
nlohmann::json parseRequest(const std::string& text);
} // namespace Quor::Crypto

namespace quorfuzz {

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

constexpr const char* kCertmgr = "/opt/cprocsp/bin/amd64/certmgr";

std::string root;                                          // the throwaway folder, symbolic links resolved
std::vector<std::pair<std::string, std::string>> fixtures; // path (relative) -> bytes

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Signs docs/note.txt through the module and keeps the result as a fixture.
void makeSignature(const std::string& output, const std::string& attach)
{
    const std::string request = R"({"method":"sign","args":{"file":")" + Quor::Core::base64::encode("docs/note.txt") +
        R"(","output_file":")" + Quor::Core::base64::encode(output) +
        R"(","sign_info":{"provider":"CryptoPro","search_string":")" + Quor::Core::base64::encode("Иванов") +
        R"(","attach_type":")" + attach + R"("}}})";
    std::string reply;
    executeJsonRequest(request, reply);
    const std::string bytes = readAll(output);
    if (bytes.empty())
        std::fprintf(stderr, "fuzz: no %s signature for the seeds: %s\n", attach.c_str(), reply.c_str());
    else
        fixtures.emplace_back(output, bytes);
}

void putFixturesBack()
{
    for (const auto& [path, bytes] : fixtures)
        writeAll(path, bytes);
}

// True when `path` (as the module would use it, relative to the working
// folder) names something inside the throwaway folder.
bool inside(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return false; // the system would see only the part before it
    boost::system::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(path), fs::path(root)), ec);
    if (ec)
        return false;
    const std::string s = resolved.string();
    return s == root || s.rfind(root + "/", 0) == 0;
}

// A member that names a file: absent is the working folder (the module's
// empty path), anything but a Base64 string is refused.
bool pathMemberInside(const json& args, const char* key)
{
    if (!args.is_object() || !args.contains(key))
        return true;
    const json& value = args.at(key);
    return value.is_string() && inside(Quor::Core::base64::decode(value.get<std::string>()));
}

bool loopbackAddress(const json& info, const char* key)
{
    if (!info.is_object() || !info.contains(key))
        return true;
    const json& value = info.at(key);
    if (!value.is_string())
        return false;
    const std::string url = value.get<std::string>();
    const std::string host = "http://127.0.0.1";
    return url.empty() || url == host || url.rfind(host + ":", 0) == 0 || url.rfind(host + "/", 0) == 0;
}

} // namespace

void prepareHome(const std::string& home)
{
    root = fs::canonical(home).string();
    if (::chdir(root.c_str()) != 0)
        std::abort();
    for (const char* d : {"docs", "tmp", "store", "pki"})
        ::mkdir((root + "/" + d).c_str(), 0700);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    ::setenv("DEVCSP_STORE_DIR", (root + "/store").c_str(), 1);
    const std::string install =
        std::string(kCertmgr) + " test-pki --install --dir " + root + "/pki >" + root + "/pki/install.log 2>&1";
    if (std::system(install.c_str()) != 0)
        std::fprintf(stderr, "fuzz: the test PKI is not installed, see %s/pki/install.log\n", root.c_str());
    fixtures.emplace_back("docs/note.txt", "Пример документа для подписи\n");
    fixtures.emplace_back("docs/letter.txt", "Письмо без подписи рядом\n"); // for attached signing
    fixtures.emplace_back("docs/report.pdf", "%PDF-1.4\n%%EOF\n");
    putFixturesBack();
    makeSignature("docs/signed.sig", "Attached");
    putFixturesBack(); // the attached signature took the document's place
    makeSignature("docs/note.txt.sgn", "Detached");
}

bool admit(const std::string& request)
{
    putFixturesBack();
    json document;
    try {
        document = Quor::Crypto::parseRequest(request);
    } catch (const json::exception&) {
        return true; // answered with the parse error, nothing written
    }
    if (!document.is_object() || !document.contains("method") || !document.at("method").is_string())
        return true;
    const std::string method = document.at("method").get<std::string>();
    if (method != "save_file" && method != "sign" && method != "extract")
        return true;
    const json args = document.contains("args") ? document.at("args") : json();
    if (!pathMemberInside(args, "file") || !pathMemberInside(args, "output_file"))
        return false;
    if (method == "sign" && args.is_object() && args.contains("sign_info")) {
        const json& info = args.at("sign_info");
        return loopbackAddress(info, "tsp_url") && loopbackAddress(info, "ocsp_url");
    }
    return true;
}

// The envelope; "verify" adds the certificate chain of the signers.
bool isReply(const json& reply)
{
    if (!reply.is_object() || !reply.contains("data") || !reply.contains("error"))
        return false;
    return reply.size() == 2 || (reply.size() == 3 && reply.contains("chain"));
}

} // namespace quorfuzz
