// CAdES-X Long Type 1 through the provider's C interface, against the
// loopback time-stamp and OCSP responders of the devcsp_pki fixture.
#include "provider.h"

#include <cstdlib>
#include <fstream>
#include <map>

using namespace devcsp::test;

namespace {
std::map<std::string, std::string>& env() {
    static std::map<std::string, std::string> e = [] {
        std::map<std::string, std::string> m;
        std::ifstream f(std::string(DEVCSP_FIXTURE_DIR) + "/pki.env");
        std::string line;
        while (std::getline(f, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }();
    return e;
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

const Bytes kData = {'X', '-', 'L', 'o', 'n', 'g', ' ', 'd', 'a', 't', 'a'};

class XLong : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = DEVCSP_FIXTURE_DIR;
        ASSERT_FALSE(env()["DEVCSP_TSA_URL"].empty()) << "fixture not running: " << dir;
        const std::string cm = DEVCSP_CERTMGR_PATH;
        std::string out;
        ASSERT_EQ(run(cm + " install --store Root --cert " + dir + "/ca.pem", &out), 0) << out;
        ASSERT_EQ(run(cm + " install --store CA --cert " + dir + "/subca.pem", &out), 0) << out;
        for (const char* n : {"ee", "ee512", "ee-revoked", "ee-noaia", "ee-sub"})
            ASSERT_EQ(run(cm + " install --store My --cert " + dir + "/" + n + ".pem --key " + dir + "/" + n + ".key", &out), 0)
                << out;
    }

    SignResult signWith(const char* subject, const char* hash, bool detached, const std::string& tsa) {
        PCCERT_CONTEXT c = findMyCert(subject);
        EXPECT_NE(c, nullptr) << subject;
        if (!c) return {};
        std::wstring url = wide(tsa);
        SignResult r = sign(c, hash, detached, kData, CADES_X_LONG_TYPE_1, url.c_str());
        api().CertFreeCertificateContext(c);
        return r;
    }
};

bool isXLong(const Bytes& m, DWORD flags, DWORD index = 0) {
    const Api& a = api();
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, flags, 0, 0, nullptr, nullptr);
    BOOL r = FALSE;
    bool ok = a.CryptMsgUpdate(h, m.data(), static_cast<DWORD>(m.size()), TRUE) &&
              a.CadesMsgIsType(h, index, CADES_X_LONG_TYPE_1, &r);
    a.CryptMsgClose(h);
    return ok && r;
}
}  // namespace

TEST_F(XLong, AttachedAndDetachedSignaturesCarryTimeStampsAndValues) {
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, detached, env()["DEVCSP_TSA_URL"]);
        ASSERT_TRUE(s.ok) << std::hex << s.error << " " << lastErrorText();
        EXPECT_TRUE(isXLong(s.message, detached ? CMSG_DETACHED_FLAG : 0));
        Verdict v = detached ? verifyDetached(s.message, kData, 0, CADES_X_LONG_TYPE_1)
                             : verifyAttached(s.message, 0, CADES_X_LONG_TYPE_1);
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.status, 0u);
        // The unsigned attributes do not disturb an independent verifier.
        std::string dir = tempDir(), out;
        writeFile(dir + "/sig", s.message);
        writeFile(dir + "/data", kData);
        EXPECT_EQ(run("openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/sig -CAfile " +
                          std::string(DEVCSP_FIXTURE_DIR) + "/ca.pem" + (detached ? " -content " + dir + "/data" : "") +
                          " -out " + dir + "/out",
                      &out),
                  0)
            << out;
        // A tampered byte of the data still gives the bad-signature status first.
        Bytes other = kData;
        other[0] ^= 1;
        if (detached) {
            EXPECT_EQ(verifyDetached(s.message, other, 0, CADES_X_LONG_TYPE_1).status,
                      static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
        }
    }
}

