// Each failing provider step of signing, co-signing, verification and
// extraction, through the stand-in provider (standin/): the operation fails
// with the provider's text of the error, or "Error 0x" and the code when the
// provider has no text for it. Runs under with_provider.sh.
#include "cp_test_support.h"

#include "quor/crypto/cp/CpCertStoreHandler.h"
#include "quor/crypto/cp/CpCertificateStorage.h"
#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CpExtract.h"
#include "quor/crypto/cp/CpSigner.h"
#include "quor/crypto/cp/CpVerifySign.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace Quor::Crypto;
using namespace Quor::Crypto::CryptoPro;
using namespace cptest;

namespace {

const Bytes kData = bytesOf("data of the failing provider cases");

// What a failing operation is judged by: its success flag, its error texts, and whether the output
// buffer stayed empty.
struct Outcome {
    bool success = false;
    std::list<std::string> errors;
    bool outputEmpty = true;
};

// A null result counts as a failure with a marker error text, so the comparison of errors reports
// it instead of dereferencing null.
Outcome of(const RequestApiResultPtr& r, const Bytes& output)
{
    return r ? Outcome{r->success, r->errors, output.empty()} : Outcome{false, {"(empty result)"}, output.empty()};
}

// Verification has no output buffer, so outputEmpty is fixed true. Success here means at least one
// signer verified.
Outcome of(const VerifySignResultPtr& r)
{
    bool anyVerified = false;
    for (const auto& s : *r->signInfoList)
        anyVerified = anyVerified || s->verified;
    return Outcome{anyVerified, r->errors, true};
}

// Called while no failure is armed, so the message to co-sign, verify or extract is a real one. If
// signing did not succeed, a test failure is recorded.
Bytes signedBy(const std::string& who, SignAttachType attachType)
{
    Bytes message;
    InternalSignOptions internal;
    const auto r = CpSigner().signMessage(kData, message, signOptions(who, attachType), internal);
    EXPECT_TRUE(r && r->success);
    return message;
}

// Produces a signature with openssl rather than the provider, so verifying it goes through the
// CryptVerify…MessageSignature functions instead of the CAdES ones.
Bytes opensslPkcs7(bool detached)
{
    const std::string dir = tempDir();
    writeBytes(dir + "/data", kData);
    std::string out;
    EXPECT_EQ(run(opensslCms(std::string("-sign -binary -md md_gost12_256 ") + (detached ? "" : "-nodetach ") + "-in " +
                      dir + "/data -signer " + pkiDir() + "/user256.pem -inkey " + pkiDir() +
                      "/user256.key -certfile " + pkiDir() + "/ca.pem -outform DER -out " + dir + "/sig"),
                  &out),
        0)
        << out;
    return readBytes(dir + "/sig");
}

// The operations of the table; inputs are made before the failure is armed.
using Operation = std::function<Outcome()>;

// Each call of the returned operation signs anew into a fresh output buffer with fresh internal
// options.
Operation sign(SignAttachType attachType)
{
    return [attachType] {
        Bytes signature;
        InternalSignOptions internal;
        auto r = CpSigner().signMessage(kData, signature, signOptions("Иванов", attachType), internal);
        return of(r, signature);
    };
}

// The detached signature of data in two pieces, streamed to the provider.
Operation signPieces()
{
    return [] {
        Bytes signature;
        InternalSignOptions internal;
        // Ten bytes, then the rest: two data updates before the final one, which is why
        // StreamUpdate skips one CryptMsgUpdate call and StreamFinal skips two.
        const DataPieces pieces{{kData.data(), 10}, {kData.data() + 10, kData.size() - 10}};
        auto r = CpSigner().signDetached(pieces, signature, signOptions("Иванов", SignAttachType::PAdES), internal);
        return of(r, signature);
    };
}

Operation cosign()
{
    // Signed once when the case is built, before arming. The shared pointer lets the copied lambda
    // reuse it.
    auto message = std::make_shared<Bytes>(signedBy("Иванов", SignAttachType::Attached));
    return [message] {
        // The document file is written inside the operation, so each run gets its own folder.
        const std::string dir = tempDir();
        writeBytes(dir + "/data", kData);
        SignOptions options = signOptions("Петров", SignAttachType::Attached);
        options.file = dir + "/data";
        Bytes result;
        InternalSignOptions internal;
        auto r = CpSigner().addCoSign(*message, result, options, internal);
        return of(r, result);
    };
}

Operation verifyAttached(Bytes message)
{
    return [message] { return of(CpVerifySign().verifyAttachedSign(message)); };
}

Operation verifyDetached(Bytes signature)
{
    return [signature] { return of(CpVerifySign().verifyDetachedSign(signature, kData)); };
}

Operation extract()
{
    auto message = std::make_shared<Bytes>(signedBy("Иванов", SignAttachType::Attached));
    return [message] {
        Bytes content;
        auto r = CpExtract().extractMessage(*message, content);
        return of(r, content);
    };
}

// Sets the provider's last error to code and reads back its formatted text. An empty text means
// the provider has none for that code.
std::string providerText(DWORD code)
{
    CryptoProLibApi::instance().SetLastError(code);
    return GetLastErrorMessage();
}

// Hands the loaded provider library the case name, the function to fail, how many of its calls
// succeed first, and the code in hexadecimal without prefix. For example, 0x8009ABCD is written as
// 8009abcd.
void arm(const char* caseName, const char* function, unsigned skip, DWORD code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", unsigned(code));
    setenv("QUOR_FAIL_CASE", caseName, 1);
    setenv("QUOR_FAIL_FUNCTION", function, 1);
    setenv("QUOR_FAIL_SKIP", std::to_string(skip).c_str(), 1);
    setenv("QUOR_FAIL_CODE", hex, 1);
}

// Only QUOR_FAIL_FUNCTION is removed. The other variables stay set until the next arm overwrites
// them.
void disarm() { unsetenv("QUOR_FAIL_FUNCTION"); }

// Codes with a text of the provider, and ones it has none for.
constexpr DWORD kNoText1 = 0x8009ABCDu;
constexpr DWORD kNoText2 = 0xA0001234u;

} // namespace

