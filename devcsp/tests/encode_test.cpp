// Signed messages opened to encode: content given in parts, the message the
// same as CadesSignMessage makes, accepted by openssl cms and by the
// provider's own verification; wrong use fails cleanly.
#include "provider.h"

#include <functional>
#include <map>

using namespace devcsp::test;

namespace {

// Deterministic test content: byte i is the low byte of i * 131 XOR i >> 9, so the same size
// always gives the same data.
Bytes pattern(size_t n)
{
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return data;
}

// Signed attributes of signer 0 by OID, the signing time left out (it is the
// moment of signing).
std::map<std::string, std::vector<Bytes>> signedAttributes(const Bytes& message)
{
    const Api& a = api();
    HCRYPTMSG h = a.CryptMsgOpenToDecode(kEnc, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(a.CryptMsgUpdate(h, message.data(), static_cast<DWORD>(message.size()), TRUE));
    DWORD len = 0;
    EXPECT_TRUE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &len));
    // uint64_t storage keeps the CRYPT_ATTRIBUTES block, which holds pointers, suitably aligned;
    // len is rounded up to whole 8-byte words.
    std::vector<uint64_t> buf((len + 7) / 8);
    EXPECT_TRUE(a.CryptMsgGetParam(h, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, buf.data(), &len));
    std::map<std::string, std::vector<Bytes>> out;
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buf.data());
    for (DWORD i = 0; i < attrs->cAttr; ++i) {
        const CRYPT_ATTRIBUTE& at = attrs->rgAttr[i];
        if (std::string(at.pszObjId) == szOID_RSA_signingTime)
            continue;
        for (DWORD j = 0; j < at.cValue; ++j)
            out[at.pszObjId].emplace_back(at.rgValue[j].pbData, at.rgValue[j].pbData + at.rgValue[j].cbData);
    }
    DWORD certs = 0, size = sizeof certs;
    EXPECT_TRUE(a.CryptMsgGetParam(h, CMSG_CERT_COUNT_PARAM, 0, &certs, &size));
    // The certificate count goes in under its own key, so two maps that compare equal also mean
    // the same number of certificates in both messages.
    out["certificates"].push_back(Bytes{static_cast<uint8_t>(certs)});
    a.CryptMsgClose(h);
    return out;
}

// One way of feeding content: size bytes of pattern(), given in updates of the listed sizes.
struct Chunking {
    const char* name;
    size_t size;
    std::vector<size_t> parts; // the rest goes in one last update
};

// Worked sums: EvenParts gives 10 × 4096 = 40960 bytes and leaves 59040 for the last update.
// UnevenParts gives 262155 and leaves 37845, with a zero-length update in between. ByteByByte and
// EmptyUpdatesAroundData use up all the content, so their last update is empty. NoContent signs
// zero bytes.
const Chunking kChunkings[] = {
    {"OneUpdate", 100000, {}},
    {"EvenParts", 100000, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}},
    {"UnevenParts", 300000, {1, 7, 65535, 65537, 0, 131072, 3}},
    {"ByteByByte", 1000, std::vector<size_t>(1000, 1)},
    {"EmptyUpdatesAroundData", 5000, {0, 0, 2500, 0, 2500, 0}},
    {"NoContent", 0, {}},
};

struct Key {
    const char* subject;
    const char* hashOid;
};
// Each test key is paired with the hash its signer uses; the subject text is what findMyCert is
// given.
const Key kKeys[] = {{"Иванов", kHash256}, {"Петров", kHash512}};

} // namespace

// Every chunking is run with every key: 6 × 2 = 12 cases.
class Streamed : public ::testing::TestWithParam<std::tuple<Chunking, Key>> { };

