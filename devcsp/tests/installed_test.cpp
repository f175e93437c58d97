// The installed provider at its fixed paths, and the provider-absent set-up
// (a private mount namespace with an empty folder over /opt/cprocsp).
#include "provider.h"

#include <dlfcn.h>
#include <unistd.h>

using namespace devcsp::test;

namespace {
// Fixed install paths of the library and its command-line tool.
const char* kLib = "/opt/cprocsp/lib/amd64/libcades.so";
const char* kTool = "/opt/cprocsp/bin/amd64/certmgr";
} // namespace

TEST(Installed, ProviderAndToolAtFixedPaths)
{
    // Skips rather than fails where the library is not installed.
    if (access(kLib, F_OK) != 0)
        GTEST_SKIP() << "provider not installed (scripts/install.d/50-devcsp.sh)";
    Api installed;
    std::string err;
    ASSERT_TRUE(loadApi(kLib, installed, err)) << err;
    HCERTSTORE s = installed.CertOpenSystemStoreW(0, L"My");
    ASSERT_NE(s, nullptr);
    int n = 0;
    for (PCCERT_CONTEXT c = nullptr; (c = installed.CertEnumCertificatesInStore(s, c)) != nullptr;)
        ++n;
    // Exactly three certificates are expected in the My store.
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(installed.CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
    std::string out;
    EXPECT_EQ(run(std::string(kTool) + " list", &out), 0) << out;
    EXPECT_NE(out.find("Иванов Иван Иванович"), std::string::npos) << out;
    dlclose(installed.handle);
}

TEST(Installed, AbsentInsidePrivateMountNamespace)
{
    std::string out;
    // Runs a check inside the script's private mount namespace: the library must be gone and the
    // folder must be empty.
    int rc = run(std::string("bash ") + DEVCSP_TESTS_DIR + "/without_provider.sh bash -c 'test ! -e " + kLib +
            " && test -z \"$(ls -A /opt/cprocsp)\"'",
        &out);
    // Exit code 77 from the script means the namespace could not be made, so the test is skipped.
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace here: " << out;
    EXPECT_EQ(rc, 0) << out;
    // Outside, a real installation is untouched.
    if (access(kLib, F_OK) == 0) {
        Api again;
        std::string err;
        EXPECT_TRUE(loadApi(kLib, again, err)) << err;
    }
}
