// Signing with CadesSignMessage and verifying with the CAdES and CryptoAPI functions.
#include "provider.h"

using namespace devcsp::test;

namespace {
// Twelve ASCII bytes are the content of every signature in this file. StatusesOfBadSigners
// searches for them inside the attached message to flip a bit.
const Bytes kData = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'G', 'O', 'S', 'T', '\n'};

// Pairs a subject searched in the personal store with the hash OID that fits that certificate's
// key.
struct Signer {
    const char* subject;
    const char* hash;
};
// HashThatDoesNotFitTheKeyFails shows that kHash512 is refused for Иванов's key, so each subject
// must keep the hash given here.
const Signer kSigners[] = {{"Иванов", kHash256}, {"Петров", kHash512}};
} // namespace

// Parameterised over (signer, detached), so each key is signed and verified in both the detached
// and the attached form.
class SignBoth : public ::testing::TestWithParam<std::tuple<Signer, bool>> { };

TEST_P(SignBoth, SignsAndVerifies)
{
    auto [signer, detached] = GetParam();
    PCCERT_CONTEXT c = findMyCert(signer.subject);
    ASSERT_NE(c, nullptr);
    SignResult s = sign(c, signer.hash, detached, kData);
    ASSERT_TRUE(s.ok) << std::hex << s.error;
    // A detached message carries no content, so the data must be handed back to the verifier. Only
    // an attached verdict returns content to compare.
    Verdict v = detached ? verifyDetached(s.message, kData, 0) : verifyAttached(s.message, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, 0u);
    // The subject the verifier reads from the signed message must match the subject of the store
    // certificate used to sign.
    EXPECT_EQ(v.subject, subjectOf(c));
    EXPECT_TRUE(v.hasSigningTime);
    if (!detached) {
        EXPECT_EQ(v.content, kData);
    }
    // After the last signer: failure without information.
    Verdict after = detached ? verifyDetached(s.message, kData, 1) : verifyAttached(s.message, 1);
    EXPECT_FALSE(after.ok);
    EXPECT_NE(after.error, 0u);
    EXPECT_EQ(after.status, 0xFFFFFFFFu);
    api().CertFreeCertificateContext(c);
}

// Builds names such as Gost256Detached. The hash is compared by pointer with kHash256, which works
// because kSigners stores that same pointer.
INSTANTIATE_TEST_SUITE_P(
    Keys, SignBoth, ::testing::Combine(::testing::ValuesIn(kSigners), ::testing::Bool()), [](const auto& i) {
        return std::string(std::get<0>(i.param).hash == kHash256 ? "Gost256" : "Gost512") +
            (std::get<1>(i.param) ? "Detached" : "Attached");
    });

// With 5000 bytes of content, the detached message must stay under 2000 bytes while the attached
// one grows past the content size. This shows only the attached form embeds the data.
TEST(Sign, DetachedHoldsNoContentAndAttachedDoes)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    Bytes big(5000, 'x');
    SignResult d = sign(c, kHash256, true, big), a = sign(c, kHash256, false, big);
    ASSERT_TRUE(d.ok && a.ok);
    EXPECT_LT(d.message.size(), 2000u);
    EXPECT_GT(a.message.size(), big.size());
    api().CertFreeCertificateContext(c);
}

TEST(Sign, HashThatDoesNotFitTheKeyFails)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Иванов");
    struct Case {
        const char* hash;
    } cases[] = {{kHash512}, {szOID_CP_GOST_R3411}, {nullptr}, {"1.2.840.113549.2.5"}};
    for (const auto& k : cases) {
        SignResult s = sign(c, k.hash, false, kData);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, NTE_BAD_ALGID);
        // Besides the code, FormatMessage must also have a text for the error that was set.
        EXPECT_FALSE(lastErrorText().empty());
    }
    a.CertFreeCertificateContext(c);
}

