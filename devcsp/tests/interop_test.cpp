// Interoperability with openssl cms (GOST engine) in both directions.
#include "provider.h"

using namespace devcsp::test;

namespace {
// A key's subject for findMyCert, its file base name in the test PKI, and its hash both as an OID
// and as an openssl digest name.
struct Key {
    const char* subject;
    const char* file; // in the test PKI
    const char* hashOid;
    const char* opensslMd;
};
const Key kKeys[] = {
    {"Иванов", "user256", kHash256, "md_gost12_256"}, {"Петров", "user512", kHash512, "md_gost12_512"}};

// Builds the openssl verify command: detached adds the content file, and the content openssl
// recovers is written to dir/out.
std::string verifyCommand(const std::string& dir, bool detached)
{
    const std::string pki = pkiDir();
    return "openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/sig -CAfile " + pki + "/root.pem" +
        (detached ? " -content " + dir + "/data" : "") + " -out " + dir + "/out";
}
} // namespace

class Interop : public ::testing::TestWithParam<std::tuple<Key, bool>> { };

TEST_P(Interop, ProviderSignatureVerifiesWithOpenssl)
{
    auto [key, detached] = GetParam();
    std::string dir = tempDir(), out;
    Bytes data(3000);
    // 3000 bytes of i * 7, cut to 8 bits.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    writeFile(dir + "/data", data);
    PCCERT_CONTEXT c = findMyCert(key.subject);
    SignResult s = sign(c, key.hashOid, detached, data);
    ASSERT_TRUE(s.ok);
    writeFile(dir + "/sig", s.message);
    EXPECT_EQ(run(verifyCommand(dir, detached), &out), 0) << out;
    // openssl must recover exactly the signed content, for the attached message too.
    EXPECT_EQ(readFile(dir + "/out"), data);
    // One changed byte of the data: openssl refuses too.
    data[100] ^= 0x40;
    writeFile(dir + "/data", data);
    // Only the detached check reads the data file; an attached message carries its own copy, so
    // the change would not reach it.
    if (detached) {
        EXPECT_NE(run(verifyCommand(dir, true), &out), 0) << out;
    }
    api().CertFreeCertificateContext(c);
}

TEST_P(Interop, OpensslCadesSignatureVerifiesWithProvider)
{
    auto [key, detached] = GetParam();
    std::string dir = tempDir(), out, pki = pkiDir();
    Bytes data = {'o', 'p', 'e', 'n', 's', 's', 'l', ' ', 'd', 'a', 't', 'a'};
    writeFile(dir + "/data", data);
    ASSERT_EQ(
        run(std::string("openssl cms -sign -engine gost -cades -binary ") + (detached ? "" : "-nodetach ") + "-md " +
                key.opensslMd + " -in " + dir + "/data -signer " + pki + "/" + key.file + ".pem -inkey " + pki + "/" +
                key.file + ".key -certfile " + pki + "/ca.pem -outform DER -out " + dir + "/sig",
            &out),
        0)
        << out;
    Bytes sig = readFile(dir + "/sig");
    Verdict v = detached ? verifyDetached(sig, data, 0) : verifyAttached(sig, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, 0u);
    EXPECT_NE(v.subject.find(key.subject), std::string::npos);
    if (!detached) {
        EXPECT_EQ(v.content, data);
    }
    HCRYPTMSG h = api().CryptMsgOpenToDecode(kEnc, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(api().CryptMsgUpdate(h, sig.data(), static_cast<DWORD>(sig.size()), TRUE));
    BOOL bes = FALSE;
    // The signer that openssl made must count as CAdES-BES.
    EXPECT_TRUE(api().CadesMsgIsType(h, 0, CADES_BES, &bes));
    EXPECT_TRUE(bes);
    api().CryptMsgClose(h);
    // A changed byte in the signature value: bad signature.
    sig[sig.size() - 5] ^= 0x01;
    Verdict bad = detached ? verifyDetached(sig, data, 0) : verifyAttached(sig, 0);
    EXPECT_EQ(bad.status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Interop, ::testing::Combine(::testing::ValuesIn(kKeys), ::testing::Bool()), [](const auto& i) {
        // Test names join the key file with the mode, for example user256Detached.
        return std::string(std::get<0>(i.param).file) + (std::get<1>(i.param) ? "Detached" : "Attached");
    });
