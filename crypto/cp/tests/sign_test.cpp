// Signing and co-signing with CpSigner against the development provider,
// checked with openssl cms (GOST engine) against the test root.
#include "cp_test_support.h"

#include "quor/crypto/cp/CpSigner.h"
#include "quor/crypto/cp/CpVerifySign.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quor::Crypto;
using namespace Quor::Crypto::CryptoPro;
using namespace cptest;

namespace {

// Cyrillic text, a newline, control bytes and an ASCII tail. The tail is searched for in
// signatures to tell whether the data was embedded.
const Bytes kData = bytesOf("Документ для подписи\n\x01\x02\x03 binary tail");

// openssl cms -verify of dir/sig (with dir/data when detached) against the
// root: its exit status, output in `out`; the signer certificates go to
// dir/signers.pem.
int opensslVerify(const std::string& dir, bool detached, std::string& out)
{
    // -binary keeps openssl from converting line endings, which would change the signed bytes and
    // break verification.
    return run(
        opensslCms("-verify -binary -inform DER -in " + dir + "/sig -CAfile " + pkiDir() + "/root.pem" +
            (detached ? " -content " + dir + "/data" : "") + " -out " + dir + "/out -signer " + dir + "/signers.pem"),
        &out);
}

int countCertificates(const std::string& pemFile)
{
    const Bytes pem = readBytes(pemFile);
    const std::string text(pem.begin(), pem.end());
    int n = 0;
    // Counts PEM headers. Each search starts one past the previous find, so each certificate
    // counts once, and a file with none gives 0.
    for (std::size_t at = text.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = text.find("BEGIN CERTIFICATE", at + 1))
        ++n;
    return n;
}

// Success also requires no error texts, so a result that succeeded with any message still fails
// here.
bool ok(const RequestApiResultPtr& r) { return r && r->success && r->errors.empty(); }

std::string errorsOf(const RequestApiResultPtr& r)
{
    if (!r)
        return "(empty result)";
    std::string text;
    for (const auto& e : r->errors)
        text += e + "|";
    return text;
}

// A fresh folder holding kData in "data" and, after `sign` filled
// `signature` with a new signer, the signature in "sig".
struct SignedFiles {
    std::string dir;
    RequestApiResultPtr result;
};

// The signature buffer is taken by reference and written to "sig" after sign returns, so the
// lambda must fill that same buffer. The files are written even when signing failed.
template <class Sign>
SignedFiles signToFiles(const Bytes& signature, Sign&& sign)
{
    SignedFiles files{tempDir(), nullptr};
    writeBytes(files.dir + "/data", kData);
    InternalSignOptions internal;
    CpSigner signer;
    files.result = sign(signer, internal);
    writeBytes(files.dir + "/sig", signature);
    return files;
}

// An attached message signed by `who`, with a document file beside it.
struct Signed {
    std::string dir;
    Bytes message;
};

Signed signAttached(const std::string& who)
{
    Signed s{tempDir(), {}};
    writeBytes(s.dir + "/data", kData);
    InternalSignOptions internal;
    CpSigner signer;
    // A failure is recorded, but s is still returned, with an empty message.
    EXPECT_TRUE(ok(signer.signMessage(kData, s.message, signOptions(who, SignAttachType::Attached), internal)));
    return s;
}

} // namespace

// One row: the certificate search string, the requested attach type, and whether the result should
// be detached.
struct SignCase {
    const char* name;
    const char* who;
    SignAttachType attachType;
    bool detached;
};

class CpSignerSign : public ::testing::TestWithParam<SignCase> { };

TEST_P(CpSignerSign, SignatureVerifiesWithOpenssl)
{
    const SignCase& c = GetParam();
    Bytes signature;
    const SignedFiles files = signToFiles(signature, [&](CpSigner& signer, InternalSignOptions& internal) {
        return signer.signMessage(kData, signature, signOptions(c.who, c.attachType), internal);
    });
    ASSERT_TRUE(ok(files.result)) << errorsOf(files.result);
    const std::string& dir = files.dir;
    std::string out;
    // The message carries the intermediate certificate: the root alone is
    // enough for openssl to build the chain.
    EXPECT_EQ(opensslVerify(dir, c.detached, out), 0) << out;
    EXPECT_EQ(readBytes(dir + "/out"), kData);
    // Only the single signer certificate is written to signers.pem.
    EXPECT_EQ(countCertificates(dir + "/signers.pem"), 1);
    // A detached signature does not hold the data.
    const std::string text(signature.begin(), signature.end());
    EXPECT_EQ(text.find("binary tail") == std::string::npos, c.detached);
}