// One table row: the case name given to the provider, a factory for the operation, and the
// provider function made to fail.
struct FailureCase {
    const char* name;
    std::function<Operation()> make;
    const char* function;
    unsigned skip; // calls of the function that succeed first
    DWORD code;
};

class ProviderFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(ProviderFailure, GivesTheMessageOfTheFailingStep)
{
    const FailureCase& c = GetParam();
    // Without the loaded provider library nothing can be armed, so the case stops here.
    ASSERT_TRUE(CryptoProLibApi::instance().isLoaded()) << "the stand-in provider is not mounted";
    // Built before arming, so inputs such as the message to co-sign are made with a working
    // provider.
    const Operation operation = c.make();
    // The expected text is also read before arming. For a code with no provider text, the
    // operation must report the fallback, e.g. "Error 0x8009abcd" for kNoText1.
    const std::string text = providerText(c.code);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Error 0x%x", unsigned(c.code));
    const std::string expected = text.empty() ? fallback : text;

    arm(c.name, c.function, c.skip, c.code);
    const Outcome outcome = operation();
    // Disarmed right after the operation, so later cases run against a working provider.
    disarm();
    EXPECT_FALSE(outcome.success);
    // Exactly one error: the failing step's text, with no further messages from later steps.
    EXPECT_EQ(outcome.errors, std::list<std::string>{expected});
    // A failed step must leave no partial signature, message or content bytes.
    EXPECT_TRUE(outcome.outputEmpty);
}

