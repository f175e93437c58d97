/*
 * Signs generated PDFs through PAdESTypeSigner with the provider's signer, then checks each output
 * with outside tools (qpdf, openssl cms, pdfsig, mutool) and with the provider's own verifier.
 * signaturesOf scans the raw bytes for every /ByteRange array and cuts out the hex /Contents that
 * lies between its two ranges. derOfHex turns that hex into DER and drops the zero padding. The
 * parameterised suite covers classic and object-stream inputs, a stamp on one or on every page,
 * and a second incremental signature. The co-sign test passes verifyEmbedded as the check on
 * existing signatures and expects a tampered input to be refused.
 */
#include "cp_test_support.h"
#include "pdf_fixtures.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/pades/PAdESTypeSigner.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <regex>

using namespace Quor::Crypto;
using namespace PoDoFo;
using padestest::errorsOf;
using padestest::mutoolShow;
using padestest::quote;

namespace {

const std::string Reason = "Согласовано";

// One signature of a signed PDF: its byte range and the DER message of
// /Contents (the zero padding cut off).
struct EmbeddedSignature {
    // The two byte ranges as written: [a, a+b) and [c, c+d), the gap between them holding
    // /Contents.
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::string der;
};

std::string derOfHex(const std::string& hex)
{
    std::string bytes;
    // Reads hex digit pairs; an odd trailing digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Anything that is not a DER SEQUENCE (first byte 0x30) of at least four bytes comes back
    // unchanged, padding included.
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0x30)
        return bytes;
    const auto first = static_cast<unsigned char>(bytes[1]);
    std::size_t length = first, header = 2;
    // Long-form length: the low seven bits give how many length bytes follow. For 30 82 01 F4,
    // count is 2, length is 0x01F4 = 500 and header is 4, so 504 bytes are kept and the zeros
    // after them are cut.
    if (first & 0x80) {
        const std::size_t count = first & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
        header = 2 + count;
    }
    return bytes.substr(0, std::min(bytes.size(), header + length));
}

std::vector<EmbeddedSignature> signaturesOf(const std::string& pdf)
{
    std::vector<EmbeddedSignature> found;
    const std::regex range("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), range); it != std::sregex_iterator(); ++it) {
        EmbeddedSignature s;
        s.a = std::stoull((*it)[1]);
        s.b = std::stoull((*it)[2]);
        s.c = std::stoull((*it)[3]);
        s.d = std::stoull((*it)[4]);
        // Byte a+b is '<' and byte c-1 is '>', so the hex starts at a+b+1 and is c-a-b-2 long;
        // with a=0, b=1000, c=2002 that is 1000 hex digits from offset 1001. A range that fails
        // this test leaves der empty but is still counted.
        if (s.a + s.b + 1 < s.c && s.c <= pdf.size())
            s.der = derOfHex(pdf.substr(s.a + s.b + 1, s.c - s.a - s.b - 2));
        found.push_back(s);
    }
    return found;
}

// openssl cms -verify of the signature over its byte range, against the
// test root.
int opensslVerify(const std::string& pdf, const EmbeddedSignature& s, std::string& output)
{
    const std::string dir = cptest::tempDir();
    quortest::writeFile(dir + "/sig", s.der);
    // The signed content is the two ranges joined, skipping the /Contents gap.
    quortest::writeFile(dir + "/data", pdf.substr(s.a, s.b) + pdf.substr(s.c, s.d));
    return cptest::run(cptest::opensslCms("-verify -binary -inform DER -in " + dir + "/sig -content " + dir +
                           "/data -CAfile " + cptest::pkiDir() + "/root.pem -out /dev/null"),
        &output);
}

WatermarkOptions::WatermarkStrings line(const std::string& text)
{
    WatermarkOptions::WatermarkStrings l;
    l.text = text;
    l.fontSize = 10;
    return l;
}

SignOptions padesOptions(const std::string& in, const std::string& out, const std::string& who = "Иванов")
{
    SignOptions options = cptest::signOptions(who, SignAttachType::PAdES);
    options.file = in;
    options.outputFile = out;
    options.reason = Reason;
    return options;
}

void addStamp(SignOptions& options, int page, bool clickable)
{
    options.watermark.strings = {line("Документ подписан электронной подписью"), line("Владелец: Иванов И. И.")};
    options.watermark.x = 10;
    options.watermark.y = 70;
    options.watermark.x2 = 60;
    options.watermark.page = page;
    options.watermark.clickable = clickable;
    options.hasWatermark = true;
}

RequestApiResultPtr signWithProvider(const SignOptions& options)
{
    cptest::pkiDir(); // the throwaway store
    auto signer = CryptoProviderFactory::getSigner(CryptoProvider::CryptoPro);
    if (!signer)
        throw std::runtime_error("the provider gives no signer");
    PAdESTypeSigner pades(signer);
    InternalSignOptions internal;
    return pades.sign(options, internal);
}

