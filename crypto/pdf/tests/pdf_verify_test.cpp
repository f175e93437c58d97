// Signatures embedded in a PDF, made by openssl cms over each incremental
// update's byte range, verified one signer per signature.

#include "crypto_test_support.h"
#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/SignTypeDeterminator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using namespace Quor::Crypto;

namespace {

class PdfVerify : public ::testing::Test {
protected:
    fs::path makePdf(const std::string& options)
    {
        const fs::path pdf = dir.fsPath() / "signed.pdf";
        std::string out;
        const int rc = cryptotest::run(std::string("python3 ") + MAKE_SIGNED_PDF + " '" + pdf.string() + "' --pki '" +
                cryptotest::pkiDir().string() + "' " + options,
            &out);
        EXPECT_EQ(rc, 0) << out;
        return pdf;
    }

    VerifySignResultPtr verify(const fs::path& pdf)
    {
        const auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
        EXPECT_TRUE(verifier) << "the provider is not loaded";
        if (!verifier)
            return std::make_shared<ResultWithSigners>();
        return PdfSignVerifycator(verifier).verify(pdf);
    }

    static std::string joined(const std::list<std::string>& errors)
    {
        std::string out;
        for (const std::string& e : errors)
            out += e + "\n";
        return out;
    }

    static std::vector<bool> verdicts(const ResultWithSigners& r)
    {
        std::vector<bool> out;
        if (r.signInfoList) {
            for (const auto& s : *r.signInfoList)
                out.push_back(s->verified);
        }
        return out;
    }

    quortest::TempDir dir;
};

TEST_F(PdfVerify, EachSignatureGivesItsSigner)
{
    EXPECT_EQ(verdicts(*verify(makePdf("--signatures 1"))), std::vector<bool>({true}));
    const VerifySignResultPtr two = verify(makePdf("--signatures 2"));
    EXPECT_EQ(verdicts(*two), std::vector<bool>({true, true}));
    ASSERT_TRUE(two->signInfoList->at(0)->certificate);
    EXPECT_NE(two->signInfoList->at(0)->certificate->subject.find("Иванов"), std::string::npos);
}

// Cuts the file short before the first signature's bytes are read, as
// another process might while the editor verifies it.
class TruncatingVerify : public IVerify {
public:
    TruncatingVerify(std::shared_ptr<IVerify> inner, fs::path file)
        : inner_(std::move(inner))
        , file_(std::move(file))
    {
    }
    VerifySignResultPtr verifyAttachedSign(const std::vector<unsigned char>& message) override
    {
        return inner_->verifyAttachedSign(message);
    }
    VerifySignResultPtr verifyDetachedSign(
        const std::vector<unsigned char>& signature, const std::vector<unsigned char>& data) override
    {
        return inner_->verifyDetachedSign(signature, data);
    }
    VerifySignResultPtr verifyDetachedStream(
        const std::vector<unsigned char>& signature, const DataSource& source) override
    {
        if (!cut_) {
            fs::resize_file(file_, 100);
            cut_ = true;
        }
        return inner_->verifyDetachedStream(signature, source);
    }

private:
    std::shared_ptr<IVerify> inner_;
    fs::path file_;
    bool cut_ = false;
};

TEST_F(PdfVerify, FileCutShortWhileVerifiedFailsThatSignature)
{
    // CAdES signatures go to the provider's message a part at a time, plain
    // CMS ones are gathered first: both fail with the read error, no crash.
    for (const char* kind : {"", "--cades"}) {
        SCOPED_TRACE(kind);
        const fs::path pdf = makePdf(std::string("--signatures 2 ") + kind);
        EXPECT_EQ(verdicts(*verify(pdf)), std::vector<bool>({true, true}));
        const auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
        ASSERT_TRUE(verifier);
        const PdfVerification checked =
            PdfSignVerifycator(std::make_shared<TruncatingVerify>(verifier, pdf)).verifyEach(pdf);
        ASSERT_FALSE(checked.error);
        ASSERT_EQ(checked.signatures.size(), 2u);
        for (const PdfSignatureCheck& check : checked.signatures) {
            EXPECT_FALSE(check.verified);
            EXPECT_EQ(check.result->errors, std::list<std::string>{IVerify::UnreadableData});
            // Its signer is still named.
            ASSERT_TRUE(check.signer()) << check.field;
            ASSERT_TRUE(check.signer()->certificate);
            EXPECT_NE(check.signer()->certificate->subject.find("Иванов"), std::string::npos);
        }
    }
}

// One call, one entry per signature: field, range and verdict of each, the
// signers and errors "verify" merges.
TEST_F(PdfVerify, EachSignatureHasItsOwnEntry)
{
    const fs::path pdf = makePdf("--signatures 2 --tamper 2");
    const auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
    ASSERT_TRUE(verifier);
    const PdfVerification checked = PdfSignVerifycator(verifier).verifyEach(pdf);
    ASSERT_FALSE(checked.error);
    ASSERT_EQ(checked.signatures.size(), 2u);
    EXPECT_TRUE(checked.signatures[0].verified);
    EXPECT_FALSE(checked.signatures[1].verified);
    EXPECT_NE(checked.signatures[0].field, checked.signatures[1].field);
    for (const PdfSignatureCheck& check : checked.signatures) {
        EXPECT_TRUE(check.rangeValid);
        EXPECT_EQ(check.range[0], 0u);
        EXPECT_LT(check.range[1], check.range[2]);
    }
    EXPECT_LT(checked.signatures[0].range[2], checked.signatures[1].range[2]); // file order
    const VerifySignResultPtr merged = verify(pdf);
    EXPECT_EQ(merged->signInfoList->size(), 2u);
    EXPECT_TRUE(merged->signInfoList->at(0)->verified);
    std::list<std::string> errors = checked.signatures[0].result->errors;
    errors.insert(
        errors.end(), checked.signatures[1].result->errors.begin(), checked.signatures[1].result->errors.end());
    EXPECT_EQ(merged->errors, errors);

    const PdfVerification unreadable = PdfSignVerifycator(verifier).verifyEach(dir.fsPath() / "missing.pdf");
    ASSERT_TRUE(unreadable.error);
    EXPECT_TRUE(unreadable.signatures.empty());
}

TEST_F(PdfVerify, ChangedByteInARangeFailsOnlyThatSigner)
{
    // The signer of the signature over the changed bytes is listed as not
    // verified; the other signature still verifies.
    const VerifySignResultPtr r = verify(makePdf("--signatures 2 --tamper 2"));
    EXPECT_EQ(verdicts(*r), std::vector<bool>({true, false})) << joined(r->errors);
    ASSERT_EQ(r->signInfoList->size(), 2u);
    ASSERT_TRUE(r->signInfoList->at(1)->certificate);
    // The signer, not the intermediate certificate the signature also carries.
    EXPECT_NE(r->signInfoList->at(1)->certificate->subject.find("Иванов"), std::string::npos);
    EXPECT_FALSE(r->errors.empty());
}

TEST_F(PdfVerify, FormatDetectionRoutesThePdfToThisVerifier)
{
    const fs::path pdf = makePdf("--signatures 1 --line-end CRLF");
    const auto formats = SignTypeDeterminator::getSignFormats(pdf);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats.front().format, SignTypeDeterminator::PAdESSign);
    const VerifySignResultPtr r = SignTypeDeterminator().verifySign(pdf, CryptoProvider::CryptoPro);
    EXPECT_EQ(verdicts(*r), std::vector<bool>({true})) << joined(r->errors);
}

