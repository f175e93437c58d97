// CAdES-X Long Type 1 signing and co-signing with CpSigner against the
// loopback time-stamp and OCSP responders of the devcsp_pki fixture
// (DEVCSP_PKI_DIR); the fixture's end entities sign from the throwaway store.
#include "cp_test_support.h"

#include "quor/crypto/cp/CpCryptMsgHandlerGuard.h"
#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CpSigner.h"
#include "quor/crypto/cp/CpVerifySign.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace Quor::Crypto;
using namespace Quor::Crypto::CryptoPro;
using namespace cptest;

namespace {

// "X-Long " is exactly 7 bytes, so the streamed split at 7 puts the ASCII prefix in the first
// piece and the Cyrillic UTF-8 bytes in the second.
const Bytes kData = bytesOf("X-Long данные");
// Serial number texts of the fixture's end entities "ee" and "ee512".
const char* const kSigner = "0x1001";
const char* const kSecondSigner = "0x1002";

// When DEVCSP_PKI_DIR is unset this gives "", so fixture() opens "/pki.env". Failing to open it
// leaves the map empty, and every key then reads as "".
std::string fixtureDir()
{
    const char* dir = std::getenv("DEVCSP_PKI_DIR");
    return dir ? dir : "";
}

// Reads pki.env once into a static map of KEY=VALUE lines. Each line is split at its first '=', so
// a value may itself contain '='. Lines without '=' are skipped, a repeated key keeps its last
// value, and an unknown key gives "".
std::string fixture(const std::string& key)
{
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> m;
        std::ifstream f(fixtureDir() + "/pki.env");
        std::string line;
        while (std::getline(f, line))
            if (const auto eq = line.find('='); eq != std::string::npos)
                m[line.substr(0, eq)] = line.substr(eq + 1);
        return m;
    }();
    const auto it = values.find(key);
    return it == values.end() ? "" : it->second;
}

class XLong : public ::testing::Test {
protected:
    // Runs once before the suite. A missing TSA URL means the fixture is not up, so the suite
    // stops there. The storeDir() result is discarded; the call is made before certmgr touches the
    // stores. The fixture CA goes into Root so chains end at a trusted root, and "ee" and "ee512"
    // go into My with their keys.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(fixture("DEVCSP_TSA_URL").empty()) << "devcsp_pki fixture not running in " << fixtureDir();
        const std::string dir = fixtureDir();
        (void)storeDir();
        std::string out;
        ASSERT_EQ(run(certmgr() + " install --store Root --cert " + dir + "/ca.pem", &out), 0) << out;
        for (const char* n : {"ee", "ee512"})
            ASSERT_EQ(
                run(certmgr() + " install --store My --cert " + dir + "/" + n + ".pem --key " + dir + "/" + n + ".key",
                    &out),
                0)
                << out;
    }

    // Builds options for X Long Type 1 with `tsp` as the time-stamp service URL.
    static SignOptions xlongOptions(const char* who, SignAttachType attachType, const std::string& tsp)
    {
        SignOptions o = signOptions(who, attachType, CadesType::CadesXLongType1);
        o.tspUrl = tsp;
        return o;
    }

    // Streamed: the detached signature of the data in two pieces, which go to
    // the provider's message opened to encode.
    static Bytes sign(const SignOptions& options, bool streamed = false)
    {
        Bytes message;
        InternalSignOptions internal;
        const DataPieces pieces{{kData.data(), 7}, {kData.data() + 7, kData.size() - 7}};
        const auto r = streamed ? CpSigner().signDetached(pieces, message, options, internal)
                                : CpSigner().signMessage(kData, message, options, internal);
        // A failure is only recorded here; the message, which may be empty, is still returned, so
        // callers go on and fail at their own checks.
        EXPECT_TRUE(r && r->success) << (r && !r->errors.empty() ? r->errors.front() : "");
        return message;
    }

    // Options are taken by value so that setting `file` does not change the caller's copy. The
    // data is written to a fresh file because addCoSign reads it through options.file.
    static RequestApiResultPtr cosign(const Bytes& message, SignOptions options, Bytes& result)
    {
        const std::string dir = tempDir();
        writeBytes(dir + "/data", kData);
        options.file = dir + "/data";
        InternalSignOptions internal;
        return CpSigner().addCoSign(message, result, options, internal);
    }
};

// Whether signer `index` of an attached message is an X Long Type 1 signer.
bool isXLong(const Bytes& message, DWORD index)
{
    auto& api = CryptoProLibApi::instance();
    CpCryptMsgHandlerGuard h(
        api.CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    BOOL is = FALSE;
    // Decodes the whole message as a final update and asks the provider about signer `index`. Any
    // failing step gives false, so a message that does not decode counts as not X Long.
    return h && api.CryptMsgUpdate(h.get(), message.data(), static_cast<DWORD>(message.size()), TRUE) &&
        api.CadesMsgIsType(h.get(), index, CADES_X_LONG_TYPE_1, &is) && is;
}

} // namespace