// Every check of the peers on a signed output: qpdf, openssl for each
// signature, the last one covering the whole file, pdfsig (one entry per
// signature field) and mutool.
void expectAcceptedByPeers(const std::string& out, std::size_t signatures, std::size_t fields)
{
    const std::string bytes = quortest::readFile(out);
    const auto check = padestest::run("qpdf --check " + quote(out));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

    const auto found = signaturesOf(bytes);
    ASSERT_EQ(found.size(), signatures);
    for (const auto& s : found) {
        std::string output;
        EXPECT_EQ(opensslVerify(bytes, s, output), 0) << output;
        // Each signature's first range starts at the beginning of the file.
        EXPECT_EQ(s.a, 0u);
    }
    // The last signature's second range ends exactly at the end of the file, so it covers every
    // byte.
    EXPECT_EQ(found.back().c + found.back().d, bytes.size());

    const auto sig = padestest::run("pdfsig " + quote(out));
    std::size_t listed = 0;
    // pdfsig prints one "Signature #" entry per signature field, so fields can exceed signatures
    // when a stamp adds fields on several pages.
    for (auto at = sig.output.find("Signature #"); at != std::string::npos; at = sig.output.find("Signature #", at + 1))
        ++listed;
    EXPECT_EQ(listed, fields) << sig.output;
    EXPECT_NE(sig.output.find("Total document signed"), std::string::npos) << sig.output;

    const auto info = padestest::run("mutool info " + quote(out));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(mutoolShow(out, "trailer/Root/AcroForm/SigFlags").find('2'), std::string::npos);
}

// The co-sign check the way the request layer wires it, with the provider's
// verifier over each embedded signature's byte range.
VerifySignResultPtr verifyEmbedded(CryptoProvider provider, const boost::filesystem::path& file)
{
    // With no verifier for the provider, the check yields nullptr rather than an empty result.
    auto verifier = CryptoProviderFactory::getVerifycator(provider);
    if (!verifier)
        return nullptr;
    const std::string pdf = quortest::readFile(file.string());
    auto all = std::make_shared<ResultWithSigners>();
    for (const auto& s : signaturesOf(pdf)) {
        const std::string data = pdf.substr(s.a, s.b) + pdf.substr(s.c, s.d);
        const auto r = verifier->verifyDetachedSign(std::vector<unsigned char>(s.der.begin(), s.der.end()),
            std::vector<unsigned char>(data.begin(), data.end()));
        // Signer info from every embedded signature is merged into one list; if no signature
        // yields any, signInfoList stays null.
        if (r && r->signInfoList) {
            if (!all->signInfoList)
                all->signInfoList = std::make_shared<SignInfoList>();
            all->signInfoList->insert(all->signInfoList->end(), r->signInfoList->begin(), r->signInfoList->end());
        }
    }
    return all;
}

TEST(PadesProviderCoSignTest, CoSigningAddsASignatureOnlyWhenTheExistingOnesVerify)
{
    const std::string dir = cptest::tempDir();
    padestest::makePdf(dir + "/in.pdf", 2);
    ASSERT_TRUE(signWithProvider(padesOptions(dir + "/in.pdf", dir + "/signed.pdf"))->success);

    cptest::pkiDir();
    auto signer = CryptoProviderFactory::getSigner(CryptoProvider::CryptoPro);
    ASSERT_TRUE(signer);
    PAdESTypeSigner pades(signer, verifyEmbedded);
    InternalSignOptions internal;
    SignOptions cosign = padesOptions(dir + "/signed.pdf", dir + "/cosigned.pdf", "Петров");
    cosign.cosign = true;
    auto result = pades.sign(cosign, internal);
    ASSERT_TRUE(result->success) << errorsOf(result);
    expectAcceptedByPeers(dir + "/cosigned.pdf", 2, 2);

    // A changed byte in the signed document: the check refuses it.
    std::string bytes = quortest::readFile(dir + "/signed.pdf");
    // Offset 100 lies inside the first byte range, which starts at 0, so the existing signature no
    // longer verifies and co-signing must stop.
    bytes[100] ^= 0x01;
    quortest::writeFile(dir + "/tampered.pdf", bytes);
    cosign.file = dir + "/tampered.pdf";
    cosign.outputFile = dir + "/refused.pdf";
    result = pades.sign(cosign, internal);
    EXPECT_FALSE(result->success);
    ASSERT_FALSE(result->errors.empty());
    EXPECT_EQ(result->errors.back(), "tr{PAdESTypeSigner::sign CpSigner::addCoSign Signature is not valid}");
    // A refused co-sign leaves no output file behind.
    EXPECT_FALSE(boost::filesystem::exists(dir + "/refused.pdf"));
}