TEST_P(Streamed, DetachedSignatureVerifiesAndMatchesTheOneShotSignature)
{
    const auto& [chunking, key] = GetParam();
    const Bytes data = pattern(chunking.size);
    PCCERT_CONTEXT c = findMyCert(key.subject);
    ASSERT_NE(c, nullptr);
    // true asks for a detached signature, so the content is given again to each verifier below.
    const SignResult s = signStreamed(c, key.hashOid, true, data, chunking.parts);
    ASSERT_TRUE(s.ok) << std::hex << s.error;

    const Verdict v = verifyDetached(s.message, data, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, 0u);
    EXPECT_EQ(v.subject, subjectOf(c));
    EXPECT_TRUE(v.hasSigningTime);

    // The one-shot message has its own signing time, so only the other signed attributes and the
    // certificate count are compared.
    const SignResult once = sign(c, key.hashOid, true, data);
    ASSERT_TRUE(once.ok);
    EXPECT_EQ(signedAttributes(s.message), signedAttributes(once.message));

    const std::string dir = tempDir();
    writeFile(dir + "/data", data);
    writeFile(dir + "/sig", s.message);
    // openssl checks the signature and the chain to the test root on its own. It reads the content
    // from the data file, so rewriting that file below changes what this same command checks.
    const std::string verify = "openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/sig -CAfile " +
        pkiDir() + "/root.pem -content " + dir + "/data -out /dev/null";
    std::string out;
    EXPECT_EQ(run(verify, &out), 0) << out;

    // Other content: both verifiers refuse.
    Bytes other = data;
    other.push_back('!');
    EXPECT_EQ(verifyDetached(s.message, other, 0).status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
    writeFile(dir + "/data", other);
    EXPECT_NE(run(verify, &out), 0) << out;
    api().CertFreeCertificateContext(c);
}

INSTANTIATE_TEST_SUITE_P(Chunkings, Streamed,
    ::testing::Combine(::testing::ValuesIn(kChunkings), ::testing::ValuesIn(kKeys)), [](const auto& i) {
        // Suite names join the chunking name with the hash size, for example UnevenParts512.
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param).hashOid == kHash256 ? "256" : "512");
    });

// Verification of a detached signature with the content given in parts to a
// decoded message: the same verdict as the one-shot verification, whatever
// the parts; a changed byte or content cut short is a bad signature.
class StreamedVerification : public ::testing::TestWithParam<std::tuple<Chunking, Key>> { };

// Compares the four verdict fields that the streamed and one-shot paths must agree on; content and
// error are left out.
bool sameVerdict(const Verdict& a, const Verdict& b)
{
    return a.ok == b.ok && a.status == b.status && a.subject == b.subject && a.hasSigningTime == b.hasSigningTime;
}

TEST_P(StreamedVerification, GivesTheOneShotVerdict)
{
    const auto& [chunking, key] = GetParam();
    const Bytes data = pattern(chunking.size);
    PCCERT_CONTEXT c = findMyCert(key.subject);
    ASSERT_NE(c, nullptr);
    // Signed in one shot here, so only the verification side is streamed.
    const SignResult s = sign(c, key.hashOid, true, data);
    ASSERT_TRUE(s.ok) << std::hex << s.error;

    const Verdict once = verifyDetached(s.message, data, 0);
    const Verdict streamed = verifyDetachedStreamed(s.message, data, chunking.parts, 0);
    EXPECT_TRUE(streamed.ok);
    EXPECT_EQ(streamed.status, 0u);
    EXPECT_TRUE(sameVerdict(streamed, once));
    // Past the last signer: the same failure.
    const Verdict past = verifyDetachedStreamed(s.message, data, chunking.parts, 1);
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.error, verifyDetached(s.message, data, 1).error);

    // NoContent has no byte to flip or drop, so these checks run only on non-empty data.
    if (!data.empty()) {
        Bytes changed = data;
        // Flips the lowest bit of the middle byte; for 1000 bytes that is byte 500.
        changed[changed.size() / 2] ^= 0x01;
        const Verdict bad = verifyDetachedStreamed(s.message, changed, chunking.parts, 0);
        EXPECT_EQ(bad.status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
        EXPECT_TRUE(sameVerdict(bad, verifyDetached(s.message, changed, 0)));
        // The content without its last byte, still fed with the same part sizes.
        const Bytes cut(data.begin(), data.end() - 1);
        EXPECT_EQ(verifyDetachedStreamed(s.message, cut, chunking.parts, 0).status,
            static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
    }
    api().CertFreeCertificateContext(c);
}

INSTANTIATE_TEST_SUITE_P(Chunkings, StreamedVerification,
    ::testing::Combine(::testing::ValuesIn(kChunkings), ::testing::ValuesIn(kKeys)), [](const auto& i) {
        return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param).hashOid == kHash256 ? "256" : "512");
    });