TEST(Sign, CertificateWithoutKeyFails)
{
    const Api& a = api();
    HCERTSTORE root = a.CertOpenSystemStoreW(0, L"Root");
    // The first certificate in the Root store serves as one with no private key, so signing must
    // stop with CRYPT_E_NO_KEY_PROPERTY.
    PCCERT_CONTEXT rc = a.CertEnumCertificatesInStore(root, nullptr);
    SignResult s = sign(rc, kHash256, false, kData);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, CRYPT_E_NO_KEY_PROPERTY);
    a.CertFreeCertificateContext(rc);
    a.CertCloseStore(root, 0);
}

TEST(Sign, KeyFileReadableByOthersIsNotUsed)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    std::string out;
    // The key file is named after the SHA-1 of the certificate.
    std::string dir = tempDir();
    writeFile(dir + "/c.der", Bytes(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
    // sha1sum prints the hex digest followed by the file name; cut and substr keep only the 40 hex
    // characters that name the key file.
    ASSERT_EQ(run("sha1sum " + dir + "/c.der | cut -c1-40", &out), 0);
    std::string key = storeDir() + "/keys/" + out.substr(0, 40) + ".key";
    // A world-readable key file (0644) must make sign refuse to use the key, with
    // CADES_E_KEY_FILE_EXPOSED and a text mentioning other users.
    ASSERT_EQ(run("chmod 0644 " + key), 0);
    SignResult s = sign(c, kHash256, true, kData);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, CADES_E_KEY_FILE_EXPOSED);
    EXPECT_NE(lastErrorText().find("other users"), std::string::npos);
    // Putting the mode back to 0600 lets signing succeed again, which shows the refusal depended
    // only on the file mode.
    ASSERT_EQ(run("chmod 0600 " + key), 0);
    EXPECT_TRUE(sign(c, kHash256, true, kData).ok);
    api().CertFreeCertificateContext(c);
}

TEST(Sign, XLongWithoutReachableTimeStampServiceFails)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    // Asks for CAdES-X Long Type 1 with a loopback address where no time-stamp service is expected
    // to answer. Sign must fail with a nonzero code and a message text.
    SignResult s = sign(c, kHash256, true, kData, CADES_X_LONG_TYPE_1, L"http://127.0.0.1:9/tsp");
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error, 0u);
    EXPECT_FALSE(lastErrorText().empty());
    api().CertFreeCertificateContext(c);
}