// PAdES must give a detached signature and Unknown an attached one. The rows named 512 use the
// second test certificate.
INSTANTIATE_TEST_SUITE_P(AttachTypes, CpSignerSign,
    ::testing::Values(SignCase{"Attached256", "Иванов", SignAttachType::Attached, false},
        SignCase{"Detached256", "Иванов", SignAttachType::Detached, true},
        SignCase{"PAdESIsDetached512", "Петров", SignAttachType::PAdES, true},
        SignCase{"UnknownIsAttached512", "Петров", SignAttachType::Unknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The detached entry over data in several pieces: the signature covers the
// pieces read in order, whatever the options' attach type.
struct PiecesCase {
    const char* name;
    const char* who;
    SignAttachType attachType;
    std::vector<std::size_t> cuts; // where kData is cut into pieces
};

class CpSignerSignDetached : public ::testing::TestWithParam<PiecesCase> { };

TEST_P(CpSignerSignDetached, SignatureOverThePiecesVerifiesWithOpenssl)
{
    const PiecesCase& c = GetParam();
    DataPieces pieces;
    std::size_t from = 0;
    // Cuts must not decrease; each one ends the piece that began at the previous cut. Example:
    // cuts {5, 20} give pieces [0,5), [5,20) and [20,size).
    for (std::size_t cut : c.cuts) {
        pieces.push_back(DataPiece{kData.data() + from, cut - from});
        from = cut;
    }
    // The last piece always runs to the end. Cuts {} give one piece holding all the data, and
    // {0,7,7,30} give empty pieces at 0 and 7.
    pieces.push_back(DataPiece{kData.data() + from, kData.size() - from});

    Bytes signature;
    const SignedFiles files = signToFiles(signature, [&](CpSigner& signer, InternalSignOptions& internal) {
        return signer.signDetached(pieces, signature, signOptions(c.who, c.attachType), internal);
    });
    ASSERT_TRUE(ok(files.result)) << errorsOf(files.result);
    const std::string& dir = files.dir;
    std::string out;
    EXPECT_EQ(opensslVerify(dir, true, out), 0) << out;
    const std::string text(signature.begin(), signature.end());
    EXPECT_EQ(text.find("binary tail"), std::string::npos);

    // Every piece counts, the last byte included.
    Bytes changed = kData;
    // Flipping the lowest bit of the last byte must make openssl reject the same signature.
    changed.back() ^= 0x01;
    writeBytes(dir + "/data", changed);
    EXPECT_NE(opensslVerify(dir, true, out), 0) << out;
}

// The last row passes Attached options and still expects a detached signature, since signDetached
// overrides the attach type.
INSTANTIATE_TEST_SUITE_P(Pieces, CpSignerSignDetached,
    ::testing::Values(PiecesCase{"OnePiece256", "Иванов", SignAttachType::PAdES, {}},
        PiecesCase{"ThreePieces256", "Иванов", SignAttachType::PAdES, {5, 20}},
        PiecesCase{"EmptyPiecesBetween512", "Петров", SignAttachType::PAdES, {0, 7, 7, 30}},
        PiecesCase{"AttachedOptionsStillDetached256", "Иванов", SignAttachType::Attached, {1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The streaming entry: a source that gives the data in parts of a few bytes
// (a reused buffer, as a file reader's), or that fails part of the way.
TEST(CpSignerSignDetachedStream, PartsOfAReusedBufferAreSignedInOrder)
{
    Bytes signature;
    const SignedFiles files = signToFiles(signature, [&](CpSigner& signer, InternalSignOptions& internal) {
        // at and buffer outlive each call, so each part is the next run of up to five bytes,
        // copied into the same buffer over the previous part.
        std::size_t at = 0;
        Bytes buffer;
        return signer.signDetachedStream(
            [&](DataPiece& part) {
                // Once at reaches the end, n is 0, and the empty part ends the data.
                const std::size_t n = std::min<std::size_t>(5, kData.size() - at);
                buffer.assign(kData.begin() + static_cast<std::ptrdiff_t>(at),
                    kData.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
                part = DataPiece{buffer.data(), n};
                // The source never returns false; only the empty part stops reading.
                return true;
            },
            signature, signOptions("Петров", SignAttachType::PAdES), internal);
    });
    ASSERT_TRUE(ok(files.result)) << errorsOf(files.result);
    std::string out;
    EXPECT_EQ(opensslVerify(files.dir, true, out), 0) << out;
}

TEST(CpSignerSignDetachedStream, SourceThatCannotBeReadFailsWithoutSignature)
{
    Bytes signature;
    InternalSignOptions internal;
    CpSigner signer;
    int calls = 0;
    const auto result = signer.signDetachedStream(
        [&](DataPiece& part) {
            part = DataPiece{kData.data(), kData.size()};
            return ++calls < 3;
        },
        signature, signOptions("Иванов", SignAttachType::PAdES), internal);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->errors, std::list<std::string>{"tr{The data to sign cannot be read}"});
    EXPECT_TRUE(signature.empty());
    // Exactly three calls: the signer stops at the first false instead of asking again.
    EXPECT_EQ(calls, 3);
}

// A search string that matches no certificate gives one not-found error and no signature bytes.
TEST(CpSignerSign, UnknownCertificateIsNotFound)
{
    Bytes signature;
    InternalSignOptions internal;
    CpSigner signer;
    const auto result =
        signer.signMessage(kData, signature, signOptions("Нет такого", SignAttachType::Attached), internal);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->errors, std::list<std::string>{"tr{Certificate not found}"});
    EXPECT_TRUE(signature.empty());
}

TEST(CpSignerCoSign, CoSignedMessageListsBothSigners)
{
    Signed s = signAttached("Иванов");
    SignOptions options = signOptions("Петров", SignAttachType::Attached);
    // Co-signing reads the document file, so options.file points at the data written beside the
    // message.
    options.file = s.dir + "/data";
    Bytes cosigned;
    InternalSignOptions internal;
    CpSigner signer;
    const auto result = signer.addCoSign(s.message, cosigned, options, internal);
    ASSERT_TRUE(ok(result)) << errorsOf(result);
    writeBytes(s.dir + "/sig", cosigned);
    std::string out;
    EXPECT_EQ(opensslVerify(s.dir, false, out), 0) << out;
    // openssl writes both signer certificates.
    EXPECT_EQ(countCertificates(s.dir + "/signers.pem"), 2);

    CpVerifySign verifier;
    const auto verified = verifier.verifyAttachedSign(cosigned);
    // The signers are listed in signing order, the original first and the co-signer second, as the
    // subject checks below require.
    ASSERT_EQ(verified->signInfoList->size(), 2u);
    for (const auto& info : *verified->signInfoList)
        EXPECT_TRUE(info->verified);
    EXPECT_NE((*verified->signInfoList)[0]->certificate->subject.find("Иванов"), std::string::npos);
    EXPECT_NE((*verified->signInfoList)[1]->certificate->subject.find("Петров"), std::string::npos);
}

struct CoSignRefusal {
    const char* name;
    SignAttachType attachType;
    const char* who;
    const char* lang;
    bool fileExists;
    std::string lastMessage; // "" when any message will do
};

class CpSignerCoSignRefused : public ::testing::TestWithParam<CoSignRefusal> { };

TEST_P(CpSignerCoSignRefused, FailsAndLeavesNoMessage)
{
    const CoSignRefusal& c = GetParam();
    Signed s = signAttached("Иванов");
    SignOptions options = signOptions(c.who, c.attachType);
    options.lang = c.lang;
    options.file = c.fileExists ? s.dir + "/data" : s.dir + "/missing";
    Bytes cosigned;
    InternalSignOptions internal;
    CpSigner signer;
    const auto result = signer.addCoSign(s.message, cosigned, options, internal);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    ASSERT_FALSE(result->errors.empty());
    // "{file}" marks a row whose expected text is built from the path, which is only known at run
    // time.
    const std::string expected = c.lastMessage == "{file}"
        ? "tr{File} " + options.file.string() + " tr{is not exists, exit with false}"
        : c.lastMessage;
    // An empty expected text checks only the failure, because the already-signed refusal names a
    // serial number.
    if (!expected.empty()) {
        EXPECT_EQ(result->errors.back(), expected);
    }
    EXPECT_TRUE(cosigned.empty());
}

// Refusals: co-signing in detached mode, a missing document file, an unknown certificate, and
// re-signing with the certificate already in the message, in both languages.
INSTANTIATE_TEST_SUITE_P(Refusals, CpSignerCoSignRefused,
    ::testing::Values(CoSignRefusal{"Detached", SignAttachType::Detached, "Петров", "ru", true,
                          "tr{Соподпись для отсоединённой подписи не поддерживается.}"},
        CoSignRefusal{"MissingFile", SignAttachType::Attached, "Петров", "ru", false, "{file}"},
        CoSignRefusal{
            "UnknownCertificate", SignAttachType::Attached, "Нет такого", "ru", true, "tr{Certificate not found}"},
        CoSignRefusal{"AlreadySignedRu", SignAttachType::Attached, "Иванов", "ru", true, ""},
        CoSignRefusal{"AlreadySignedEn", SignAttachType::Attached, "Иванов", "en", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpSignerCoSign, AlreadySignedNamesTheSerialNumber)
{
    Signed s = signAttached("Иванов");
    SignOptions options = signOptions("Иванов", SignAttachType::Attached);
    options.file = s.dir + "/data";
    options.lang = "en";
    CpSigner signer;
    CpCertificateStorage storage(CpCertificateStorage::Storage::My);
    // The serial number is read from the personal store, so the expected text can name it.
    const std::string serial = storage.findCertificateByString("Иванов")->front()->serialNumber;
    Bytes cosigned;
    InternalSignOptions internal;
    auto result = signer.addCoSign(s.message, cosigned, options, internal);
    ASSERT_TRUE(result);
    // The lang option selects the language of the refusal text.
    EXPECT_EQ(result->errors.back(), "tr{The document is already signed with a certificate} " + serial);
    options.lang = "ru";
    result = signer.addCoSign(s.message, cosigned, options, internal);
    EXPECT_EQ(result->errors.back(), "tr{Документ уже подписан сертификатом} " + serial);

    // Forced, the same certificate signs a second time.
    options.cosignForce = true;
    result = signer.addCoSign(s.message, cosigned, options, internal);
    ASSERT_TRUE(ok(result)) << errorsOf(result);
    // Two signer entries, both for the same certificate.
    EXPECT_EQ(CpVerifySign().verifyAttachedSign(cosigned)->signInfoList->size(), 2u);
}

// With the PAdES attach type the message is opened with the detached flag.
// Whatever the provider makes of that, a success means a message with the new
// signer, and a signer the provider refuses is a failure with its message.
TEST(CpSignerCoSign, PAdESNeverSucceedsWithoutTheNewSigner)
{
    Signed s = signAttached("Иванов");
    SignOptions options = signOptions("Петров", SignAttachType::PAdES);
    options.file = s.dir + "/data";
    Bytes cosigned;
    InternalSignOptions internal;
    CpSigner signer;
    const auto result = signer.addCoSign(s.message, cosigned, options, internal);
    // Either outcome is accepted, but each is checked. Success needs two signers with the new one
    // verified; failure needs a single error and no output.
    if (ok(result)) {
        // Opened as detached, the message is written without its content.
        const auto verified = CpVerifySign().verifyDetachedSign(cosigned, kData);
        ASSERT_EQ(verified->signInfoList->size(), 2u);
        // Only the new signer, at index 1, is required to verify.
        EXPECT_TRUE((*verified->signInfoList)[1]->verified);
    } else {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->errors.size(), 1u);
        EXPECT_TRUE(cosigned.empty());
    }
}
