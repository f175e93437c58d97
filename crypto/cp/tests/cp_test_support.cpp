/*
 * Builds the process-wide fixture that the provider tests share, plus helpers that drive shell
 * tools. A single lazily made Root owns a temporary directory, points the provider at a store
 * inside it through DEVCSP_STORE_DIR, and installs the certmgr test PKI there. A global gtest
 * environment makes it exist before any test runs, and pkiDir, storeDir and tempDir all read it.
 * run executes a shell command in a child process and returns its exit code with the captured
 * output. partsOf turns a byte buffer into a DataSource that hands it out piece by piece.
 */
#include "cp_test_support.h"

#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>

namespace cptest {

namespace {

struct Root {
    quortest::TempDir dir;
    std::string pki;
    std::string store;
    // Counter behind tempDir. Each call increments it, so folder names t1, t2, … never repeat
    // within the process.
    int folders = 0;

    Root()
    {
        pki = dir.path() + "/pki";
        store = dir.path() + "/store";
        // Set before certmgr runs, so the child shell inherits the same store location that the
        // provider in this process reads.
        setenv("DEVCSP_STORE_DIR", store.c_str(), 1);
        std::string out;
        if (run(certmgr() + " test-pki --install --dir " + pki, &out) != 0)
            throw std::runtime_error("certmgr test-pki failed: " + out);
    }
};

Root& root()
{
    // Function-local static, made on the first call. If the constructor throws, initialisation is
    // retried on the next call.
    static Root r;
    return r;
}

// The store exists before any test asks the provider for a certificate.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { root(); }
};

const auto* const storeEnvironment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

} // namespace

const std::string& pkiDir() { return root().pki; }
const std::string& storeDir() { return root().store; }

std::string tempDir()
{
    const std::string path = root().dir.path() + "/t" + std::to_string(++root().folders);
    boost::filesystem::create_directories(path);
    return path;
}

std::string certmgr()
{
    const char* path = std::getenv("QUOR_TEST_CERTMGR");
    return path && *path ? path : "/opt/cprocsp/bin/amd64/certmgr";
}

int run(const std::string& command, std::string* output)
{
    const quortest::ChildResult r = quortest::runInChildWithStatus([&command] {
        const int status = std::system(command.c_str());
        // A shell ended by a signal has no exit code, so 128 is reported, and callers still see a
        // nonzero status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    });
    if (output)
        *output = r.out + r.err;
    return r.exitCode;
}

std::string opensslCms(const std::string& arguments) { return "openssl cms -engine gost " + arguments; }

Bytes readBytes(const std::string& path) { return bytesOf(quortest::readFile(path)); }

void writeBytes(const std::string& path, const Bytes& bytes)
{
    quortest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Quor::Crypto::SignOptions signOptions(
    const std::string& searchString, Quor::Crypto::SignAttachType attachType, Quor::Crypto::CadesType cadesType)
{
    Quor::Crypto::SignOptions o;
    o.searchString = searchString;
    o.attachType = attachType;
    o.cadesType = cadesType;
    o.provider = Quor::Crypto::CryptoProvider::CryptoPro;
    return o;
}

Quor::Crypto::DataSource partsOf(const Bytes& data, const std::vector<std::size_t>& sizes, int readable)
{
    auto at = std::make_shared<std::size_t>(0);
    auto given = std::make_shared<int>(0);
    // at and given are shared pointers, so every copy of the returned function advances the same
    // position and count.
    return [&data, sizes, readable, at, given](Quor::Crypto::DataPiece& part) {
        // With readable set to 2, the third call returns false without touching part.
        if (readable >= 0 && *given >= readable)
            return false;
        const std::size_t index = static_cast<std::size_t>((*given)++);
        const std::size_t left = data.size() - *at;
        // Example: 10 bytes with sizes {3,4} give parts of 3, 4, then the remaining 3, then 0
        // bytes, which ends the data. Later calls keep giving empty parts.
        const std::size_t n = index < sizes.size() ? std::min(sizes[index], left) : left;
        part = Quor::Crypto::DataPiece{data.data() + *at, n};
        *at += n;
        return true;
    };
}

} // namespace cptest
