// Documents from the real world signed through the JSON entry: manuals Debian
// ships as PDF and office exports (plain and PDF/A) of a Cyrillic document.
// Each gets a signature with a Cyrillic stamp and is checked by qpdf, by
// openssl over the signature's byte range, by the module's verification and
// by the unchanged text of its first page. Encrypted and non-PDF inputs get
// their errors.

#include "module_call.h"
#include "pdf_fixtures.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <sstream>

namespace fs = boost::filesystem;
using cryptotest::b64;
using cryptotest::call;
using nlohmann::json;
using padestest::quote;

namespace {

const char* const kFodt = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:p>Договор поставки № 17</text:p>
  <text:p>Поставщик обязуется передать товар в срок.</text:p>
 </office:text></office:body>
</office:document>
)";

// Builds the sign request. The file, output path, reason and search string are base64-encoded, the
// signature is PAdES, and the stamp is spliced into sign_info right after attach_type, so the
// stamp must begin with a comma.
std::string signRequest(const fs::path& file, const fs::path& output)
{
    // The stamp has two lines, the first at size 10 in bold, inside the rectangle from (10, 85) to
    // (60, 97). For a one-page document the test later looks for the second line's text on page
    // one.
    const std::string stamp = R"(,"watermark":{"strings":[{"text":")" + b64("Подписано электронной подписью") +
        R"(","font_size":10,"bold":true},{"text":")" + b64("Иванов Иван Иванович") +
        R"("}],"x":10,"y":85,"x2":60,"y2":97})";
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) + R"(","output_file":")" + b64(output.string()) +
        R"(","reason":")" + b64("Согласовано") + R"(","sign_info":{"provider":"CryptoPro","search_string":")" +
        b64("Иванов") + R"(","attach_type":"PAdES")" + stamp + "}}}";
}

// Asks the module to verify the file and parses the reply. The test reads data as an array of
// signers, each with a Verifyed flag and a base64 Subject.
json verify(const fs::path& file)
{
    return json::parse(
        call(R"({"method":"verify","args":{"file":")" + b64(file.string()) + R"(","provider":"CryptoPro"}})"));
}

std::string pageOneText(const fs::path& pdf)
{
    // pdftotext writes page 1 alone to standard output. A failing run is reported, but its output
    // is still returned, so the later comparison shows it too.
    const auto text = padestest::run("pdftotext -enc UTF-8 -f 1 -l 1 " + quote(pdf.string()) + " -");
    EXPECT_EQ(text.status, 0) << text.output;
    return text.output;
}