TEST_F(PdfVerify, PdfWithoutSignatureSaysSo)
{
    const VerifySignResultPtr r = verify(makePdf("--signatures 0"));
    EXPECT_FALSE(r->signInfoList);
    EXPECT_EQ(r->errors, std::list<std::string>({"Файл не содержит подписей"}));
}

TEST_F(PdfVerify, UnloadableFileGivesTheLibraryError)
{
    quortest::writeFile(dir.fsPath() / "broken.pdf", "%PDF-1.4\ngarbage");
    const VerifySignResultPtr r = verify(dir.fsPath() / "broken.pdf");
    EXPECT_FALSE(r->signInfoList);
    EXPECT_EQ(r->errors.size(), 1u);
}

// A number no integer type holds makes the document unreadable: the
// reader's error, no signer, and no conversion of that number anywhere.
TEST_F(PdfVerify, RangeNumberPastAnyIntegerRefusesTheDocument)
{
    const VerifySignResultPtr r = verify(makePdf("--signatures 2 --byte-range '[0 99999999999999999999 200 20]'"));
    EXPECT_FALSE(r->signInfoList);
    ASSERT_EQ(r->errors.size(), 1u) << joined(r->errors);
    EXPECT_NE(r->errors.front().find("64-bit integer"), std::string::npos) << r->errors.front();
}

// Byte ranges written into the second signature: the first still verifies,
// the second is listed like a signature over changed bytes (its signer not
// verified) with an error of its own, and nothing reads outside the file.
class BadByteRange : public PdfVerify, public ::testing::WithParamInterface<const char*> { };

TEST_P(BadByteRange, GivesThatSignatureAnErrorOfItsOwn)
{
    const VerifySignResultPtr r = verify(makePdf(std::string("--signatures 2 --byte-range '") + GetParam() + "'"));
    EXPECT_EQ(verdicts(*r), std::vector<bool>({true, false})) << joined(r->errors);
    ASSERT_FALSE(r->errors.empty());
    EXPECT_EQ(r->errors.back().rfind("tr{Неверный диапазон байтов подписи:} [", 0), 0u) << r->errors.back();
}

INSTANTIATE_TEST_SUITE_P(Ranges, BadByteRange,
    ::testing::Values("[0 -5 100 20]",          // negative
        "[0 5000 4000 20]",                     // overlapping
        "[0 100 200 9999999999]",               // past the end
        "[0 9999999999 9999999999 9999999999]", // larger than the file
        "[0 100 101 5]",                        // no room for the signature
        "[0 100 200]",                          // three numbers
        "[0 100.5 200 20]",                     // a real number
        "[0 100 200 20 300 20]",                // six numbers
        "[5 100 200 20]"));                     // not from the start
} // namespace
