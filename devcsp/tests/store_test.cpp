// Certificate stores, contexts, names, chains and keys.
#include "provider.h"

using namespace devcsp::test;

namespace {
// Walks the store with the previous-context idiom: each call gets the context returned before and
// yields the next, starting from null. Passing the previous context back releases it, so the loop
// frees nothing itself.
std::vector<std::string> subjectsOf(HCERTSTORE s)
{
    std::vector<std::string> out;
    for (PCCERT_CONTEXT c = nullptr; (c = api().CertEnumCertificatesInStore(s, c)) != nullptr;)
        out.push_back(subjectOf(c));
    return out;
}

// Converts a PEM certificate to DER with the openssl tool in a fresh temp directory. EXPECT_EQ is
// used instead of ASSERT_EQ because gtest allows ASSERT only in functions returning void.
Bytes derOf(const std::string& pemPath)
{
    std::string dir = tempDir();
    EXPECT_EQ(run("openssl x509 -in " + pemPath + " -outform DER -out " + dir + "/c.der"), 0);
    return readFile(dir + "/c.der");
}
} // namespace

TEST(Store, PersonalStoreEnumeratesEachCertificateOnce)
{
    const Api& a = api();
    HCERTSTORE s = a.CertOpenSystemStoreW(0, L"My");
    ASSERT_NE(s, nullptr);
    auto subjects = subjectsOf(s);
    // The personal store must hold exactly three certificates. After sorting, std::unique
    // returning end proves that no subject was enumerated twice.
    ASSERT_EQ(subjects.size(), 3u);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(std::unique(subjects.begin(), subjects.end()), subjects.end());
    // With CERT_CLOSE_STORE_CHECK_FLAG, close reports FALSE while contexts are still held. TRUE
    // here shows that subjectsOf released every context it enumerated.
    EXPECT_TRUE(a.CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
}

TEST(Store, NamesAreReversedX500TextWithCyrillic)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Иванов");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(subjectOf(c), "CN=Иванов Иван Иванович, O=ООО Ромашка, L=Москва, C=RU");
    // The reverse flag puts CN first, the order subjectOf also yields.
    DWORD fmt = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    char buf[4096] = {0};
    DWORD n = a.CertGetNameStringA(c, CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, &fmt, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "CN=Quor Test Intermediate CA, O=Quor Test, C=RU");
    // The returned count includes the terminating NUL: a 46-character name gives 47.
    EXPECT_EQ(n, std::string(buf).size() + 1);
    fmt = CERT_X500_NAME_STR; // encoded order
    a.CertGetNameStringA(c, CERT_NAME_RDN_TYPE, 0, &fmt, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "C=RU, L=Москва, O=ООО Ромашка, CN=Иванов Иван Иванович");
    char small[5];
    // With a 5-byte buffer the call writes the four characters "C=RU" plus NUL and returns 5, the
    // number of characters written.
    EXPECT_EQ(a.CertGetNameStringA(c, CERT_NAME_RDN_TYPE, 0, &fmt, small, sizeof small), 5u);
    EXPECT_STREQ(small, "C=RU");
    // Serial number bytes come least significant first.
    ASSERT_GT(c->pCertInfo->SerialNumber.cbData, 0u);
    // The key algorithm OID is kept as a string that can be compared directly.
    EXPECT_STREQ(c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_CP_GOST_R3410_12_256);
    a.CertFreeCertificateContext(c);
}