int pageCount(const fs::path& pdf)
{
    const auto info = padestest::run("pdfinfo " + quote(pdf.string()));
    std::smatch m;
    // Reads the Pages line of pdfinfo. With no match the count is 0, which the test treats like a
    // one-page document.
    return std::regex_search(info.output, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : 0;
}

// The last signature's byte range and CMS, verified by openssl over the
// bytes that range names.
void expectOpensslAcceptsLastSignature(const fs::path& pdf, const fs::path& work)
{
    const std::string bytes = quortest::readFile(pdf);
    const std::regex range("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
    std::smatch m, last;
    // Each search restarts at the end of the previous match, so last ends up as the final
    // /ByteRange in the file, which belongs to the newest signature.
    for (auto it = bytes.cbegin(); std::regex_search(it, bytes.cend(), m, range); it = m[0].second)
        last = m;
    ASSERT_FALSE(last.empty()) << "no /ByteRange";
    // The first offset is not read, so the range is taken to start at byte 0. For [0 1000 9194
    // 500] the signed bytes are 0..999 and 9194..9693, and the gap between them holds the hex
    // string.
    const std::size_t b = std::stoul(last[2]), c = std::stoul(last[3]), d = std::stoul(last[4]);
    ASSERT_LE(c + d, bytes.size());
    std::string der;
    // Decodes hex pairs from just after the '<' at offset b up to the '>' at c - 1. In the
    // example, pairs start at 1001 and the last one covers bytes 9191 and 9192.
    for (std::size_t i = b + 1; i + 1 < c - 1; i += 2)
        der.push_back(static_cast<char>(std::stoi(bytes.substr(i, 2), nullptr, 16)));
    // The signed content is the two ranges joined, which openssl checks as the detached content of
    // the decoded CMS.
    quortest::writeFile(work / "range", bytes.substr(0, b) + bytes.substr(c, d));
    quortest::writeFile(work / "cms.der", der);
    std::string out;
    EXPECT_EQ(cryptotest::opensslVerify(work / "cms.der", work / "range", work / "extracted", &out), 0) << out;
}

struct RealDocument {
    const char* name;
    // Makes the document at the path given; empty, or why it cannot.
    std::function<std::string(const fs::path&)> make;
};
void PrintTo(const RealDocument& d, std::ostream* os) { *os << d.name; }

std::function<std::string(const fs::path&)> debianDocument(const std::string& shipped)
{
    // The shipped path is captured by value in the returned function. A missing file becomes a
    // skip reason rather than a failure.
    return [shipped](const fs::path& to) -> std::string {
        if (!fs::exists(shipped))
            return shipped + " is not installed (documentation excluded from this system?)";
        fs::copy_file(shipped, to);
        return "";
    };
}

std::function<std::string(const fs::path&)> officeExport(const std::string& filter)
{
    return [filter](const fs::path& to) -> std::string {
        // command -v exits nonzero when soffice is not on the PATH, and the case is then skipped.
        if (padestest::run("command -v soffice").status != 0)
            return "soffice is not installed";
        quortest::TempDir work;
        quortest::writeFile(work.fsPath() / "doc.fodt", kFodt);
        // A profile inside the temporary folder keeps soffice away from the user's own profile.
        // Because of the cd, the PDF lands in out/ under that folder.
        const auto run = padestest::run("cd " + quote(work.path()) + " && soffice -env:UserInstallation=file://" +
            work.path() + "/profile --headless --convert-to " + quote(filter) + " --outdir out doc.fodt");
        // The conversion's exit status is not consulted. Only the PDF it should leave counts, and
        // its output explains a failure.
        if (!fs::exists(work.fsPath() / "out" / "doc.pdf"))
            return "soffice made no PDF: " + run.output;
        fs::copy_file(work.fsPath() / "out" / "doc.pdf", to);
        return "";
    };
}

class RealDocuments : public ::testing::TestWithParam<RealDocument> { };

TEST_P(RealDocuments, SignedWithAStampAndAcceptedByEveryone)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "document.pdf";
    // make answers an empty string when the document is in place; any other text is the reason to
    // skip.
    const std::string missing = GetParam().make(in);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const std::string before = pageOneText(in);
    const int pages = pageCount(in);

    const fs::path out = dir.fsPath() / "signed.pdf";
    // A successful sign answers with the base64 output path as data and a null error, in exactly
    // this text.
    ASSERT_EQ(call(signRequest(in, out)), R"({"data":")" + b64(out.string()) + R"(","error":null})");

    const auto check = padestest::run("qpdf --check " + quote(out.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    expectOpensslAcceptsLastSignature(out, dir.fsPath());
    const json verdict = verify(out);
    ASSERT_TRUE(verdict["data"].is_array()) << verdict;
    ASSERT_EQ(verdict["data"].size(), 1u) << verdict;
    EXPECT_EQ(verdict["data"][0]["Verifyed"], true) << verdict;
    // Subject comes base64-encoded, and the certificate chosen by the search string must carry the
    // searched name.
    EXPECT_NE(cryptotest::unb64(verdict["data"][0]["Subject"]).find("Иванов"), std::string::npos) << verdict;

    // The stamp goes on the last page: the first keeps its text (a one-page
    // document keeps it beside the stamp's lines).
    const std::string after = pageOneText(out);
    if (pages > 1) {
        EXPECT_EQ(after, before);
    } else {
        // Each non-empty line of the original page must still occur somewhere in the signed page,
        // where the stamp's lines may sit between them.
        std::istringstream lines(before);
        for (std::string line; std::getline(lines, line);) {
            // pdftotext ends a page with a form feed, which may stand alone on its line and is
            // skipped.
            if (!line.empty() && line != "\f") {
                EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
            }
        }
        EXPECT_NE(after.find("Иванов Иван Иванович"), std::string::npos) << after;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, RealDocuments,
    ::testing::Values(
        RealDocument{"SharedMimeInfo", debianDocument("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf")},
        RealDocument{"Libtasn1Manual", debianDocument("/usr/share/doc/libtasn1-doc/libtasn1.pdf")},
        RealDocument{"OfficeExport", officeExport("pdf")},
        RealDocument{"OfficeExportPdfA",
            officeExport(R"(pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}})")}),
    [](const auto& i) { return std::string(i.param.name); });

// Inputs that are no document to sign: each refused with its error, the file
// left as it was, and verification answering an error without signers.
struct Unusable {
    const char* name;
    std::string qpdfArguments; // made from a plain PDF with these; empty: `text` is the file
    std::string text;
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.name; }

class UnusableInput : public ::testing::TestWithParam<Unusable> { };

TEST_P(UnusableInput, GetsAClearError)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "input.pdf";
    // With no qpdf arguments the text is written as the file itself. Otherwise a one-page PDF is
    // made and rewritten by qpdf with those arguments.
    if (GetParam().qpdfArguments.empty()) {
        quortest::writeFile(in, GetParam().text);
    } else {
        const fs::path plain = dir.fsPath() / "plain.pdf";
        padestest::makePdf(plain.string(), 1);
        // qpdf --encrypt takes the user password, the owner password and the key length, ended by
        // --. The empty user password gives a file that opens without one yet stays encrypted.
        const auto made =
            padestest::run("qpdf " + GetParam().qpdfArguments + " " + quote(plain.string()) + " " + quote(in.string()));
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const std::string original = quortest::readFile(in);

    const json signed_ = json::parse(call(signRequest(in, dir.fsPath() / "out.pdf")));
    EXPECT_EQ(signed_["data"], nullptr) << signed_;
    ASSERT_TRUE(signed_["error"].is_array()) << signed_;
    ASSERT_FALSE(signed_["error"].empty());
    // rfind at position 0 can only match at the start, so this checks that the first error begins
    // with the load-error prefix, whatever follows it.
    EXPECT_EQ(signed_["error"][0].get<std::string>().rfind("tr{Error on load file:} ", 0), 0u) << signed_;
    EXPECT_EQ(quortest::readFile(in), original);
    EXPECT_FALSE(fs::exists(dir.fsPath() / "out.pdf"));

    const json verdict = verify(in);
    // Verification may answer with no data or an empty array, but never with a list of signers.
    EXPECT_FALSE(verdict["data"].is_array() && !verdict["data"].empty()) << verdict;
    EXPECT_TRUE(verdict["error"].is_array() && !verdict["error"].empty()) << verdict;
}

INSTANTIATE_TEST_SUITE_P(Inputs, UnusableInput,
    ::testing::Values(Unusable{"EncryptedWithPassword", "--encrypt secret owner 256 --", ""},
        Unusable{"EncryptedWithoutPassword", "--encrypt '' owner 256 --", ""},
        Unusable{"PlainText", "", "Договор поставки, не PDF\n"},
        Unusable{"TruncatedPdf", "", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