TEST(Verify, StatusesOfBadSigners)
{
    PCCERT_CONTEXT good = findMyCert("Иванов"), self = findMyCert("Self Signed");
    SignResult s = sign(good, kHash256, false, kData);
    ASSERT_TRUE(s.ok);
    // A changed byte of the content: bad signature.
    Bytes tampered = s.message;
    // Locates the content bytes inside the attached message. Flipping the low bit of the first one
    // changes the signed data but leaves the encoding parseable.
    auto at = std::search(tampered.begin(), tampered.end(), kData.begin(), kData.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 0x01;
    Verdict v = verifyAttached(tampered, 0);
    // ok stays true because verification itself ran. The bad signature is reported through status,
    // and the signer's subject is still filled in.
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
    EXPECT_EQ(v.subject, subjectOf(good));
    // Detached signature over other data: bad signature.
    SignResult d = sign(good, kHash256, true, kData);
    Bytes other = kData;
    other.push_back('!');
    // The detached signature over kData is checked against kData plus '!', so the digest differs
    // and the status is bad signature.
    EXPECT_EQ(verifyDetached(d.message, other, 0).status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
    // A signer whose chain reaches no trusted root.
    SignResult u = sign(self, kHash256, false, kData);
    ASSERT_TRUE(u.ok);
    // The self-signed certificate chains to no trusted root, so a valid signature still yields
    // CADES_VERIFY_NO_CHAIN.
    EXPECT_EQ(verifyAttached(u.message, 0).status, static_cast<DWORD>(CADES_VERIFY_NO_CHAIN));
    // CAdES-X Long Type 1 asked for, but the signature has no time stamp.
    EXPECT_EQ(verifyAttached(s.message, 0, CADES_X_LONG_TYPE_1).status,
        static_cast<DWORD>(CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP));
    api().CertFreeCertificateContext(good);
    api().CertFreeCertificateContext(self);
}

TEST(Verify, SignerCertificateNotCarriedNorStored)
{
    // openssl cms signature made without certificates, with a key the store does not know.
    std::string dir = tempDir(), pki = pkiDir();
    writeFile(dir + "/data", kData);
    std::string out;
    ASSERT_EQ(run("openssl cms -sign -engine gost -binary -nodetach -nocerts -md md_gost12_256 -in " + dir +
                      "/data -signer " + pki + "/tsa.pem -inkey " + pki + "/tsa.key -outform DER -out " + dir + "/sig",
                  &out),
        0)
        << out;
    // The signer certificate is neither carried in the message nor present in the store. The
    // verdict is ok with CADES_VERIFY_SIGNER_NOT_FOUND and an empty subject.
    Verdict v = verifyAttached(readFile(dir + "/sig"), 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, static_cast<DWORD>(CADES_VERIFY_SIGNER_NOT_FOUND));
    EXPECT_TRUE(v.subject.empty());
}

TEST(Verify, TrailingZeroBytesAreAccepted)
{
    PCCERT_CONTEXT c = findMyCert("Иванов");
    SignResult d = sign(c, kHash256, true, kData);
    Bytes padded = d.message;
    // Appends 4096 zero bytes after the DER message; detached verification must ignore them and
    // report status 0.
    padded.resize(padded.size() + 4096, 0);
    Verdict v = verifyDetached(padded, kData, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, 0u);
    api().CertFreeCertificateContext(c);
}

TEST(Verify, CryptoApiFunctionsReturnTheSignerCertificate)
{
    const Api& a = api();
    PCCERT_CONTEXT c = findMyCert("Петров");
    SignResult s = sign(c, kHash512, false, kData), d = sign(c, kHash512, true, kData);
    // Only cbSize and the encoding type are set; the remaining fields stay zero from the value
    // initialisation.
    CRYPT_VERIFY_MESSAGE_PARA p{};
    p.cbSize = sizeof p;
    p.dwMsgAndCertEncodingType = kEnc;
    PCCERT_CONTEXT signer = nullptr;
    DWORD len = 0;
    // A null output buffer makes the call report only the content length in len, 12 for kData. It
    // still returns the signer context, which the caller must free.
    ASSERT_TRUE(a.CryptVerifyMessageSignature(
        &p, 0, s.message.data(), static_cast<DWORD>(s.message.size()), nullptr, &len, &signer));
    EXPECT_EQ(len, kData.size());
    EXPECT_EQ(subjectOf(signer), subjectOf(c));
    a.CertFreeCertificateContext(signer);
    // Index 1 is past the single signer: the call must fail and set the signer output to null.
    EXPECT_FALSE(a.CryptVerifyMessageSignature(
        &p, 1, s.message.data(), static_cast<DWORD>(s.message.size()), nullptr, &len, &signer));
    EXPECT_EQ(signer, nullptr);
    // The detached content is passed as one part with its pointer and length arrays.
    const BYTE* pb[] = {kData.data()};
    DWORD cb[] = {static_cast<DWORD>(kData.size())};
    ASSERT_TRUE(a.CryptVerifyDetachedMessageSignature(
        &p, 0, d.message.data(), static_cast<DWORD>(d.message.size()), 1, pb, cb, &signer));
    EXPECT_EQ(subjectOf(signer), subjectOf(c));
    a.CertFreeCertificateContext(signer);
    // Claiming only 3 bytes makes the verifier hash "Hel" instead of the full content, so the
    // digest mismatch fails with CRYPT_E_HASH_VALUE.
    DWORD shortLen[] = {3};
    EXPECT_FALSE(a.CryptVerifyDetachedMessageSignature(
        &p, 0, d.message.data(), static_cast<DWORD>(d.message.size()), 1, pb, shortLen, &signer));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_HASH_VALUE);
    a.CertFreeCertificateContext(c);
}
