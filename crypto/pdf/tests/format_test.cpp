// Which signature formats a file carries, from its name, its neighbours and
// its bytes.

#include "quor/crypto/SignTypeDeterminator.h"
#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;
using D = Quor::Crypto::SignTypeDeterminator;

namespace {

// A small well-formed PDF (cross-reference table included) holding the
// catalogue, an empty page tree and, when `signature` is given, a signature
// field (object 3) of the catalogue's form with that value (object 4); it
// ends right after "%%EOF".
std::string pdfWith(const std::string& signature = "")
{
    // Objects are numbered from 1 in vector order, so the catalogue is 1 and the page tree is 2,
    // as "/Pages 2 0 R" expects.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    if (!signature.empty()) {
        // The signature case replaces the catalogue with one holding the form and appends the
        // field and its value as objects 3 and 4.
        objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>";
        objects.push_back("<< /FT /Sig /T (Signature1) /V 4 0 R >>");
        objects.push_back(signature);
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is written, because the cross-reference entry
        // must point at the "N 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table starts at object 0, the free head entry, so it has one entry more than there are
    // objects: 3 without a signature, 5 with one.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a ten-digit offset, space, the five-digit generation,
        // space, "n", then space and line feed.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    // Nothing follows "%%EOF", so each case appends the line end it tests.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF";
    return pdf;
}

const std::string kPdf = pdfWith();

struct FormatCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    std::string probe;                                      // file to classify
    // Expected entries: format, document name, signature name.
    std::vector<std::tuple<int, std::string, std::string>> expected;
};
// Lets gtest print a case by its name instead of its contents.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Formats : public ::testing::TestWithParam<FormatCase> { };

TEST_P(Formats, AreFoundInOrder)
{
    quortest::TempDir dir;
    for (const auto& [name, content] : GetParam().files)
        quortest::writeFile(dir.fsPath() / name, content);
    const auto formats = D::getSignFormats(dir.fsPath() / GetParam().probe);
    std::vector<std::tuple<int, std::string, std::string>> got;
    for (const auto& f : formats) {
        // Only file names are compared, since full paths include the temporary directory. An empty
        // document path stays empty.
        got.emplace_back(f.format, f.documentPath.empty() ? "" : fs::path(f.documentPath).filename().string(),
            fs::path(f.signPath).filename().string());
    }
    EXPECT_EQ(got, GetParam().expected);
}

// The .sgn neighbour wins over .sig when both exist. The CAdES bytes contain a zero byte, hence
// the explicit length 14. A PDF with an embedded signature and a .p7s beside it gives two entries,
// the detached one first.
INSTANTIATE_TEST_SUITE_P(Files, Formats,
    ::testing::Values(FormatCase{"DetachedBesidePdf", {{"contract.PDF", kPdf + "\n"}, {"contract.PDF.sig", "s"}},
                          "contract.PDF", {{D::DetachedSign, "contract.PDF", "contract.PDF.sig"}}},
        FormatCase{"SignatureNamesItsDocument", {{"contract.pdf", kPdf}, {"contract.pdf.SIG", "s"}}, "contract.pdf.SIG",
            {{D::DetachedSign, "contract.pdf", "contract.pdf.SIG"}}},
        FormatCase{"SignatureWithoutDocument", {{"contract.pdf.SIG", "s"}}, "contract.pdf.SIG",
            {{D::AttachedSign, "", "contract.pdf.SIG"}}},
        FormatCase{"SgnBeforeSig", {{"a.txt", "t"}, {"a.txt.sig", "s"}, {"a.txt.sgn", "s"}}, "a.txt",
            {{D::DetachedSign, "a.txt", "a.txt.sgn"}}},
        FormatCase{"DocumentAlone", {{"report.docx", "d"}}, "report.docx", {{D::AttachedSign, "", "report.docx"}}},
        FormatCase{"PdfEndingInLineFeed", {{"p.pdf", kPdf + "\n"}}, "p.pdf", {{D::PdfWithoutSign, "p.pdf", "p.pdf"}}},
        // Real PDFs end in CR LF or right after the marker: still plain PDFs.
        FormatCase{"PdfEndingInCrLf", {{"p.pdf", kPdf + "\r\n"}}, "p.pdf", {{D::PdfWithoutSign, "p.pdf", "p.pdf"}}},
        FormatCase{"PdfEndingAtMarker", {{"p.pdf", kPdf}}, "p.pdf", {{D::PdfWithoutSign, "p.pdf", "p.pdf"}}},
        FormatCase{"CadesMessageNamedPdf", {{"m.pdf", std::string("\x30\x82\x01\x00 not a pdf", 14)}}, "m.pdf",
            {{D::CpPdfSign, "m.pdf", "m.pdf"}}},
        FormatCase{"PadesSignature",
            {{"s.pdf", pdfWith("<< /Type /Sig /ByteRange [0 1 2 3] >>") + "\n"}, {"s.pdf.p7s", "x"}}, "s.pdf",
            {{D::DetachedSign, "s.pdf", "s.pdf.p7s"}, {D::PAdESSign, "s.pdf", "s.pdf"}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Formats, MixedMeansAttachedAndDetachedAtOnce)
{
    using Info = D::SignFormatInfo;
    // Per these cases, a detached entry with an attached-kind one (PAdESSign or CpPdfSign) is
    // mixed. A single detached entry is not, and neither is PdfWithoutSign with PAdESSign.
    EXPECT_TRUE(D::isMixedSign({Info{D::DetachedSign, "", ""}, Info{D::PAdESSign, "", ""}}));
    EXPECT_TRUE(D::isMixedSign({Info{D::CpPdfSign, "", ""}, Info{D::DetachedSign, "", ""}}));
    EXPECT_FALSE(D::isMixedSign({Info{D::DetachedSign, "", ""}}));
    EXPECT_FALSE(D::isMixedSign({Info{D::PdfWithoutSign, "", ""}, Info{D::PAdESSign, "", ""}}));
}

TEST(Formats, SignatureExtensionsIgnoreCase)
{
    // The pair is whether the extension is a signature one and the extension lowercased, with its
    // dot.
    EXPECT_EQ(D::isSignExtension("x.P7S"), std::make_pair(true, std::string(".p7s")));
    EXPECT_EQ(D::isSignExtension("x.docx"), std::make_pair(false, std::string(".docx")));
}

} // namespace