TEST(Store, DuplicateOutlivesStoreAndEnumeration)
{
    const Api& a = api();
    HCERTSTORE s = a.CertOpenSystemStoreW(0, L"My");
    PCCERT_CONTEXT c = a.CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(c, nullptr);
    PCCERT_CONTEXT d = a.CertDuplicateCertificateContext(c);
    // The duplicate is the same pointer, carrying one more reference.
    EXPECT_EQ(c, d);
    // Enumerating to the end drops the reference c held, and the store closes with the check flag
    // while d is still alive. d must stay readable afterwards.
    while ((c = a.CertEnumCertificatesInStore(s, c)) != nullptr) { }
    EXPECT_TRUE(a.CertCloseStore(s, CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_FALSE(subjectOf(d).empty()); // still valid: one reference left
    EXPECT_TRUE(a.CertFreeCertificateContext(d));
}

TEST(Store, AddDispositions)
{
    const Api& a = api();
    // An empty in-memory store, so the dispositions below start with no existing certificate.
    HCERTSTORE s = a.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    Bytes der = derOf(pkiDir() + "/tsa.pem");
    PCCERT_CONTEXT added = nullptr;
    // ADD_NEW into the empty store succeeds and returns a context of its own, which must be freed.
    ASSERT_TRUE(a.CertAddEncodedCertificateToStore(
        s, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &added));
    EXPECT_EQ(subjectOf(added), "CN=Quor Test TSA, O=Quor Test, C=RU");
    a.CertFreeCertificateContext(added);
    // A second ADD_NEW of the same encoding must fail with CRYPT_E_EXISTS and set the output
    // context to null.
    EXPECT_FALSE(a.CertAddEncodedCertificateToStore(
        s, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &added));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_EXISTS);
    EXPECT_EQ(added, nullptr);
    // USE_EXISTING succeeds on the duplicate without adding a copy, so the store still enumerates
    // exactly one certificate.
    EXPECT_TRUE(a.CertAddEncodedCertificateToStore(
        s, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, &added));
    a.CertFreeCertificateContext(added);
    EXPECT_EQ(subjectsOf(s).size(), 1u);
    Bytes garbage(100, 0x30);
    // 100 bytes of 0x30 do not parse as a certificate; even ADD_ALWAYS must refuse them, and a
    // null output pointer is accepted.
    EXPECT_FALSE(a.CertAddEncodedCertificateToStore(s, kEnc, garbage.data(), 100, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_NE(a.GetLastError(), 0u);
    EXPECT_TRUE(a.CertCloseStore(s, 0));
}

TEST(Store, AddToSystemStorePersists)
{
    const Api& a = api();
    // REPLACE_EXISTING lets the test pass again when the OCSP certificate is already in CA from an
    // earlier run.
    HCERTSTORE s = a.CertOpenSystemStoreW(0, L"CA");
    Bytes der = derOf(pkiDir() + "/ocsp.pem");
    ASSERT_TRUE(a.CertAddEncodedCertificateToStore(
        s, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    a.CertCloseStore(s, 0);
    // A fresh open of CA must list the certificate added through the previous, now closed, handle.
    HCERTSTORE again = a.CertOpenSystemStoreW(0, L"CA");
    auto subjects = subjectsOf(again);
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), "CN=Quor Test OCSP, O=Quor Test, C=RU"), subjects.end());
    a.CertCloseStore(again, 0);
}

TEST(Store, ChainRunsFromEndEntityToRoot)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Петров");
    ASSERT_NE(c, nullptr);
    CERT_CHAIN_PARA p{};
    p.cbSize = sizeof p;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // With the default engine, Петров's chain must be one simple chain of end entity, intermediate
    // CA and root CA with no trust error bits.
    ASSERT_TRUE(a.CertGetCertificateChain(nullptr, c, nullptr, nullptr, &p, 0, nullptr, &chain));
    ASSERT_EQ(chain->cChain, 1u);
    const CERT_SIMPLE_CHAIN* sc = chain->rgpChain[0];
    ASSERT_EQ(sc->cElement, 3u);
    // Element 0 must be the very context passed in, not a copy.
    EXPECT_EQ(sc->rgpElement[0]->pCertContext, c);
    EXPECT_EQ(subjectOf(sc->rgpElement[1]->pCertContext), "CN=Quor Test Intermediate CA, O=Quor Test, C=RU");
    EXPECT_EQ(subjectOf(sc->rgpElement[2]->pCertContext), "CN=Quor Test Root CA, O=Quor Test, C=RU");
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
    a.CertFreeCertificateChain(chain);
    a.CertFreeCertificateContext(c);

    PCCERT_CONTEXT self = findMyCert("Self Signed");
    ASSERT_TRUE(a.CertGetCertificateChain(nullptr, self, nullptr, nullptr, &p, 0, nullptr, &chain));
    // A self-signed certificate forms a one-element chain, and the untrusted-root bit must be set
    // in the error status.
    EXPECT_EQ(chain->rgpChain[0]->cElement, 1u);
    EXPECT_NE(chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u);
    a.CertFreeCertificateChain(chain);
    a.CertFreeCertificateContext(self);
}

TEST(Store, PrivateKeyOnlyForCertificatesWithKey)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Иванов");
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustFree = FALSE;
    // mustFree TRUE tells the caller it owns the returned handle and must release it with
    // CryptReleaseContext.
    ASSERT_TRUE(a.CryptAcquireCertificatePrivateKey(c, 0, nullptr, &key, &keySpec, &mustFree));
    EXPECT_NE(key, 0u);
    EXPECT_TRUE(mustFree);
    EXPECT_TRUE(a.CryptReleaseContext(key, 0));
    // Releasing the same handle a second time must fail.
    EXPECT_FALSE(a.CryptReleaseContext(key, 0)); // already released
    a.CertFreeCertificateContext(c);

    HCERTSTORE root = a.CertOpenSystemStoreW(0, L"Root");
    // The first Root certificate has no private key, so acquiring one must fail and set an error
    // code.
    PCCERT_CONTEXT rc = a.CertEnumCertificatesInStore(root, nullptr);
    ASSERT_NE(rc, nullptr);
    EXPECT_FALSE(a.CryptAcquireCertificatePrivateKey(rc, 0, nullptr, &key, &keySpec, &mustFree));
    EXPECT_NE(a.GetLastError(), 0u);
    a.CertFreeCertificateContext(rc);
    a.CertCloseStore(root, 0);
}

