/*
 * Helpers shared by the signature tests. A process-wide environment, built on the first call to
 * pkiDir or homeDir, points HOME and DEVCSP_STORE_DIR into a temporary root and installs the test
 * PKI with certmgr. run executes a shell command and captures both output streams through a
 * scratch file. makeHostilePdf, opensslVerify and opensslSign assemble command lines and hand them
 * to run.
 */
#include "crypto_test_support.h"

#include "quor/core/base64.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = boost::filesystem;

namespace cryptotest {

namespace {

// Members initialize in declaration order, so root exists before pki and home are built from it.
struct Environment {
    quortest::TempDir root;
    fs::path pki = root.fsPath() / "pki";
    fs::path home = root.fsPath() / "home";

    // The variables are set before certmgr runs so it installs into this process's store; a
    // nonzero exit throws with its output.
    Environment()
    {
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("DEVCSP_STORE_DIR", (root.fsPath() / "store").c_str(), 1);
        std::string out;
        if (run(std::string(kCertmgr) + " test-pki --install --dir " + pki.string(), &out) != 0)
            throw std::runtime_error("certmgr test-pki failed: " + out);
    }
};

Environment& environment()
{
    // Built once, on first call; if construction throws, the exception reaches that caller and the
    // next call tries again.
    static Environment e;
    return e;
}

} // namespace

const fs::path& pkiDir() { return environment().pki; }
const fs::path& homeDir() { return environment().home; }

std::string b64(const std::string& bytes) { return Quor::Core::base64::encode(bytes); }
std::string unb64(const std::string& text) { return Quor::Core::base64::decode(text); }

int run(const std::string& command, std::string* out)
{
    quortest::TempDir scratch;
    const std::string log = scratch.path() + "/out";
    // The command is passed to the shell unchanged, with both streams sent to the scratch file.
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    if (out)
        *out = quortest::readFile(log);
    // A command ended by a signal returns -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int makeHostilePdf(const std::string& kind, const fs::path& pdf, std::string* out)
{
    return run(std::string("python3 ") + MAKE_HOSTILE_PDF + " " + kind + " '" + pdf.string() + "' --pki '" +
            pkiDir().string() + "'",
        out);
}

int opensslVerify(const fs::path& signature, const fs::path& content, const fs::path& extracted, std::string* out)
{
    std::string command = "openssl cms -verify -engine gost -binary -inform DER -in '" + signature.string() +
        "' -CAfile '" + (pkiDir() / "root.pem").string() + "' -certfile '" + (pkiDir() / "ca.pem").string() +
        "' -out '" + extracted.string() + "'";
    if (!content.empty())
        command += " -content '" + content.string() + "'";
    return run(command, out);
}

int opensslSign(const fs::path& data, const fs::path& signature, bool attached, const std::string& key, bool cades)
{
    const std::string pki = pkiDir().string();
    return run(std::string("openssl cms -sign -engine gost -binary ") + (cades ? "-cades " : "") +
        (attached ? "-nodetach " : "") + "-md md_gost12_256 -in '" + data.string() + "' -signer " + pki + "/" + key +
        ".pem -inkey " + pki + "/" + key + ".key -certfile " + pki + "/ca.pem -outform DER -out '" +
        signature.string() + "'");
}

} // namespace cryptotest