TEST(StreamedVerification, SignerWithoutSignedAttributes)
{
    // A signer without signed attributes signs the content's digest itself:
    // it is checked over the running digest too, no content kept.
    const Bytes data = pattern(200000);
    const std::string dir = tempDir();
    writeFile(dir + "/data", data);
    std::string out;
    // -noattr makes openssl write a signer without signed attributes.
    ASSERT_EQ(run("openssl cms -sign -engine gost -binary -noattr -md md_gost12_256 -in " + dir + "/data -signer " +
                      pkiDir() + "/user256.pem -inkey " + pkiDir() + "/user256.key -outform DER -out " + dir + "/sig",
                  &out),
        0)
        << out;
    const Bytes sig = readFile(dir + "/sig");
    // PKCS7_TYPE is passed to both verifiers as the signature type to check.
    const Verdict once = verifyDetached(sig, data, 0, PKCS7_TYPE);
    // Updates of 1000 and 70000 bytes, with the remaining 129000 in the last one.
    const Verdict streamed = verifyDetachedStreamed(sig, data, {1000, 70000}, 0, PKCS7_TYPE);
    EXPECT_TRUE(sameVerdict(streamed, once));
    EXPECT_EQ(streamed.status, 0u);
    EXPECT_FALSE(streamed.subject.empty());
    Bytes changed = data;
    // One changed byte near the start, with all content in a single update.
    changed[5] ^= 0x20;
    EXPECT_EQ(
        verifyDetachedStreamed(sig, changed, {}, 0, PKCS7_TYPE).status, static_cast<DWORD>(CADES_VERIFY_BAD_SIGNATURE));
}

TEST(StreamedMessage, AttachedMessageCarriesTheContent)
{
    const Bytes data = pattern(70000);
    PCCERT_CONTEXT c = findMyCert("Иванов");
    // false makes the message attached; updates of 30000 and 30000 leave 10000 for the last one.
    const SignResult s = signStreamed(c, kHash256, false, data, {30000, 30000});
    ASSERT_TRUE(s.ok) << std::hex << s.error;
    const Verdict v = verifyAttached(s.message, 0);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.status, 0u);
    // The content taken out of the message must equal all three parts joined in order.
    EXPECT_EQ(v.content, data);
    api().CertFreeCertificateContext(c);
}