TEST_F(XLong, SignatureCarriesItsEvidenceAndVerifies)
{
    const struct {
        const char* name;
        SignAttachType attachType;
        bool streamed;
    } ways[] = {{"attached", SignAttachType::Attached, false}, {"detached", SignAttachType::Detached, false},
        {"streamed", SignAttachType::PAdES, true}};
    for (const auto& way : ways) {
        // PAdES counts as detached here, so the streamed signature is verified as a detached one
        // over kData.
        const bool detached = way.attachType != SignAttachType::Attached;
        SCOPED_TRACE(way.name);
        const Bytes sig = sign(xlongOptions(kSigner, way.attachType, fixture("DEVCSP_TSA_URL")), way.streamed);
        EXPECT_EQ(CpVerifySign::getSignParams(sig, detached).type, CADES_X_LONG_TYPE_1);
        CpVerifySign verifier;
        const auto r = detached ? verifier.verifyDetachedSign(sig, kData) : verifier.verifyAttachedSign(sig);
        ASSERT_EQ(r->signInfoList->size(), 1u);
        EXPECT_TRUE(r->signInfoList->front()->verified);
        if (detached) {
            // Read a part at a time: the same result, evidence checks included.
            const nlohmann::json once = *r;
            // Parts {2, 3} split kData differently from the 7-byte signing split, so the
            // verification does not depend on how the data was cut when signing.
            const nlohmann::json streamed = *verifier.verifyDetachedStream(sig, partsOf(kData, {2, 3}));
            EXPECT_EQ(streamed, once);
        }
        const std::string dir = tempDir();
        writeBytes(dir + "/sig", sig);
        writeBytes(dir + "/data", kData);
        std::string out;
        // openssl cms checks the same bytes against the fixture CA as an independent verifier;
        // detached forms get the data through -content.
        EXPECT_EQ(run(opensslCms("-verify -binary -inform DER -in " + dir + "/sig -CAfile " + fixtureDir() + "/ca.pem" +
                          (detached ? " -content " + dir + "/data" : "") + " -out " + dir + "/out"),
                      &out),
            0)
            << out;
    }
}

TEST_F(XLong, UnreachableTimeStampServiceFailsWithTheProviderText)
{
    Bytes message;
    InternalSignOptions internal;
    // Port 1 of the loopback: nothing listens there (a port picked as free
    // earlier may be taken by any other test's listener meanwhile).
    const auto r = CpSigner().signMessage(
        kData, message, xlongOptions(kSigner, SignAttachType::Attached, "http://127.0.0.1:1"), internal);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    ASSERT_EQ(r->errors.size(), 1u);
    // The provider's text of the error, which may add what it met.
    CryptoProLibApi::instance().SetLastError(CADES_E_TSP_UNREACHABLE);
    const std::string text = GetLastErrorMessage();
    ASSERT_FALSE(text.empty());
    // Only the prefix is compared, because the provider may append details after its own text.
    EXPECT_EQ(r->errors.front().compare(0, text.size(), text), 0) << r->errors.front();
    EXPECT_TRUE(message.empty());
}

TEST_F(XLong, CoSigningAnXLongMessageAddsAnXLongSigner)
{
    const Bytes message = sign(xlongOptions(kSigner, SignAttachType::Attached, fixture("DEVCSP_TSA_URL")));
    // The requested form does not matter: the new signer takes the message's.
    SignOptions options = signOptions(kSecondSigner, SignAttachType::Attached, CadesType::CadesBes);
    options.tspUrl = fixture("DEVCSP_TSA_URL");
    Bytes cosigned;
    const auto r = cosign(message, options, cosigned);
    ASSERT_TRUE(r && r->success) << (r && !r->errors.empty() ? r->errors.front() : "");
    const auto verified = CpVerifySign().verifyAttachedSign(cosigned);
    ASSERT_EQ(verified->signInfoList->size(), 2u);
    EXPECT_TRUE((*verified->signInfoList)[0]->verified);
    EXPECT_TRUE((*verified->signInfoList)[1]->verified);
    // The first signer was made as X Long and the second one was requested as BES; both being X
    // Long shows that the co-signer follows the message's form.
    EXPECT_TRUE(isXLong(cosigned, 0));
    EXPECT_TRUE(isXLong(cosigned, 1));
}

TEST_F(XLong, CoSigningABesMessageAddsAPlainSigner)
{
    const Bytes message = sign(signOptions(kSigner, SignAttachType::Attached, CadesType::CadesBes));
    Bytes cosigned;
    const auto r =
        cosign(message, xlongOptions(kSecondSigner, SignAttachType::Attached, fixture("DEVCSP_TSA_URL")), cosigned);
    ASSERT_TRUE(r && r->success) << (r && !r->errors.empty() ? r->errors.front() : "");
    const auto verified = CpVerifySign().verifyAttachedSign(cosigned);
    ASSERT_EQ(verified->signInfoList->size(), 2u);
    EXPECT_TRUE((*verified->signInfoList)[1]->verified);
    // Only the new signer is checked. It stays plain even though X Long was requested, because the
    // message it joins is BES.
    EXPECT_FALSE(isXLong(cosigned, 1));
}
