// The PAdES signer with a stand-in ISign: bad input, the reserved space,
// failed signing, the co-sign check, the signature field's details and the
// stamp-only rewrite.
#include "pdf_fixtures.h"
#include "quor/crypto/FileRangeReader.h"
#include "quor/crypto/pades/PAdESTypeSigner.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>

using namespace Quor::Crypto;
using padestest::errorsOf;
using padestest::mutoolShow;
using padestest::quote;
using padestest::run;

namespace {

// Signs with a fixed DER-looking blob and keeps the bytes it was given.
class FakeSign : public ISign {
public:
    // These fixed bytes are returned as the signature. The byte-range test expects them
    // hex-encoded at the start of /Contents.
    std::vector<unsigned char> signature{0x30, 0x03, 0x02, 0x01, 0x05};
    // When false, the result fails with the message the failure tests compare against.
    bool succeeds = true;
    // Holds the bytes the signer handed over, so tests can compare them with the file's
    // /ByteRange.
    std::vector<unsigned char> signedData;

    RequestApiResultPtr signMessage(const std::vector<unsigned char>& data, std::vector<unsigned char>& out,
        const SignOptions&, InternalSignOptions&) override
    {
        signedData = data;
        out = signature;
        auto result = std::make_shared<RequestApiResult>();
        result->success = succeeds;
        if (!succeeds)
            result->errors.push_back("tr{Signing failed}");
        return result;
    }
    RequestApiResultPtr addCoSign(const std::vector<unsigned char>&, std::vector<unsigned char>&, const SignOptions&,
        InternalSignOptions&) override
    {
        // Co-signing through this path is not exercised and returns a null result.
        return nullptr;
    }
};

SignOptions optionsFor(const std::string& in, const std::string& out)
{
    SignOptions options;
    options.file = in;
    options.outputFile = out;
    // "Test" turns up in the field names these tests look for, such as Sign_Test_20000.
    options.searchString = "Test";
    options.attachType = SignAttachType::PAdES;
    options.provider = CryptoProvider::CryptoPro;
    // The reason is not ASCII, so the field test expects it in UTF-16BE.
    options.reason = "Согласовано";
    return options;
}

void addStamp(SignOptions& options)
{
    WatermarkOptions::WatermarkStrings l;
    l.text = "Подписано";
    options.watermark.strings = {l};
    // The field test treats x and y as percentages of the page: 10 % and 20 %.
    options.watermark.x = 10;
    options.watermark.y = 20;
    options.watermark.x2 = 60;
    options.hasWatermark = true;
}

// The number in the first match of `pattern`'s group in the file's last
// trailer or anywhere (for the catalogue's /Pages).
int numberAfter(const std::string& bytes, const std::string& pattern, bool last)
{
    std::smatch m, found;
    const std::regex re(pattern);
    // Each search resumes where the previous match ended. With last false the loop stops at the
    // first match, otherwise found keeps the final one.
    for (auto it = bytes.cbegin(); std::regex_search(it, bytes.cend(), m, re); it = m[0].second) {
        found = m;
        if (!last)
            break;
    }
    if (found.empty())
        throw std::runtime_error("no " + pattern);
    // Only the first capture group is converted.
    return std::stoi(found[1]);
}

// Appends `objects` ({number, body}; number 0 takes the next free one) to the
// PDF as an incremental update with a classic cross-reference table.
void appendUpdate(const std::string& path, std::vector<std::pair<int, std::string>> objects)
{
    // The update is built as text appended to the file's bytes, so the original revision stays
    // unchanged in front of it.
    std::string pdf = quortest::readFile(path);
    const std::uint64_t prev = padestest::lastStartXRef(pdf);
    // last is true because an appended trailer's /Size and /Root come after the original's.
    int size = numberAfter(pdf, "/Size (\\d+)", true);
    const int root = numberAfter(pdf, "/Root (\\d+) 0 R", true);
    std::string xref = "xref\n";
    for (auto& [number, body] : objects) {
        // objects is taken by value, so filling in the number changes only this copy.
        if (number == 0)
            number = size;
        // /Size must exceed the highest number used. For example, /Size 9 with number 0 writes
        // object 9 and raises size to 10.
        size = std::max(size, number + 1);
        char entry[64];
        // Each object gets its own one-entry subsection, with its offset padded to 10 digits. For
        // example, object 12 at byte 4821 gives "12 1\n0000004821 00000 n \n", which is the
        // 20-byte entry plus its header.
        std::snprintf(entry, sizeof entry, "%d 1\n%010zu 00000 n \n", number, pdf.size());
        xref += entry;
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t at = pdf.size();
    // /Prev points at the previous startxref, and the new startxref is the offset where the xref
    // keyword was appended.
    pdf += xref + "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) + " 0 R /Prev " +
        std::to_string(prev) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    quortest::writeFile(path, pdf);
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    // The directory order is unspecified, so the names are sorted to make listings comparable.
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PadesCasesTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder and a 3-page input.
    void SetUp() override
    {
        in = dir.path() + "/in.pdf";
        out = dir.path() + "/out.pdf";
        padestest::makePdf(in, 3);
    }
    // Each call builds a new signer around the current fake, so a test may swap fake first. An
    // empty verifier is passed unless a co-sign test gives one.
    RequestApiResultPtr sign(const SignOptions& options, PAdESTypeSigner::PdfVerifier verifier = {})
    {
        PAdESTypeSigner signer(fake, std::move(verifier));
        InternalSignOptions internal;
        return signer.sign(options, internal);
    }
    quortest::TempDir dir;
    std::string in;
    std::string out;
    std::shared_ptr<FakeSign> fake = std::make_shared<FakeSign>();
};

// --- bad input: the message, no output, the input untouched ---

struct BadCase {
    const char* name;
    std::function<void(const std::string& in, SignOptions&)> prepare;
    // It takes the input path because the NoPages message embeds it.
    std::function<std::string(const std::string& in)> message; // the expected first message, or its beginning
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PadesBadInputTest : public PadesCasesTest, public ::testing::WithParamInterface<BadCase> { };

TEST_P(PadesBadInputTest, AnswersWithTheMessageAndWritesNothing)
{
    SignOptions options = optionsFor(in, out);
    GetParam().prepare(in, options);
    // The NamedPipe case is not a regular file, so it is never read here, since reading a fifo
    // with no writer would block.
    const bool exists = boost::filesystem::is_regular_file(options.file);
    const std::string before = exists ? quortest::readFile(options.file.string()) : "";
    const auto filesBefore = filesIn(dir.path());

    const auto result = sign(options);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    ASSERT_EQ(result->errors.size(), 1u) << errorsOf(result);
    // Only a prefix is compared, because load errors append the library's own text after the
    // translated label.
    const std::string expected = GetParam().message(options.file.string());
    EXPECT_EQ(result->errors.front().substr(0, expected.size()), expected) << errorsOf(result);

    // Comparing the whole listing catches both a written output and any leftover temporary file.
    EXPECT_EQ(filesIn(dir.path()), filesBefore); // no output, no leftover
    if (exists) {
        EXPECT_EQ(quortest::readFile(options.file.string()), before);
    }
}

auto exactly(const std::string& text)
{
    return [text](const std::string&) { return text; };
}

INSTANTIATE_TEST_SUITE_P(Inputs, PadesBadInputTest,
    ::testing::Values(BadCase{"Missing", [](const std::string& in, SignOptions& o) { o.file = in + ".missing"; },
                          exactly("tr{Файл не существет!}")},
        BadCase{"NotAPdf", [](const std::string& in, SignOptions&) { quortest::writeFile(in, "plain text\n"); },
            exactly("tr{Error on load file:} ")},
        BadCase{"Truncated",
            [](const std::string& in, SignOptions&) {
                const std::string full = quortest::readFile(in);
                quortest::writeFile(in, full.substr(0, full.size() / 2));
            },
            exactly("tr{Error on load file:} ")},
        BadCase{"Encrypted",
            [](const std::string& in, SignOptions&) {
                run("qpdf --encrypt user owner 256 -- " + quote(in) + " " + quote(in + ".enc") + " && mv " +
                    quote(in + ".enc") + " " + quote(in));
            },
            exactly("tr{Error on load file:} ")},
        // Structures the PDF writer would recurse into without end, or loop
        // in, never reach it: the reader refuses them first.
        BadCase{"DeeplyNested",
            [](const std::string& in, SignOptions&) {
                // One new object nested 20000 dictionaries deep.
                appendUpdate(in, {{0, repeated("<< /A ", 20000) + repeated(">> ", 20000)}});
            },
            exactly("tr{Error on load file:} ")},
        BadCase{"PageTreeLoop",
            [](const std::string& in, SignOptions&) {
                const int pages = numberAfter(quortest::readFile(in), "/Pages (\\d+) 0 R", false);
                // The page tree root is rewritten under its own number to list itself as its only
                // kid, and the signer must report the loop.
                appendUpdate(in, {{pages, "<< /Type /Pages /Kids [" + std::to_string(pages) + " 0 R] /Count 1 >>"}});
            },
            exactly("tr{Error on load file:} loop detected in /Pages structure")},
        BadCase{"NamedPipe",
            [](const std::string& in, SignOptions& o) {
                o.file = in + ".pipe";
                // A failed assertion inside the lambda returns only from the lambda.
                ASSERT_EQ(::mkfifo(o.file.c_str(), 0600), 0);
            },
            exactly("tr{Error on load file:} open ")},
        BadCase{"NoPages", [](const std::string& in, SignOptions&) { padestest::makePdf(in, 0); },
            [](const std::string& in) { return "tr{File}  " + in + " tr{not contains pages}"; }},
        BadCase{"PageOutOfRange",
            [](const std::string&, SignOptions& o) {
                addStamp(o);
                // makePdf gave the input 3 pages, which the expected message repeats.
                o.watermark.page = 7;
            },
            exactly("tr{Error on create watermark:} page 7 is not in the document (3 pages)")},
        BadCase{"UnreadableColour",
            [](const std::string&, SignOptions& o) {
                addStamp(o);
                o.watermark.strings[0].fontColor = "#zz00zz";
            },
            exactly("tr{Error on create watermark:} ")},
        BadCase{"OutputIsAFolder",
            [](const std::string& in, SignOptions& o) {
                o.outputFile = in + ".d";
                // A folder sits where the output file should go, so saving fails.
                boost::filesystem::create_directory(o.outputFile);
            },
            exactly("tr{Не удалось сохранить файл}")}),
    [](const auto& info) { return std::string(info.param.name); });

// Thousands of signature fields already named after this signer: the new
// one takes the next free number (the names are read in one pass).
TEST_F(PadesCasesTest, TakesTheNextFreeFieldNameAmongManyFields)
{
    // The fields already take Sign_Test and Sign_Test_1 to Sign_Test_19999, so the first free name
    // is Sign_Test_20000.
    const int taken = 20000;
    const std::string pdf = quortest::readFile(in);
    const int size = numberAfter(pdf, "/Size (\\d+)", true);
    std::vector<std::pair<int, std::string>> objects;
    std::string fields;
    for (int i = 0; i < taken; ++i) {
        const std::string name = i == 0 ? "Sign_Test" : "Sign_Test_" + std::to_string(i);
        objects.emplace_back(size + i, "<< /FT /Sig /T (" + name + ") >>");
        fields += std::to_string(size + i) + " 0 R ";
    }
    const int root = numberAfter(pdf, "/Root (\\d+) 0 R", true);
    const int pages = numberAfter(pdf, "/Pages (\\d+) 0 R", false);
    objects.emplace_back(
        root, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /AcroForm << /Fields [" + fields + "] >> >>");
    appendUpdate(in, objects);

    const auto result = sign(optionsFor(in, out));
    ASSERT_TRUE(result && result->success) << errorsOf(result);
    // The new name appears as a literal string in the written file.
    EXPECT_NE(quortest::readFile(out).find("(Sign_Test_20000)"), std::string::npos);
}

// --- the reserved space and the signed bytes ---

// The "Threads:" count of /proc/self/status.
int threadsOfProcess()
{
    // This reads Linux's per-process status file. substr(8) drops the label, and stoi skips the
    // spaces that follow it.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    // -1 means the line was not found, and the streaming test asserts a positive count before
    // relying on it.
    return -1;
}

struct Placeholder {
    // These are the four /ByteRange numbers: offset and length of the first signed part, then
    // offset and length of the second.
    std::uint64_t a, b, c, d;
};

Placeholder placeholderOf(const std::string& pdf)
{
    std::smatch m;
    const std::regex range("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
    if (!std::regex_search(pdf, m, range))
        throw std::runtime_error("no /ByteRange");
    return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4])};
}

TEST_F(PadesCasesTest, ReservesRoomForTheSignatureByCadesTypeAndSignsTheByteRange)
{
    for (auto type : {CadesType::CadesBes, CadesType::CadesXLongType1}) {
        SignOptions options = optionsFor(in, out);
        options.cadesType = type;
        ASSERT_TRUE(sign(options)->success);
        const std::string pdf = quortest::readFile(out);
        const Placeholder p = placeholderOf(pdf);
        // The gap between the two parts is "<", the hex digits, then ">", so the digits number c −
        // b − 2. For CadesBes that is 32688.
        const std::uint64_t hexDigits = p.c - p.b - 2;
        EXPECT_EQ(hexDigits, type == CadesType::CadesBes ? 2u * 16344 : 2u * 65536);
        // The second part must run to the end of the file.
        EXPECT_EQ(p.c + p.d, pdf.size());
        // The signer must have received exactly both parts joined together, with the gap left out.
        const std::string range = pdf.substr(p.a, p.b) + pdf.substr(p.c, p.d);
        EXPECT_EQ(std::string(fake->signedData.begin(), fake->signedData.end()), range);
        // The five signature bytes in hex come first after "<", then zero padding.
        EXPECT_EQ(pdf.substr(p.b, 13), "<300302010500"); // the signature, then zeros
    }
}

TEST_F(PadesCasesTest, FailedSigningWritesOnlyWhenSavingWithErrors)
{
    // The same failing signer runs twice, and only the saveWithErrors flag differs between runs.
    fake->succeeds = false;
    SignOptions options = optionsFor(in, out);
    options.saveWithErrors = false;
    auto result = sign(options);
    EXPECT_EQ(errorsOf(result), "failure | tr{Signing failed}");
    EXPECT_FALSE(boost::filesystem::exists(out));

    options.saveWithErrors = true;
    result = sign(options);
    EXPECT_EQ(errorsOf(result), "failure | tr{Signing failed}");
    EXPECT_TRUE(boost::filesystem::exists(out));
}

// A failure that made no signature writes nothing, saving with errors or
// not: the document would carry an empty placeholder no reader verifies.
TEST_F(PadesCasesTest, FailedSigningWithoutSignatureWritesNothing)
{
    // The failure now comes with no signature bytes at all.
    fake->succeeds = false;
    fake->signature.clear();
    const std::string before = quortest::readFile(in);
    for (const bool saveWithErrors : {true, false}) {
        // Both a separate output and in-place signing are tried, and each must leave the input
        // unchanged and no other file behind.
        for (const std::string& target : {out, in}) {
            SignOptions options = optionsFor(in, target);
            options.saveWithErrors = saveWithErrors;
            EXPECT_EQ(errorsOf(sign(options)), "failure | tr{Signing failed}");
            EXPECT_EQ(quortest::readFile(in), before);
            EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.pdf"});
        }
    }
}

// A stamp taller than the page is moved up at the bottom and signed; the
// folders of the output are made.
TEST_F(PadesCasesTest, TallStampIntoMissingFoldersIsSigned)
{
    SignOptions options = optionsFor(in, dir.path() + "/new/folder/out.pdf");
    addStamp(options);
    // At a 400-point font the stamp must be shifted to fit. The output's two missing folders must
    // be created.
    options.watermark.strings[0].fontSize = 400;
    ASSERT_TRUE(sign(options)->success);
    // Only the output lies in the new folder, with no temporary file left beside it.
    EXPECT_EQ(filesIn(dir.path() + "/new/folder"), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(run("qpdf --check " + quote(options.outputFile.string())).status, 0);
}

TEST_F(PadesCasesTest, SignatureLargerThanItsRoomIsRefused)
{
    // 20000 bytes need 40000 hex digits, which the signer must reject instead of truncating.
    fake->signature.assign(20000, 0x30);
    const auto result = sign(optionsFor(in, out));
    EXPECT_EQ(errorsOf(result), "failure | tr{Signature is larger than the space reserved for it}");
    EXPECT_FALSE(boost::filesystem::exists(out));
}

TEST_F(PadesCasesTest, SigningInPlaceReplacesTheInputWithItsSignedVersion)
{
    // In-place signing must keep the old bytes as a prefix and leave no temporary file.
    const std::string before = quortest::readFile(in);
    ASSERT_TRUE(sign(optionsFor(in, in))->success);
    const std::string after = quortest::readFile(in);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.pdf"});
}

// The signed bytes are read from the written file in parts of at most one
// buffer and go to the signer as they are read; nothing starts a thread.
TEST_F(PadesCasesTest, SignedBytesReachTheSignerInPartsWithoutAnotherThread)
{
    // This version overrides the streaming entry point. It stops at a false return or a part of
    // size zero.
    struct StreamingSign : FakeSign {
        std::size_t parts = 0;
        std::size_t largest = 0;
        // The thread count is sampled at every part, and the highest count is kept.
        int threads = 0; // the most seen while the parts came
        RequestApiResultPtr signDetachedStream(const DataSource& source, std::vector<unsigned char>& out,
            const SignOptions&, InternalSignOptions&) override
        {
            signedData.clear();
            for (DataPiece part; source(part) && part.size > 0; ++parts) {
                signedData.insert(signedData.end(), part.data, part.data + part.size);
                largest = std::max(largest, part.size);
                threads = std::max(threads, threadsOfProcess());
            }
            out = signature;
            return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
        }
    };
    auto streaming = std::make_shared<StreamingSign>();
    fake = streaming;
    const int threadsBefore = threadsOfProcess();
    ASSERT_GT(threadsBefore, 0);
    ASSERT_TRUE(sign(optionsFor(in, out))->success);
    const std::string pdf = quortest::readFile(out);
    const Placeholder p = placeholderOf(pdf);
    EXPECT_EQ(std::string(streaming->signedData.begin(), streaming->signedData.end()),
        pdf.substr(p.a, p.b) + pdf.substr(p.c, p.d));
    // Two byte ranges give at least two parts.
    EXPECT_GE(streaming->parts, 2u); // one range, then the other
    // No part may exceed the reader's buffer.
    EXPECT_LE(streaming->largest, FileRangeReader::DefaultBufferSize);
    // An extra thread started during signing would raise the sampled count above the count taken
    // beforehand.
    EXPECT_EQ(streaming->threads, threadsBefore);
}

// --- the co-sign check ---

struct CoSignCase {
    const char* name;
    std::function<VerifySignResultPtr()> verified;
    // Each expected message is compared in order against the result's errors.
    std::list<std::string> errors; // empty: signing goes on
};

void PrintTo(const CoSignCase& c, std::ostream* os) { *os << c.name; }

// Builds one SignInfo per verdict plus a note in errors. The cases show that the note is passed on
// only when a signer fails verification, not for an empty list or full success.
VerifySignResultPtr signers(std::initializer_list<bool> verdicts)
{
    auto result = std::make_shared<ResultWithSigners>();
    result->signInfoList = std::make_shared<SignInfoList>();
    for (bool ok : verdicts) {
        auto info = std::make_shared<SignInfo>();
        info->verified = ok;
        result->signInfoList->push_back(info);
    }
    result->errors.push_back("tr{first signer's note}");
    return result;
}

class PadesCoSignTest : public PadesCasesTest, public ::testing::WithParamInterface<CoSignCase> { };

TEST_P(PadesCoSignTest, ChecksTheExistingSignaturesFirst)
{
    SignOptions options = optionsFor(in, out);
    options.cosign = true;
    boost::filesystem::path asked;
    // The verifier records the path it was given and returns the case's result.
    const auto result = sign(options, [&](CryptoProvider, const boost::filesystem::path& pdf) {
        asked = pdf;
        return GetParam().verified();
    });
    // The check must run on the input file, before anything is written.
    EXPECT_EQ(asked, options.file);
    if (GetParam().errors.empty()) {
        EXPECT_TRUE(result->success) << errorsOf(result);
    } else {
        EXPECT_FALSE(result->success);
        // On refusal, the signer's errors must be exactly these, and no output may appear.
        EXPECT_EQ(result->errors, GetParam().errors);
        EXPECT_FALSE(boost::filesystem::exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Results, PadesCoSignTest,
    ::testing::Values(CoSignCase{"NoResult", [] { return VerifySignResultPtr(); },
                          {"tr{PAdESTypeSigner::sign verifyAttachedSign result is null}"}},
        CoSignCase{"NoSignerList",
            [] {
                auto r = std::make_shared<ResultWithSigners>();
                r->errors.push_back("Файл не содержит подписей");
                return r;
            },
            {"tr{PAdESTypeSigner::sign verifyAttachedSign signInfoList is null}"}},
        CoSignCase{"EmptySignerList", [] { return signers({}); },
            {"tr{PAdESTypeSigner::sign verifyAttachedSign signInfoList is empty}"}},
        CoSignCase{"OneNotVerified",
            [] {
                return signers({true, false});
            },
            {"tr{first signer's note}", "tr{PAdESTypeSigner::sign CpSigner::addCoSign Signature is not valid}"}},
        CoSignCase{"AllVerified",
            [] {
                return signers({true, true});
            },
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PadesCasesTest, ForcedCoSigningSkipsTheCheck)
{
    SignOptions options = optionsFor(in, out);
    options.cosign = true;
    // With the check skipped, the null result that NoResult refuses never gets looked at.
    options.cosignForce = true;
    bool asked = false;
    const auto result = sign(options, [&](CryptoProvider, const boost::filesystem::path&) {
        asked = true;
        return VerifySignResultPtr();
    });
    EXPECT_TRUE(result->success) << errorsOf(result);
    EXPECT_FALSE(asked);
}

// --- the field ---

TEST_F(PadesCasesTest, FieldCarriesFilterReasonAndRectangle)
{
    SignOptions options = optionsFor(in, out);
    ASSERT_TRUE(sign(options)->success);
    // #20 is the PDF name escape for a space. The CryptoPro provider gives this filter, and Native
    // gives Adobe.PPKLite below.
    EXPECT_NE(mutoolShow(out, "trailer/Root/AcroForm/Fields/1/V/Filter").find("/CryptoPro#20PDF"), std::string::npos);
    // Without a stamp the widget has a zero rectangle.
    EXPECT_NE(mutoolShow(out, "trailer/Root/AcroForm/Fields/1/Rect").find("[ 0 0 0 0 ]"), std::string::npos)
        << mutoolShow(out, "trailer/Root/AcroForm/Fields/1/Rect");
    // The reason is UTF-16BE with its byte-order mark: "Со..." is FEFF 0421 043E.
    const std::string reason = mutoolShow(out, "trailer/Root/AcroForm/Fields/1/V/Reason");
    EXPECT_NE(reason.find("<FEFF0421043E"), std::string::npos) << reason;

    // The same options are reused with a stamp made clickable, so the widget takes the stamp's
    // area.
    options.provider = CryptoProvider::Native;
    addStamp(options);
    options.watermark.clickable = true;
    ASSERT_TRUE(sign(options)->success);
    EXPECT_NE(mutoolShow(out, "trailer/Root/AcroForm/Fields/1/V/Filter").find("/Adobe.PPKLite"), std::string::npos);
    // The widget covers the stamp: x 10 % and y 20 % of 595 x 842, 7 points out.
    const std::string rect = mutoolShow(out, "trailer/Root/AcroForm/Fields/1/Rect");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(rect, m, std::regex("\\[ ?([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ([-\\d.]+) ?\\]")))
        << rect;
    // The stamp starts at 10 % of 595, which is 59.5, and the widget reaches 7 points further out,
    // to 52.5.
    EXPECT_NEAR(std::stod(m[1]), 52.5, 0.01);
    // 20 % of 842 is 168.4 from the top, so the stamp's top edge is at 842 − 168.4 = 673.6, and 7
    // points above it is 680.6.
    EXPECT_NEAR(std::stod(m[2]), 680.6, 0.01);
    EXPECT_GT(std::stod(m[3]), 60);
    // The fourth number is the lower edge, which must sit below the stamp's top at 673.6.
    EXPECT_LT(std::stod(m[4]), 673.6);
}

TEST_F(PadesCasesTest, SigFlagsReadTwoWhateverTheyWere)
{
    {
        PoDoFo::PdfMemDocument document;
        document.Load(in.c_str());
        // The input is rewritten first, with SigFlags 3 and NeedAppearances true.
        document.GetAcroForm(true)->GetObject()->GetDictionary().AddKey("SigFlags", static_cast<PoDoFo::pdf_int64>(3));
        document.GetAcroForm(true)->SetNeedAppearances(true);
        document.Write(in.c_str());
    }
    ASSERT_TRUE(sign(optionsFor(in, out))->success);
    // After signing, SigFlags must read exactly 2, and NeedAppearances must no longer be true.
    EXPECT_EQ(mutoolShow(out, "trailer/Root/AcroForm/SigFlags"), "2\n");
    EXPECT_EQ(mutoolShow(out, "trailer/Root/AcroForm/NeedAppearances").find("true"), std::string::npos);
}

// --- the stamp alone ---

// The update after the document's bytes chains to the document's last
// cross-reference section.
void expectAppendedTo(const std::string& pdf, const std::string& original)
{
    ASSERT_GT(pdf.size(), original.size());
    // The document's own bytes must come first and be unchanged.
    EXPECT_EQ(pdf.compare(0, original.size(), original), 0) << "the document's bytes come first";
    const std::string update = pdf.substr(original.size());
    // The update must name the document's last startxref as /Prev.
    EXPECT_NE(update.find("/Prev " + std::to_string(padestest::lastStartXRef(original))), std::string::npos) << update;
}

struct StampOnlyCase {
    const char* name;
    // When true, SetUp replaces the classic input with one that uses object streams.
    bool objectStreams;
};

void PrintTo(const StampOnlyCase& c, std::ostream* os) { *os << c.name; }

class PadesStampOnlyTest : public PadesCasesTest, public ::testing::WithParamInterface<StampOnlyCase> {
protected:
    void SetUp() override
    {
        PadesCasesTest::SetUp();
        // The base SetUp already wrote a classic 3-page input, which this overwrites for the
        // object-stream case.
        if (GetParam().objectStreams)
            padestest::makeObjectStreamPdf(in, 3);
    }
};

TEST_P(PadesStampOnlyTest, AppendsTheStampAfterTheDocument)
{
    SignOptions options = optionsFor(in, out);
    addStamp(options);
    // With page −2, the stamp must turn up on all three pages: pdftotext finds its text three
    // times.
    options.watermark.page = -2;
    PAdESTypeSigner signer(fake);
    InternalSignOptions internal;
    const std::string original = quortest::readFile(in);
    const auto result = signer.addWatermarkToPdf(options, internal);
    ASSERT_TRUE(result->success) << errorsOf(result);
    expectAppendedTo(quortest::readFile(out), original);
    const auto check = run("qpdf --check " + quote(out));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    const std::string text = run("pdftotext " + quote(out) + " -").output;
    std::size_t stamps = 0;
    for (auto at = text.find("Подписано"); at != std::string::npos; at = text.find("Подписано", at + 1))
        ++stamps;
    EXPECT_EQ(stamps, 3u) << text;
    // Stamping alone never passes bytes to the signer.
    EXPECT_TRUE(fake->signedData.empty());
    // With a separate output, the input stays untouched.
    EXPECT_EQ(quortest::readFile(in), original);

    // In place, as the detached row of signing does it.
    options.outputFile = in;
    ASSERT_TRUE(signer.addWatermarkToPdf(options, internal)->success);
    expectAppendedTo(quortest::readFile(in), original);
    EXPECT_EQ(run("qpdf --check " + quote(in)).status, 0);
    EXPECT_NE(run("pdftotext " + quote(in) + " -").output.find("Подписано"), std::string::npos);
    // In-place stamping leaves no temporary file, only the two PDFs.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

// A signature made before the stamp keeps covering its revision.
TEST_P(PadesStampOnlyTest, KeepsTheSignatureTheDocumentHolds)
{
    const std::string signedPdf = dir.path() + "/signed.pdf";
    // The input is signed first, and the stamp then goes onto that signed file.
    ASSERT_TRUE(sign(optionsFor(in, signedPdf))->success);
    const std::string before = quortest::readFile(signedPdf);

    SignOptions options = optionsFor(signedPdf, out);
    addStamp(options);
    PAdESTypeSigner signer(fake);
    InternalSignOptions internal;
    ASSERT_TRUE(signer.addWatermarkToPdf(options, internal)->success);
    const std::string after = quortest::readFile(out);
    expectAppendedTo(after, before);
    EXPECT_EQ(run("qpdf --check " + quote(out)).status, 0);
    // The signature's byte range still ends with its own revision.
    const Placeholder range = placeholderOf(after);
    // placeholderOf finds the earlier signature's /ByteRange, which still ends where the signed
    // file ended, so the stamp's revision lies outside what it covers.
    EXPECT_EQ(range.c + range.d, before.size());
    EXPECT_NE(run("pdftotext " + quote(out) + " -").output.find("Подписано"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PadesStampOnlyTest,
    ::testing::Values(StampOnlyCase{"ClassicTable", false}, StampOnlyCase{"ObjectStreams", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PadesCasesTest, StampOnlyWithoutLinesCopiesTheDocument)
{
    SignOptions options = optionsFor(in, out);
    PAdESTypeSigner signer(fake);
    InternalSignOptions internal;
    ASSERT_TRUE(signer.addWatermarkToPdf(options, internal)->success);
    // With no stamp lines configured, the output is a byte-for-byte copy.
    EXPECT_EQ(quortest::readFile(out), quortest::readFile(in));
}

TEST_F(PadesCasesTest, StampOnlyRefusesBadInput)
{
    SignOptions options = optionsFor(in, in);
    addStamp(options);
    PAdESTypeSigner signer(fake);
    InternalSignOptions internal;
    // The input is overwritten after the options were built, and the signer reads it only when
    // called.
    padestest::makePdf(in, 0);
    EXPECT_EQ(
        errorsOf(signer.addWatermarkToPdf(options, internal)), "failure | tr{File}  " + in + " tr{not contains pages}");
    quortest::writeFile(in, "not a PDF");
    // rfind at position 0 tests for a prefix, because the load error carries library text after
    // the label.
    EXPECT_EQ(errorsOf(signer.addWatermarkToPdf(options, internal)).rfind("failure | tr{Error on load file:} ", 0), 0u);
    // A failed in-place run leaves the input as it was and writes no other file.
    EXPECT_EQ(quortest::readFile(in), "not a PDF");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"in.pdf"});
}

} // namespace