namespace {

// A message opened to encode for the Иванов key; its blocks live as long as
// the fixture.
class EncodeUse : public ::testing::Test {
protected:
    // SetUp fails the test when the certificate or its private key is missing; release records
    // whether TearDown must free the key.
    void SetUp() override
    {
        const Api& a = api();
        cert = findMyCert("Иванов");
        ASSERT_NE(cert, nullptr);
        ASSERT_TRUE(a.CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &key, &keySpec, &release));
        fillBlocks();
    }
    // Rebuilds every block from scratch, so each call undoes what an earlier table row changed.
    // cades points at info and cadesPara, and info points at signers, all fixture members, so the
    // pointers stay valid as long as the fixture.
    void fillBlocks()
    {
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = cert->pCertInfo;
        signer.hCryptProv = key;
        signer.dwKeySpec = keySpec;
        signer.HashAlgorithm.pszObjId = const_cast<char*>(kHash256);
        // signers[1] is a copy, so raising cSigners to 2 still points at two filled entries.
        signers[0] = signer;
        signers[1] = signer;
        info = CMSG_SIGNED_ENCODE_INFO{};
        info.cbSize = sizeof info;
        info.cSigners = 1;
        info.rgSigners = signers;
        cadesPara = CADES_SIGN_PARA{};
        cadesPara.dwSize = sizeof cadesPara;
        cadesPara.dwCadesType = CADES_BES;
        cades = CADES_ENCODE_INFO{};
        cades.dwSize = sizeof cades;
        cades.pSignedEncodeInfo = &info;
        cades.cSignerCadesSignPara = 1;
        cades.rgSignerCadesSignPara = &cadesPara;
    }
    void TearDown() override
    {
        if (release)
            api().CryptReleaseContext(key, 0);
        if (cert)
            api().CertFreeCertificateContext(cert);
    }
    // Opens through the CAdES entry with the fixture's blocks: detached by default, with no inner
    // content type and no stream.
    HCRYPTMSG open(DWORD flags = CMSG_DETACHED_FLAG, LPSTR inner = nullptr, PCMSG_STREAM_INFO stream = nullptr)
    {
        return api().CadesMsgOpenToEncode(kEnc, flags, &cades, inner, stream);
    }

    PCCERT_CONTEXT cert = nullptr;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL release = FALSE;
    CMSG_SIGNER_ENCODE_INFO signers[2]{};
    CMSG_SIGNED_ENCODE_INFO info{};
    CADES_SIGN_PARA cadesPara{};
    CADES_ENCODE_INFO cades{};
};

} // namespace

TEST_F(EncodeUse, OpeningWhatIsNotSupportedOrMalformedFails)
{
    const Api& a = api();
    CMSG_STREAM_INFO stream{};
    char dataOid[] = szOID_RSA_data, otherOid[] = "1.2.840.113549.1.7.2";
    // Each row opens with one thing wrong and names the error code the failed open must leave.
    struct Row {
        const char* name;
        DWORD error;
        std::function<HCRYPTMSG()> open;
    };
    const Row rows[] = {
        {"stream output", ERROR_NOT_SUPPORTED, [&] { return open(CMSG_DETACHED_FLAG, nullptr, &stream); }},
        {"other inner content", ERROR_NOT_SUPPORTED, [&] { return open(CMSG_DETACHED_FLAG, otherOid); }},
        {"unknown flag", ERROR_NOT_SUPPORTED, [&] { return open(CMSG_DETACHED_FLAG | 0x8000); }},
        {"two signers", ERROR_NOT_SUPPORTED,
            [&] {
                info.cSigners = 2;
                return open();
            }},
        {"no signer", ERROR_NOT_SUPPORTED,
            [&] {
                info.cSigners = 0;
                return open();
            }},
        {"CAdES-T", ERROR_NOT_SUPPORTED,
            [&] {
                cadesPara.dwCadesType = CADES_T;
                return open();
            }},
        {"no encode info", E_INVALIDARG, [&] { return a.CadesMsgOpenToEncode(kEnc, 0, nullptr, nullptr, nullptr); }},
        {"no signed encode info", E_INVALIDARG,
            [&] {
                cades.pSignedEncodeInfo = nullptr;
                return open();
            }},
        {"no PKCS #7 encoding", E_INVALIDARG,
            [&] { return a.CadesMsgOpenToEncode(X509_ASN_ENCODING, CMSG_DETACHED_FLAG, &cades, nullptr, nullptr); }},
        {"short encode info", E_INVALIDARG,
            [&] {
                cades.dwSize = 8;
                return open();
            }},
        {"short signed encode info", E_INVALIDARG,
            [&] {
                info.cbSize = 8;
                return open();
            }},
        {"no signer array", E_INVALIDARG,
            [&] {
                info.rgSigners = nullptr;
                return open();
            }},
        {"certificates without array", E_INVALIDARG,
            [&] {
                info.cCertEncoded = 1;
                return open();
            }},
        {"not a key", NTE_BAD_KEY,
            [&] {
                signers[0].hCryptProv = 12345;
                return open();
            }},
        {"hash of another key", NTE_BAD_ALGID,
            [&] {
                signers[0].HashAlgorithm.pszObjId = const_cast<char*>(kHash512);
                return open();
            }},
    };
    for (const Row& row : rows) {
        // Reset before every row, since each lambda changes the shared blocks.
        fillBlocks();
        HCRYPTMSG h = row.open();
        EXPECT_EQ(h, nullptr) << row.name;
        EXPECT_EQ(a.GetLastError(), row.error) << row.name;
        a.CryptMsgClose(h);
    }
    // The data content type by name is the default.
    fillBlocks();
    HCRYPTMSG h = open(CMSG_DETACHED_FLAG, dataOid);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(a.CryptMsgClose(h));
}