// Rows alternate between codes with a provider text and the kNoText codes, so both ways of forming
// the message are exercised at each stage.
INSTANTIATE_TEST_SUITE_P(Steps, ProviderFailure,
    ::testing::Values(
        // signing
        FailureCase{
            "SignChain", [] { return sign(SignAttachType::Attached); }, "CertGetCertificateChain", 0, CERT_E_CHAINING},
        FailureCase{"SignMessage", [] { return sign(SignAttachType::Detached); }, "CadesSignMessage", 0, kNoText1},
        FailureCase{
            "SignMessageText", [] { return sign(SignAttachType::Attached); }, "CadesSignMessage", 0, NTE_BAD_KEY},
        // streamed detached signing: two updates of data, then the final one
        FailureCase{"StreamChain", signPieces, "CertGetCertificateChain", 0, kNoText1},
        FailureCase{"StreamPrivateKey", signPieces, "CryptAcquireCertificatePrivateKey", 0, NTE_NO_KEY},
        FailureCase{"StreamOpen", signPieces, "CadesMsgOpenToEncode", 0, NTE_BAD_KEY},
        FailureCase{"StreamUpdate", signPieces, "CryptMsgUpdate", 1, kNoText2},
        FailureCase{"StreamFinal", signPieces, "CryptMsgUpdate", 2, CRYPT_E_NOT_FOUND},
        FailureCase{"StreamLength", signPieces, "CryptMsgGetParam", 0, CRYPT_E_MSG_ERROR},
        FailureCase{"StreamData", signPieces, "CryptMsgGetParam", 1, kNoText1},
        // co-signing (the verification of the existing message opens and
        // feeds one decoder first)
        FailureCase{"CoSignPrivateKey", cosign, "CryptAcquireCertificatePrivateKey", 0, NTE_NO_KEY},
        FailureCase{"CoSignOpen", cosign, "CryptMsgOpenToDecode", 1, kNoText2},
        FailureCase{"CoSignUpdate", cosign, "CryptMsgUpdate", 1, CRYPT_E_ASN1_CORRUPT},
        FailureCase{"CoSignAddSigner", cosign, "CryptMsgControl", 0, CRYPT_E_INVALID_MSG_TYPE},
        FailureCase{"CoSignAddCertificate", cosign, "CryptMsgControl", 1, kNoText1},
        FailureCase{"CoSignLength", cosign, "CryptMsgGetParam", 0, CRYPT_E_MSG_ERROR},
        FailureCase{"CoSignData", cosign, "CryptMsgGetParam", 1, kNoText2},
        // verification
        FailureCase{"VerifyCades", [] { return verifyAttached(signedBy("Иванов", SignAttachType::Attached)); },
            "CadesVerifyMessage", 0, CRYPT_E_HASH_VALUE},
        FailureCase{"VerifyCadesDetached", [] { return verifyDetached(signedBy("Иванов", SignAttachType::Detached)); },
            "CadesVerifyDetachedMessage", 0, kNoText1},
        FailureCase{"VerifyPkcs7", [] { return verifyAttached(opensslPkcs7(false)); }, "CryptVerifyMessageSignature", 0,
            NTE_BAD_SIGNATURE},
        FailureCase{"VerifyPkcs7Detached", [] { return verifyDetached(opensslPkcs7(true)); },
            "CryptVerifyDetachedMessageSignature", 0, CRYPT_E_HASH_VALUE},
        FailureCase{"VerifyPkcs7DetachedNoText", [] { return verifyDetached(opensslPkcs7(true)); },
            "CryptVerifyDetachedMessageSignature", 0, kNoText2},
        // extraction
        FailureCase{"ExtractOpen", extract, "CryptMsgOpenToDecode", 0, kNoText1},
        FailureCase{"ExtractUpdate", extract, "CryptMsgUpdate", 0, CRYPT_E_ASN1_BADTAG},
        FailureCase{"ExtractLength", extract, "CryptMsgGetParam", 0, CRYPT_E_MSG_ERROR},
        FailureCase{"ExtractData", extract, "CryptMsgGetParam", 1, kNoText2}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the table: if either no-text code gained a provider text, the fallback branch would no
// longer be tested.
TEST(ProviderFailureCodes, TheNoTextCodesHaveNoProviderText)
{
    EXPECT_EQ(providerText(kNoText1), "");
    EXPECT_EQ(providerText(kNoText2), "");
    // 0x80090008 has a text of its own in the development provider.
    EXPECT_NE(providerText(NTE_BAD_ALGID), "");
}

// A failure with code zero makes signMessage return a null result and leave the signature empty.
// This differs from the coded failures above, which return a result with one error.
TEST(ProviderFailureCodes, NoErrorCodeGivesAnEmptyResult)
{
    const Operation operation = sign(SignAttachType::Attached);
    arm("NoCode", "CadesSignMessage", 0, 0);
    Bytes signature;
    InternalSignOptions internal;
    const auto r = CpSigner().signMessage(kData, signature, signOptions("Иванов", SignAttachType::Attached), internal);
    disarm();
    EXPECT_FALSE(r);
    EXPECT_TRUE(signature.empty());
}

// Chains are released when the library can release them; without that
// function the provider still counts as loaded and signing works.
TEST(ChainRelease, SigningReleasesEveryChain)
{
    auto& api = CryptoProLibApi::instance();
    ASSERT_TRUE(api.isLoaded());
    // RTLD_NOLOAD only finds the library that CryptoProLibApi already loaded from the same fixed
    // path; it does not load a second copy.
    void* library = dlopen(CryptoProLibApi::kLibraryPath, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library);
    // An exported counter of how often the named function was called in the loaded library.
    const auto calls = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(library, "QuorStandInCalls"));
    ASSERT_TRUE(calls);
    // QUOR_EXPECT_NO_CHAIN_FREE marks a run whose library lacks CertFreeCertificateChain. In that
    // run the API member must stay empty.
    const bool canFree = !std::getenv("QUOR_EXPECT_NO_CHAIN_FREE");
    EXPECT_EQ(api.CertFreeCertificateChain.empty(), !canFree);
    // The counts are read before signing, so calls made by earlier tests do not affect the
    // differences.
    const unsigned long built = calls("CertGetCertificateChain"), freed = calls("CertFreeCertificateChain");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(sign(i == 1 ? SignAttachType::Detached : SignAttachType::Attached)().outputEmpty);
    EXPECT_EQ(calls("CertGetCertificateChain") - built, 3u);
    // Three signings build three chains. Each chain is released once when the function exists, and
    // none are released otherwise.
    EXPECT_EQ(calls("CertFreeCertificateChain") - freed, canFree ? 3u : 0u);
    dlclose(library);
}

TEST(StoreFailure, CloseThatFailsKeepsTheHandleForAnotherTry)
{
    CpCertStoreHandler store(L"My");
    ASSERT_TRUE(store.isValid());
    // The first close fails and the handler keeps its handle, so isValid stays true. The second
    // close, unarmed, succeeds and clears the handle.
    arm("CloseFails", "CertCloseStore", 0, CRYPT_E_MSG_ERROR);
    store.close();
    disarm();
    EXPECT_TRUE(store.isValid());
    store.close();
    EXPECT_FALSE(store.isValid());
    EXPECT_FALSE(store.getHandler());
}

TEST(StoreFailure, StoreThatCannotBeOpenedIsEmpty)
{
    // Opening the system store fails with access denied. The storage then reports zero
    // certificates and an empty list instead of failing outright.
    arm("OpenFails", "CertOpenSystemStoreW", 0, ERROR_ACCESS_DENIED);
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    disarm();
    EXPECT_EQ(storage.certCount(), 0u);
    EXPECT_TRUE(storage.getCertificatesList()->empty());
}
