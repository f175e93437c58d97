// CpVerifySign and CpExtract on messages made by openssl cms (GOST engine)
// and by CpSigner, against the development provider.
#include "cp_test_support.h"

#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CpExtract.h"
#include "quor/crypto/cp/CpSigner.h"
#include "quor/crypto/cp/CpVerifySign.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quor::Crypto;
using namespace Quor::Crypto::CryptoPro;
using namespace cptest;
using nlohmann::json;

namespace {

const Bytes kData = bytesOf("openssl data\nсо строкой по-русски\n");

// A certificate of a signer the store does not know.
const std::string& stranger()
{
    static const std::string dir = [] {
        std::string d = tempDir(), out;
        if (run(certmgr() + " create --subject /C=RU/CN=Stranger --out-cert " + d + "/stranger.pem --out-key " + d +
                    "/stranger.key",
                &out) != 0)
            ADD_FAILURE() << out;
        return d;
    }();
    return dir;
}

// openssl cms -sign over kData with `signers` (file stems: "pki/user256",
// "stranger"); `extra` is added to the command.
Bytes opensslSign(const std::vector<std::string>& signers, bool cades, bool detached, const std::string& extra = "")
{
    const std::string dir = tempDir();
    writeBytes(dir + "/data", kData);
    std::string command = std::string("-sign -binary -md md_gost12_256 ") + (cades ? "-cades " : "") +
        (detached ? "" : "-nodetach ") + extra + " -in " + dir + "/data -outform DER -out " + dir + "/sig";
    for (const std::string& s : signers) {
        const std::string stem = s == "stranger" ? stranger() + "/stranger" : pkiDir() + "/" + s;
        command += " -signer " + stem + ".pem -inkey " + stem + ".key";
    }
    std::string out;
    EXPECT_EQ(run(opensslCms(command), &out), 0) << out;
    return readBytes(dir + "/sig");
}

// The provider's text for an error code.
std::string providerText(DWORD code)
{
    CryptoProLibApi::instance().SetLastError(code);
    return GetLastErrorMessage();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

struct OpensslCase {
    const char* name;
    bool cades;
    bool detached;
    const char* extra;
    std::uint32_t type;
    bool hasSigningTime;
};

class VerifyOpenssl : public ::testing::TestWithParam<OpensslCase> { };

TEST_P(VerifyOpenssl, ReportsTheSignerVerified)
{
    const OpensslCase& c = GetParam();
    const Bytes sig =
        opensslSign({"user256"}, c.cades, c.detached, std::string("-certfile ") + pkiDir() + "/ca.pem " + c.extra);
    const auto params = CpVerifySign::getSignParams(sig, c.detached);
    EXPECT_TRUE(params.valid);
    EXPECT_EQ(params.type, c.type);

    CpVerifySign verifier;
    const VerifySignResultPtr r =
        c.detached ? verifier.verifyDetachedSign(sig, kData) : verifier.verifyAttachedSign(sig);
    ASSERT_EQ(r->signInfoList->size(), 1u);
    const SignInfo& signer = *r->signInfoList->front();
    EXPECT_TRUE(signer.verified);
    ASSERT_TRUE(signer.certificate);
    EXPECT_TRUE(contains(signer.certificate->subject, "Иванов")) << signer.certificate->subject;
    const json j = *r;
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["data"][0]["SigningTime"].get<std::string>().empty(), !c.hasSigningTime) << j.dump();
    EXPECT_EQ(j.contains("chain"), c.detached);
    if (c.detached) {
        // The signer and the intermediate the signature carries, unverified.
        EXPECT_EQ(r->chain->size(), 2u);
        for (const auto& carried : *r->chain)
            EXPECT_FALSE(carried->verified);
    }
}

INSTANTIATE_TEST_SUITE_P(Signatures, VerifyOpenssl,
    ::testing::Values(OpensslCase{"CadesAttached", true, false, "", CADES_BES, true},
        OpensslCase{"CadesDetached", true, true, "", CADES_BES, true},
        OpensslCase{"Pkcs7Attached", false, false, "", PKCS7_TYPE, true},
        OpensslCase{"Pkcs7Detached", false, true, "", PKCS7_TYPE, true},
        OpensslCase{"Pkcs7NoAttributes", false, false, "-noattr", PKCS7_TYPE, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A signer that fails is reported with its own verdict and the next one is
// still examined.
TEST(VerifySigners, EverySignerHasItsOwnVerdict)
{
    const Bytes sig = opensslSign({"stranger", "user256"}, true, false, "-certfile " + pkiDir() + "/ca.pem");
    const auto r = CpVerifySign().verifyAttachedSign(sig);
    ASSERT_EQ(r->signInfoList->size(), 2u);
    const auto& list = *r->signInfoList;
    EXPECT_FALSE(list[0]->verified); // no chain to a trusted root
    ASSERT_TRUE(list[0]->certificate);
    EXPECT_TRUE(contains(list[0]->certificate->subject, "Stranger"));
    EXPECT_TRUE(list[1]->verified);
    ASSERT_TRUE(list[1]->certificate);
    EXPECT_TRUE(contains(list[1]->certificate->subject, "Иванов"));
    // The unverified signer adds no text: the one message is the closing
    // step's, why the loop ended.
    EXPECT_EQ(r->errors, std::list<std::string>{"The message has no signer at the given index."});
    const json j = *r;
    EXPECT_EQ(j["data"].size(), 2u);
    EXPECT_TRUE(j["error"].is_null());
}

// Status 2: the signer's certificate is nowhere, so the signer has no
// certificate record; the JSON writes it as null.
TEST(VerifySigners, SignerWithoutCertificateIsNull)
{
    const Bytes sig = opensslSign({"stranger", "user256"}, true, false, "-nocerts");
    const auto r = CpVerifySign().verifyAttachedSign(sig);
    ASSERT_GE(r->signInfoList->size(), 1u);
    EXPECT_FALSE(r->signInfoList->front()->certificate);
    EXPECT_FALSE(r->signInfoList->front()->verified);
    const json j = *r;
    EXPECT_TRUE(j["data"][0].is_null()) << j.dump();
    EXPECT_EQ(std::find(r->errors.begin(), r->errors.end(), CadesVerifyMessageDwStatus(2)), r->errors.end());
    EXPECT_EQ(r->errors.size(), 1u);
}

struct TamperCase {
    const char* name;
    bool cades;
    bool detached;
    int fromEnd; // the byte changed, counted from the end of the signature
};

class VerifyTampered : public ::testing::TestWithParam<TamperCase> { };

TEST_P(VerifyTampered, ChangedSignatureByteIsABadSignature)
{
    const TamperCase& c = GetParam();
    Bytes sig = opensslSign({"user256"}, c.cades, c.detached, "-certfile " + pkiDir() + "/ca.pem");
    sig[sig.size() - c.fromEnd] ^= 0x01;
    CpVerifySign verifier;
    const auto r = c.detached ? verifier.verifyDetachedSign(sig, kData) : verifier.verifyAttachedSign(sig);
    for (const auto& s : *r->signInfoList)
        EXPECT_FALSE(s->verified);
    if (c.cades) {
        // The CAdES functions report the signer with the bad-signature
        // status: listed unverified, with no text of its own; the one
        // message is why the loop ended.
        ASSERT_EQ(r->signInfoList->size(), 1u);
        EXPECT_EQ(r->errors.size(), 1u);
        EXPECT_EQ(
            std::find(r->errors.begin(), r->errors.end(), "Сообщение содержит неверную подпись."), r->errors.end());
    } else {
        // The CryptoAPI call fails: no signer, the provider's text of its error.
        EXPECT_TRUE(r->signInfoList->empty());
        EXPECT_EQ(r->errors, std::list<std::string>{providerText(NTE_BAD_SIGNATURE)});
    }
}

INSTANTIATE_TEST_SUITE_P(Signatures, VerifyTampered,
    ::testing::Values(TamperCase{"CadesAttached", true, false, 5}, TamperCase{"CadesDetached", true, true, 5},
        TamperCase{"Pkcs7Attached", false, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The message names the error of the call that ended the loop (a hash
// mismatch), not the end of the carried-certificate enumeration.
TEST(VerifyDetached, OtherDataGivesTheErrorOfTheVerification)
{
    const Bytes sig = opensslSign({"user256"}, false, true, "-certfile " + pkiDir() + "/ca.pem");
    const auto r = CpVerifySign().verifyDetachedSign(sig, bytesOf("other data"));
    EXPECT_TRUE(r->signInfoList->empty());
    EXPECT_EQ(r->errors, std::list<std::string>{providerText(CRYPT_E_HASH_VALUE)});
    EXPECT_NE(r->errors.front(), providerText(CRYPT_E_NOT_FOUND));
    ASSERT_TRUE(r->chain);
    EXPECT_EQ(r->chain->size(), 2u);
}

// The signed data in pieces, as a PDF's byte range lies around its
// signature: CAdES and plain PKCS #7 both verify over the pieces in order and
// refuse them in another order.
TEST(VerifyDetached, DataInPiecesVerifiesInTheirOrderOnly)
{
    for (const bool cades : {true, false}) {
        SCOPED_TRACE(cades ? "CAdES" : "PKCS #7");
        const Bytes sig = opensslSign({"user256"}, cades, true, "-certfile " + pkiDir() + "/ca.pem");
        const DataPieces pieces{
            {kData.data(), 0}, {kData.data(), 5}, {kData.data() + 5, 0}, {kData.data() + 5, kData.size() - 5}};
        const auto r = CpVerifySign().verifyDetachedPieces(sig, pieces);
        ASSERT_EQ(r->signInfoList->size(), 1u) << (r->errors.empty() ? "" : r->errors.front());
        EXPECT_TRUE(r->signInfoList->front()->verified);
        EXPECT_EQ(r->errors, CpVerifySign().verifyDetachedSign(sig, kData)->errors);

        const DataPieces swapped{{kData.data() + 5, kData.size() - 5}, {kData.data(), 5}};
        const auto bad = CpVerifySign().verifyDetachedPieces(sig, swapped);
        EXPECT_TRUE(bad->signInfoList->empty() || !bad->signInfoList->front()->verified);
        EXPECT_EQ(bad->errors, CpVerifySign().verifyDetachedSign(sig, bytesOf("other data"))->errors);
    }
}

// The signed data read a part at a time: signers, statuses, chain and errors
// are those of the one-shot verification of the same bytes, whatever the
// parts; a source that fails verifies nobody.
struct StreamCase {
    const char* name;
    std::function<Bytes()> signature;
    Bytes data;
    bool readsData = true; // false: refused before the data is read
};

class VerifyStream : public ::testing::TestWithParam<std::tuple<StreamCase, std::vector<std::size_t>>> { };

TEST_P(VerifyStream, GivesTheOneShotResult)
{
    const auto& [c, parts] = GetParam();
    const Bytes sig = c.signature();
    CpVerifySign verifier;
    const json once = *verifier.verifyDetachedSign(sig, c.data);
    const json streamed = *verifier.verifyDetachedStream(sig, partsOf(c.data, parts));
    EXPECT_EQ(streamed, once);

    const auto cut = verifier.verifyDetachedStream(sig, partsOf(c.data, parts, 1));
    for (const auto& s : *cut->signInfoList)
        EXPECT_FALSE(s->verified);
    if (c.readsData) {
        EXPECT_EQ(cut->errors, std::list<std::string>{IVerify::UnreadableData});
    } else {
        EXPECT_EQ(json(*cut), once);
    }
}

Bytes changedByte(Bytes data)
{
    data[data.size() / 2] ^= 0x01;
    return data;
}

const StreamCase kStreamCases[] = {
    {"Cades", [] { return opensslSign({"user256"}, true, true, "-certfile " + pkiDir() + "/ca.pem"); }, kData},
    {"Pkcs7", [] { return opensslSign({"user256"}, false, true, "-certfile " + pkiDir() + "/ca.pem"); }, kData},
    {"CadesChangedByte", [] { return opensslSign({"user256"}, true, true, "-certfile " + pkiDir() + "/ca.pem"); },
        changedByte(kData)},
    {"CadesTwoSignersOneUntrusted",
        [] {
            return opensslSign({"stranger", "user256"}, true, true, "-certfile " + pkiDir() + "/ca.pem");
        },
        kData},
    {"CadesBrokenSignature",
        [] {
            Bytes sig = opensslSign({"user256"}, true, true, "-certfile " + pkiDir() + "/ca.pem");
            sig[sig.size() - 5] ^= 0x01;
            return sig;
        },
        kData},
    {"CadesWithoutCertificates", [] { return opensslSign({"user256"}, true, true, "-nocerts"); }, kData},
    {"NotAMessage", [] { return bytesOf("no signature at all"); }, kData, false},
};

INSTANTIATE_TEST_SUITE_P(Signatures, VerifyStream,
    ::testing::Combine(::testing::ValuesIn(kStreamCases),
        ::testing::Values(std::vector<std::size_t>{}, std::vector<std::size_t>{1, 1, 1},
            std::vector<std::size_t>{5, 13}, std::vector<std::size_t>(100, 1))),
    [](const auto& info) {
        const auto& parts = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(parts.size()) + "Parts";
    });

TEST(VerifyDetached, SignatureWithoutCertificatesHasAnEmptyChain)
{
    const Bytes sig = opensslSign({"user256"}, true, true, "-nocerts");
    const auto r = CpVerifySign().verifyDetachedSign(sig, kData);
    ASSERT_TRUE(r->chain);
    EXPECT_TRUE(r->chain->empty());
    EXPECT_EQ(json(*r)["chain"], json::array());
}

TEST(VerifyAttached, BytesThatAreNoMessageGiveTheErrorText)
{
    const auto r = CpVerifySign().verifyAttachedSign(bytesOf("not a signed message"));
    EXPECT_TRUE(r->signInfoList->empty());
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_FALSE(r->errors.front().empty());
    EXPECT_TRUE(json(*r)["data"].is_null());
}

TEST(Extract, AttachedMessageGivesItsContent)
{
    Bytes content;
    const auto r = CpExtract().extractMessage(opensslSign({"user256"}, true, false), content);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
    EXPECT_EQ(content, kData);
}

TEST(Extract, NoMessageFailsWithTheProviderText)
{
    Bytes content;
    const auto r = CpExtract().extractMessage(bytesOf("not a signed message"), content);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_FALSE(r->errors.front().empty());
}

TEST(CoSignVerified, MessageWithABadSignerIsNotCoSigned)
{
    const std::string dir = tempDir();
    writeBytes(dir + "/data", kData);
    SignOptions options = signOptions("Петров", SignAttachType::Attached);
    options.file = dir + "/data";
    Bytes cosigned;
    InternalSignOptions internal;
    const auto r = CpSigner().addCoSign(opensslSign({"stranger"}, true, false), cosigned, options, internal);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    // The verification's closing text, then the refusal.
    ASSERT_EQ(r->errors.size(), 2u);
    EXPECT_EQ(r->errors.front(), "The message has no signer at the given index.");
    EXPECT_EQ(r->errors.back(), "tr{CpSigner::addCoSign CpSigner::addCoSign Signature is not valid}");
    EXPECT_TRUE(cosigned.empty());
}