enum class Input { Classic, ObjectStreams };

struct SignCase {
    const char* name;
    Input input;
    bool stamp;
    int page;
    bool signTwice;
};

// gtest prints a parameter through this, so failure messages show the case name.
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class PadesSignTest : public ::testing::TestWithParam<SignCase> { };

TEST_P(PadesSignTest, SignedOutputKeepsTheDocumentAndIsAcceptedByPeers)
{
    const SignCase& c = GetParam();
    const std::string dir = cptest::tempDir();
    const std::string in = dir + "/contract.pdf";
    if (c.input == Input::Classic)
        padestest::makePdf(in, 3);
    else
        padestest::makeObjectStreamPdf(in, 3);
    const std::string original = quortest::readFile(in);

    SignOptions options = padesOptions(in, dir + "/signed.pdf");
    if (c.stamp)
        addStamp(options, c.page, true);
    auto result = signWithProvider(options);
    ASSERT_TRUE(result && result->success) << errorsOf(result);
    EXPECT_EQ(quortest::readFile(in), original); // the input is untouched
    const std::string once = quortest::readFile(dir + "/signed.pdf");
    // The signed file begins with the input's exact bytes: signing only appends an incremental
    // update.
    EXPECT_EQ(once.compare(0, original.size(), original), 0);
    // A stamp on page -2 leads the test to expect three fields, matching the three generated
    // pages; otherwise it expects one.
    const std::size_t fields = c.stamp && c.page == -2 ? 3 : 1;
    expectAcceptedByPeers(dir + "/signed.pdf", 1, fields);

    if (!c.signTwice)
        return;
    // The same search string again: the new field is named "..._1".
    SignOptions second = padesOptions(dir + "/signed.pdf", dir + "/twice.pdf");
    result = signWithProvider(second);
    ASSERT_TRUE(result && result->success) << errorsOf(result);
    const std::string twice = quortest::readFile(dir + "/twice.pdf");
    EXPECT_EQ(twice.compare(0, once.size(), once), 0); // the first revision is unchanged
    expectAcceptedByPeers(dir + "/twice.pdf", 2, fields + 1);
    const auto found = signaturesOf(twice);
    // The first signature's range ends where the first revision ends, so later appends do not
    // touch it.
    EXPECT_EQ(found.front().c + found.front().d, once.size()); // the first covers its revision

    // The provider's verifier: both signers verify; a byte changed in the
    // second revision spoils the second signature only.
    auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
    ASSERT_TRUE(verifier);
    auto verifies = [&](const std::string& pdf, const EmbeddedSignature& s) {
        const std::string data = pdf.substr(s.a, s.b) + pdf.substr(s.c, s.d);
        const auto r = verifier->verifyDetachedSign(std::vector<unsigned char>(s.der.begin(), s.der.end()),
            std::vector<unsigned char>(data.begin(), data.end()));
        // Counts as verified only when exactly one signer is reported and that signer is marked
        // verified.
        return r && r->signInfoList && r->signInfoList->size() == 1 && r->signInfoList->front()->verified;
    };
    EXPECT_TRUE(verifies(twice, found[0]));
    EXPECT_TRUE(verifies(twice, found[1]));
    std::string tampered = twice;
    // This byte lies past the first revision's end at once.size(), so only the second signature's
    // range covers it.
    tampered[once.size() + 2] ^= 0x01;
    EXPECT_TRUE(verifies(tampered, found[0]));
    EXPECT_FALSE(verifies(tampered, found[1]));
    const auto sig = padestest::run("pdfsig " + quote(dir + "/twice.pdf")).output;
    const auto firstField = sig.find("Field Name: Sign_Иванов\n");
    const auto secondField = sig.find("Field Name: Sign_Иванов_1\n");
    ASSERT_NE(firstField, std::string::npos) << sig;
    ASSERT_NE(secondField, std::string::npos) << sig;
    // Because a revision follows it, pdfsig reports the first signature as not covering the whole
    // document.
    EXPECT_NE(sig.find("Not total document signed"), std::string::npos) << sig;
}

// EveryPage skips the second signature; the other three cases sign twice.
INSTANTIATE_TEST_SUITE_P(Inputs, PadesSignTest,
    ::testing::Values(SignCase{"Classic", Input::Classic, false, -1, true},
        SignCase{"ObjectStreamsStamped", Input::ObjectStreams, true, -1, true},
        SignCase{"EveryPage", Input::Classic, true, -2, false},
        SignCase{"ObjectStreamsEveryPage", Input::ObjectStreams, true, -2, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