// CERT_INFO keeps the serial number's DER content octets, sign byte included,
// least significant first.
struct SerialCase {
    // Passed unchanged after -set_serial on the openssl command line.
    const char* serial; // as openssl -set_serial takes it
    Bytes expected;     // CERT_INFO.SerialNumber
};

class SerialNumber : public ::testing::TestWithParam<SerialCase> { };

TEST_P(SerialNumber, KeepsTheDerContentBytesReversed)
{
    const Api& a = api();
    const std::string dir = tempDir();
    std::string out;
    // Generates a throwaway self-signed EC certificate whose only relevant property is the serial.
    // run returns 0 on success, and its output is printed on failure.
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=serial -days 1"
                  " -set_serial " +
                      std::string(GetParam().serial) + " -keyout " + dir + "/k.pem -outform DER -out " + dir + "/c.der",
                  &out),
        0)
        << out;
    Bytes der = readFile(dir + "/c.der");
    HCERTSTORE s = a.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT c = nullptr;
    ASSERT_TRUE(a.CertAddEncodedCertificateToStore(
        s, kEnc, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, &c));
    const CRYPT_INTEGER_BLOB& sn = c->pCertInfo->SerialNumber;
    EXPECT_EQ(Bytes(sn.pbData, sn.pbData + sn.cbData), GetParam().expected);
    a.CertFreeCertificateContext(c);
    a.CertCloseStore(s, 0);
}

// Worked examples: 0x80 has its top bit set, so DER adds a leading 0x00 sign byte. Its content 00
// 80, reversed, gives {0x80, 0x00}. 0x7F0102 needs no sign byte, so 7F 01 02 reversed gives {0x02,
// 0x01, 0x7F}.
INSTANTIATE_TEST_SUITE_P(Serials, SerialNumber,
    ::testing::Values(SerialCase{"0x8AFF000102", {0x02, 0x01, 0x00, 0xFF, 0x8A, 0x00}},
        SerialCase{"0x7F0102", {0x02, 0x01, 0x7F}}, SerialCase{"0x80", {0x80, 0x00}}, SerialCase{"1", {0x01}}));