TEST_F(XLong, Gost512SignerThroughIntermediateCa) {
    SignResult s = signWith("O=ООО Тест, CN=Петров", kHash512, true, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(s.ok) << std::hex << s.error << " " << lastErrorText();
    EXPECT_EQ(verifyDetached(s.message, kData, 0, CADES_X_LONG_TYPE_1).status, 0u);
    SignResult sub = signWith("Sub CA Signer", kHash256, false, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(sub.ok) << std::hex << sub.error << " " << lastErrorText();
    EXPECT_EQ(verifyAttached(sub.message, 0, CADES_X_LONG_TYPE_1).status, 0u);
}

TEST_F(XLong, FailuresGiveErrorCodesAndTexts) {
    struct Case {
        const char* name;
        const char* subject;
        std::string tsa;
        DWORD error;
    } cases[] = {
        {"time-stamp service down", "O=ООО Тест, CN=Иванов", env()["DEVCSP_DEAD_URL"], CADES_E_TSP_UNREACHABLE},
        {"time-stamp garbage", "O=ООО Тест, CN=Иванов", env()["DEVCSP_TSA_GARBAGE_URL"], CADES_E_TSP_BAD_RESPONSE},
        {"time-stamp refused", "O=ООО Тест, CN=Иванов", env()["DEVCSP_TSA_REJECT_URL"], CADES_E_TSP_BAD_RESPONSE},
        {"revoked signer", "Revoked Signer", env()["DEVCSP_TSA_URL"], CRYPT_E_REVOKED},
        {"no OCSP address", "Signer Without AIA", env()["DEVCSP_TSA_URL"], CADES_E_NO_OCSP_URL},
        {"no time-stamp address", "O=ООО Тест, CN=Иванов", "", CADES_E_NO_TSP_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignResult s = signWith(c.subject, kHash256, true, c.tsa);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, c.error) << std::hex << s.error;
        EXPECT_FALSE(lastErrorText().empty());
    }
}

TEST_F(XLong, CoSignerAddedAsXLongToAnXLongMessage) {
    const Api& a = api();
    SignResult s = signWith("O=ООО Тест, CN=Иванов", kHash256, false, env()["DEVCSP_TSA_URL"]);
    ASSERT_TRUE(s.ok);
    PCCERT_CONTEXT c = findMyCert("O=ООО Тест, CN=Петров");
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    ASSERT_TRUE(a.CryptAcquireCertificatePrivateKey(c, 0, nullptr, &key, &keySpec, &mustFree));
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(a.CryptMsgUpdate(h, s.message.data(), static_cast<DWORD>(s.message.size()), TRUE));
    CMSG_SIGNER_ENCODE_INFO si{};
    si.cbSize = sizeof si;
    si.pCertInfo = c->pCertInfo;
    si.hCryptProv = key;
    si.dwKeySpec = keySpec;
    si.HashAlgorithm.pszObjId = const_cast<char*>(kHash512);
    std::wstring url = wide(env()["DEVCSP_TSA_URL"]);
    CADES_SERVICE_CONNECTION_PARA tsp{};
    tsp.dwSize = sizeof tsp;
    tsp.wszUri = url.c_str();
    CADES_SIGN_PARA cp{};
    cp.dwSize = sizeof cp;
    cp.dwCadesType = CADES_X_LONG_TYPE_1;
    cp.pTspConnectionPara = &tsp;
    CADES_COSIGN_PARA co{};
    co.dwSize = sizeof co;
    co.pSigner = &si;
    co.pCadesSignPara = &cp;
    ASSERT_TRUE(a.CadesMsgAddEnhancedSignature(h, &co)) << std::hex << a.GetLastError() << " " << lastErrorText();
    DWORD len = 0;
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &len));
    Bytes both(len);
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, both.data(), &len));
    a.CryptMsgClose(h);
    a.CryptReleaseContext(key, 0);
    EXPECT_TRUE(isXLong(both, 0, 0));
    EXPECT_TRUE(isXLong(both, 0, 1));
    EXPECT_EQ(verifyAttached(both, 0, CADES_X_LONG_TYPE_1).status, 0u);
    Verdict second = verifyAttached(both, 1, CADES_X_LONG_TYPE_1);
    EXPECT_EQ(second.status, 0u);
    EXPECT_EQ(second.subject, subjectOf(c));
    a.CertFreeCertificateContext(c);
}