TEST_F(EncodeUse, WrongUseOfAnOpenMessageFailsCleanly)
{
    const Api& a = api();
    HCRYPTMSG h = open();
    ASSERT_NE(h, nullptr);
    const Bytes data = pattern(1000);
    DWORD len = 0;
    // Before the final update there is no message yet.
    ASSERT_TRUE(a.CryptMsgUpdate(h, data.data(), 500, FALSE));
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    // Null data with a non-zero length is refused, yet the message still takes the final update
    // further down.
    EXPECT_FALSE(a.CryptMsgUpdate(h, nullptr, 10, FALSE));
    EXPECT_EQ(a.GetLastError(), E_INVALIDARG);
    // Decoding operations do not apply to it.
    EXPECT_FALSE(a.CryptMsgControl(h, 0, CMSG_CTRL_ADD_CERT, nullptr));
    EXPECT_EQ(a.GetLastError(), ERROR_INVALID_HANDLE);
    BOOL bes = FALSE;
    EXPECT_FALSE(a.CadesMsgIsType(h, 0, CADES_BES, &bes));

    // The key handle may go before the final update.
    a.CryptReleaseContext(key, 0);
    // Cleared so that TearDown does not release the key a second time.
    release = FALSE;
    ASSERT_TRUE(a.CryptMsgUpdate(h, data.data() + 500, 500, TRUE));
    // After the final update every further update fails, empty ones included.
    EXPECT_FALSE(a.CryptMsgUpdate(h, data.data(), 1, FALSE));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_MSG_ERROR);
    EXPECT_FALSE(a.CryptMsgUpdate(h, nullptr, 0, TRUE));
    EXPECT_EQ(a.GetLastError(), CRYPT_E_MSG_ERROR);

    // Without a length pointer even the size query is refused.
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, nullptr));
    EXPECT_EQ(a.GetLastError(), E_INVALIDARG);
    // An encoded message does not give the signer count, even with a length pointer.
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &len));
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len));
    Bytes message(len);
    // One byte short: the call fails with ERROR_MORE_DATA and writes the needed size back into
    // shortLen.
    DWORD shortLen = len - 1;
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, message.data(), &shortLen));
    EXPECT_EQ(a.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(shortLen, len);
    ASSERT_TRUE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, message.data(), &len));
    EXPECT_TRUE(a.CryptMsgClose(h));
    // The content was given as 500 + 500 bytes, so it verifies against all 1000.
    EXPECT_EQ(verifyDetached(message, data, 0).status, 0u);

    // A closed message is no handle any more.
    EXPECT_FALSE(a.CryptMsgUpdate(h, data.data(), 1, TRUE));
    EXPECT_EQ(a.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(a.CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, &len));
    EXPECT_EQ(a.GetLastError(), ERROR_INVALID_HANDLE);
}
