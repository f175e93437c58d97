// The change report over documents written by hand: each incremental update
// after a signature is sorted into its kind (and pages), covered or not by
// a later signature, and judged against a certifying signature's DocMDP.

#include "quor/crypto/PdfReader.h"
#include "quor/crypto/SignatureChangeReport.h"
#include "quor_test_support.h"
#include "revision_pdf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>

using namespace Quor::Crypto;
using reporttest::Objects;
using reporttest::RevisionPdf;
using reporttest::stream;

namespace {

// "r<revision> <kind> [pages] <covered by or ->", one per change.
std::string describe(const SignatureChanges& report)
{
    // Every entry, the last included, ends in "; ", so no changes give "" and one uncovered form
    // change on page 1 gives "r2 form [1] -; ".
    std::ostringstream out;
    for (const PdfChange& c : report.changes) {
        out << "r" << c.revision << " " << changeKindName(c.kind) << " [";
        for (std::size_t i = 0; i < c.pages.size(); ++i)
            out << (i ? " " : "") << c.pages[i];
        out << "] " << c.coveredBy.value_or("-") << "; ";
    }
    return out.str();
}

// The temporary folder outlives the report call, which reads the saved file.
std::vector<SignatureChanges> reportOf(const RevisionPdf& pdf, const std::vector<ReportedSignature>& signatures)
{
    quortest::TempDir dir;
    const std::string path = dir.file("doc.pdf");
    pdf.save(path);
    return reportSignatureChanges(path, signatures);
}

// The base document's signature, over its first revision.
ReportedSignature firstSignature(const RevisionPdf& base) { return {"Signature1", base.size(), true}; }

// A second signature field on page 2, signed.
// `name` as a PDF string.
Objects newSignature(const std::string& name = "(Signature2)")
{
    // Page 2 and the form both gain field 14, whose value is signature dictionary 15 with a
    // /ByteRange of four zeros.
    return {{4, RevisionPdf::page2("14 0 R")}, {7, RevisionPdf::acroForm(" 14 0 R")},
        {14, "<< /FT /Sig /T " + name + " /V 15 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 4 0 R >>"},
        {15, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> >>"}};
}

// Only the value of field 8 and its drawn text change; the objects keep their numbers.
Objects formFilled()
{
    return {{8,
                "<< /FT /Tx /T (Name) /V (Petr) /Type /Annot /Subtype /Widget /Rect [10 150 100 170] /P 3 0 R "
                "/AP << /N 12 0 R >> >>"},
        {12, stream("/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "BT /F1 10 Tf (Petr) Tj ET")}};
}

// Page 1 gains Square annotation 14; its content stream stays as it was.
Objects noteAdded()
{
    return {
        {3, RevisionPdf::page1(" 14 0 R")}, {14, "<< /Type /Annot /Subtype /Square /Rect [20 20 80 80] /C [1 0 0] >>"}};
}

// A text field is added to page 2's /Annots and to /Fields, with appearance 15; it is expected as
// an annotation change.
Objects unsignedFieldAdded()
{
    return {{4, RevisionPdf::page2("14 0 R")}, {7, RevisionPdf::acroForm(" 14 0 R")},
        {14,
            "<< /FT /Tx /T (Extra) /V (x) /Type /Annot /Subtype /Widget /Rect [10 10 90 30] /P 4 0 R "
            "/AP << /N 15 0 R >> >>"},
        {15, stream("/Type /XObject /Subtype /Form /BBox [0 0 80 20]", "BT (x) Tj ET")}};
}

// Page 1's content keeps the overlay call and draws extra text.
Objects contentReplaced() { return {{5, stream("", "q /X1 Do Q BT (forged) Tj ET")}}; }

// One scenario: after appends to a document whose signature ends at the base revision; changes,
// level and revisions are the expected describe() text, changeLevel() name and revision count.
struct Case {
    std::string name;
    std::function<void(RevisionPdf&)> after; // the updates after the signed revision
    std::string changes;
    std::string level;
    int revisions;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChangeKinds : public ::testing::TestWithParam<Case> { };

// wholeFile is expected only when nothing follows the signed revision, as in Untouched.
TEST_P(ChangeKinds, AfterTheSignature)
{
    const Case& c = GetParam();
    RevisionPdf pdf;
    const ReportedSignature signature = firstSignature(pdf);
    c.after(pdf);
    const auto reports = reportOf(pdf, {signature});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(describe(reports[0]), c.changes);
    EXPECT_EQ(changeLevel(reports[0].changes), c.level);
    EXPECT_EQ(reports[0].revisions, c.revisions);
    EXPECT_EQ(reports[0].wholeFile, c.revisions == 1 && c.changes.empty());
    // The base signature has no /Reference, so no case reports a certification.
    EXPECT_FALSE(reports[0].certification);
}

// The empty expectations show that rewriting identical content, even under a new number, is no
// change.
const Case kCases[] = {
    {"Untouched", [](RevisionPdf&) {}, "", "none", 1},
    {"SameContentRewritten",
        [](RevisionPdf& p) {
            p.update({{5, stream("", "q /X1 Do Q")}});
        },
        "", "none", 2},
    {"RenumberedCopyOfContent",
        [](RevisionPdf& p) {
            // Page 1 now points to copy 14 of its content; only the reference differs.
            p.update({{3,
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 14 0 R "
                          "/Resources << /XObject << /X1 9 0 R >> >> /Annots [8 0 R 10 0 R 11 0 R] >>"},
                {14, stream("", "q /X1 Do Q")}});
        },
        "", "none", 2},
    {"PageContentReplaced", [](RevisionPdf& p) { p.update(contentReplaced()); }, "r2 page_content [1] -; ", "other", 2},
    {"SameLengthOtherBytes",
        [](RevisionPdf& p) {
            // Same length, other bytes, so /Length alone cannot decide.
            p.update({{5, stream("", "Q /X1 Do q")}});
        },
        "r2 page_content [1] -; ", "other", 2},
    {"StartXRefAtTheLineBefore", [](RevisionPdf& p) { p.update(contentReplaced(), {}, -1, -1); },
        "r2 page_content [1] -; r2 other [] -; ", "other", 2},
    {"PageAdded",
        [](RevisionPdf& p) {
            // New page 14 is third in /Kids, hence page 3.
            p.update({{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 14 0 R] /Count 3 >>"},
                {14, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>"}});
        },
        "r2 pages [3] -; ", "other", 2},
    {"CrossReferenceStream",
        [](RevisionPdf& p) {
            p.updateWithXRefStream({{6, stream("", "1 0 0 rg 0 0 200 200 re f")}});
        },
        "r2 page_content [2] -; ", "other", 2},
    {"BrokenStartXRef",
        [](RevisionPdf& p) {
            // Raw bytes with a zero-offset entry, no /Prev and startxref 7 still count as a second
            // revision, of kind other.
            p.append("5 0 obj\n" + stream("", "BT (forged) Tj ET") +
                "\nendobj\nxref\n5 1\n0000000000 00000 n \n"
                "trailer\n<< /Size 14 /Root 1 0 R >>\nstartxref\n7\n%%EOF\n");
        },
        "r2 other [] -; ", "other", 2},
    {"TrailingBytes", [](RevisionPdf& p) { p.append("q 1 0 0 rg 0 0 200 200 re f Q\n"); }, "r2 other [] -; ", "other",
        2},
    {"ShadowHideEmptyOverlay",
        [](RevisionPdf& p) {
            // Overlay 9 is emptied, so page 1 changes though content 5 is untouched.
            p.update({{9, stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", "")}});
        },
        "r2 page_content [1] -; ", "other", 2},
    {"ShadowHideFreedOverlay", [](RevisionPdf& p) { p.update({}, {9}); }, "r2 page_content [1] -; ", "other", 2},
    {"HideAndReplacePageTree",
        [](RevisionPdf& p) {
            // A new page tree 14 replaces page 1 with content 16; both its content and the tree
            // are reported for page 1.
            p.update({{1, "<< /Type /Catalog /Pages 14 0 R /AcroForm 7 0 R >>"},
                {14, "<< /Type /Pages /Kids [15 0 R 4 0 R] /Count 2 >>"},
                {15,
                    "<< /Type /Page /Parent 14 0 R /MediaBox [0 0 200 200] /Contents 16 0 R "
                    "/Annots [8 0 R 10 0 R 11 0 R] >>"},
                {16, stream("", "BT (other) Tj ET")}});
        },
        "r2 page_content [1] -; r2 pages [1] -; ", "other", 2},
    {"ShadowReplaceFieldValue", [](RevisionPdf& p) { p.update(formFilled()); }, "r2 form [1] -; ", "form", 2},
    {"NoteAdded", [](RevisionPdf& p) { p.update(noteAdded()); }, "r2 annotation [1] -; ", "annotations", 2},
    {"UnsignedFieldAdded", [](RevisionPdf& p) { p.update(unsignedFieldAdded()); }, "r2 annotation [2] -; ",
        "annotations", 2},
    {"SignatureAdded", [](RevisionPdf& p) { p.update(newSignature()); }, "r2 signature [2] -; ", "signatures", 2},
    {"SecurityStoreAdded",
        [](RevisionPdf& p) {
            // A /DSS entry counts as signatures, with no page.
            p.update({{1, RevisionPdf::catalog(" /DSS 14 0 R")}, {14, "<< /Certs [] /OCSPs [] >>"}});
        },
        "r2 signature [] -; ", "signatures", 2},
    {"SignedValueReplaced",
        [](RevisionPdf& p) {
            // Overwriting signature dictionary 13 is expected as other on page 1, not as
            // signature.
            p.update({{13, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <01> >>"}});
        },
        "r2 other [1] -; ", "other", 2},
    {"FormRemoved",
        [](RevisionPdf& p) {
            // Dropping /AcroForm yields three kinds of change in one revision.
            p.update({{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
        },
        "r2 signature [] -; r2 annotation [1] -; r2 other [1] -; ", "other", 2},
    {"CatalogOpenAction",
        [](RevisionPdf& p) {
            p.update({{1, RevisionPdf::catalog(" /OpenAction << /S /JavaScript /JS (x) >>")}});
        },
        "r2 other [] -; ", "other", 2},
    {"PrevPointsToItself",
        [](RevisionPdf& p) {
            // /Prev names an offset 64 bytes past the current end, inside this update's own bytes
            // rather than the base table; only one revision is then expected.
            const long long self = static_cast<long long>(p.size()) + 64;
            p.update(contentReplaced(), {}, self);
        },
        "r1 other [] -; ", "other", 1},
    {"PageTreeCycle",
        [](RevisionPdf& p) {
            // Node 2 lists itself as a kid; the report must stop and record other.
            p.update({{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 2 0 R] /Count 3 >>"}});
        },
        "r2 other [] -; ", "other", 2},
    {"DeepReferenceChain",
        [](RevisionPdf& p) {
            // Overlay resources lead into a chain of dictionaries 14 to 2013, the last linking to
            // undefined 2014; the chain adds an other entry beside the content change.
            Objects chain{{9,
                stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources 14 0 R",
                    "1 0 0 rg 0 0 200 200 re f")}};
            for (int n = 14; n < 2014; ++n)
                chain[n] = "<< /Next " + std::to_string(n + 1) + " 0 R >>";
            p.update(chain);
        },
        "r2 page_content [1] -; r2 other [] -; ", "other", 2},
    {"TwoUpdates",
        [](RevisionPdf& p) {
            // Revisions 2 and 3; the expected level is annotations, from the later note.
            p.update(formFilled());
            p.update(noteAdded());
        },
        "r2 form [1] -; r3 annotation [1] -; ", "annotations", 3},
};

// Each case runs as Updates/ChangeKinds.AfterTheSignature/<name>.
INSTANTIATE_TEST_SUITE_P(Updates, ChangeKinds, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Signature2 ends after revision 2, so that revision is covered by it while revision 3 is not; its
// own report starts at revision 2. Rerunning with Signature2 unverified leaves revision 2
// uncovered.
TEST(ChangeCoverage, LaterVerifiedSignatureCoversWhatCameBefore)
{
    RevisionPdf pdf;
    const ReportedSignature first = firstSignature(pdf);
    pdf.update(newSignature());
    const ReportedSignature second{"Signature2", pdf.size(), true};
    pdf.update(contentReplaced());
    const auto reports = reportOf(pdf, {first, second});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(describe(reports[0]), "r2 signature [2] Signature2; r3 page_content [1] -; ");
    EXPECT_EQ(describe(reports[1]), "r3 page_content [1] -; ");
    EXPECT_EQ(reports[0].revision, 1);
    EXPECT_EQ(reports[1].revision, 2);
    EXPECT_EQ(reports[1].revisions, 3);
    EXPECT_FALSE(reports[1].wholeFile);

    // An unverified signature covers nothing.
    const auto unverified = reportOf(pdf, {first, {"Signature2", second.rangeEnd, false}});
    EXPECT_EQ(describe(unverified[0]), "r2 signature [2] -; r3 page_content [1] -; ");
}

TEST(ChangeCoverage, RangeThatEndsInsideAnUpdate)
{
    // A range that stops short of its revision's end covers part of an
    // update: that revision counts as changed after it.
    RevisionPdf pdf;
    // 10 bytes short of the base's end, so the range stops inside revision 1's trailing lines.
    const std::uint64_t inside = pdf.size() - 10;
    pdf.update(formFilled());
    const auto reports = reportOf(pdf, {{"Signature1", inside, true}});
    EXPECT_EQ(reports[0].revision, 0);
    EXPECT_EQ(describe(reports[0]), "r1 other [] -; r2 form [1] -; ");
}

// p is the DocMDP level in the base signature; update, when set, builds one update; kept is
// whether the certification should still hold.
struct CertificationCase {
    std::string name;
    int p;
    std::function<Objects()> update;
    bool kept;
};

void PrintTo(const CertificationCase& c, std::ostream* os) { *os << c.name; }

class Certified : public ::testing::TestWithParam<CertificationCase> { };

TEST_P(Certified, KeptOnlyForWhatItsLevelAllows)
{
    const CertificationCase& c = GetParam();
    RevisionPdf pdf(c.p);
    const ReportedSignature signature = firstSignature(pdf);
    // A null update leaves the signed file as it is.
    if (c.update)
        pdf.update(c.update());
    const auto reports = reportOf(pdf, {signature});
    ASSERT_TRUE(reports[0].certification);
    EXPECT_EQ(reports[0].certification->p, c.p);
    // On failure the change list shows which change decided it.
    EXPECT_EQ(reports[0].certification->kept, c.kept) << describe(reports[0]);
}

// Level 1 keeps only an untouched file; level 2 allows filling and signing but not notes or new
// fields; level 3 also allows notes but not content changes.
const CertificationCase kCertificationCases[] = {
    {"P1Untouched", 1, nullptr, true},
    {"P1Signed", 1, [] { return newSignature(); }, false},
    {"P2FormFilled", 2, formFilled, true},
    {"P2Signed", 2, [] { return newSignature(); }, true},
    {"P2NoteAdded", 2, noteAdded, false},
    {"P2UnsignedFieldAdded", 2, unsignedFieldAdded, false},
    {"P3NoteAdded", 3, noteAdded, true},
    {"P3ContentChanged", 3, contentReplaced, false},
};

INSTANTIATE_TEST_SUITE_P(DocMdp, Certified, ::testing::ValuesIn(kCertificationCases),
    [](const ::testing::TestParamInfo<CertificationCase>& info) { return info.param.name; });

TEST(Certification, OnlyP1ForbidsSigning)
{
    quortest::TempDir dir;
    for (const int p : {0, 1, 2, 3}) {
        const std::string path = dir.file("p" + std::to_string(p) + ".pdf");
        RevisionPdf(p).save(path);
        // Only P 1 reports true; 0, 2 and 3 report false.
        EXPECT_EQ(certificationForbidsChanges(path), p == 1) << p;
    }
    // A missing file gives false instead of throwing.
    EXPECT_FALSE(certificationForbidsChanges(dir.file("missing.pdf")));
}

TEST(SignatureFields, ReadFromTheForm)
{
    // The report names signatures as the reader finds them: full names in
    // UTF-8, in file order.
    quortest::TempDir dir;
    RevisionPdf pdf;
    // The name is a hex string; the expectation below is the reader's UTF-8 form of it.
    pdf.update(newSignature("<FEFF04120442043E0440043E0439>"));
    pdf.save(dir.file("doc.pdf"));
    const auto fields = PdfReader(dir.file("doc.pdf")).signatures();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].field, "Signature1");
    EXPECT_EQ(fields[1].field, "Второй");
    // Four zeros come back as is and are flagged invalid; /Contents <00> is one zero byte.
    EXPECT_EQ(std::vector<std::uint64_t>(std::begin(fields[1].range), std::end(fields[1].range)),
        (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_FALSE(fields[1].rangeValid);
    EXPECT_EQ(fields[1].contents, std::vector<unsigned char>(1, 0));
}

TEST(Entry, KeysInTheirOrder)
{
    SignatureChanges changes;
    changes.revision = 1;
    changes.revisions = 2;
    changes.certification = Certification{1, false};
    changes.changes.push_back({2, ChangeKind::Pages, {3}, std::string("B")});
    // Compared as one string, so key order matters; names are Base64-encoded and a null signer is
    // written as null.
    EXPECT_EQ(signatureReportEntry("A", nullptr, false, changes).dump(),
        R"({"Field":"QQ==","Signer":null,"Verifyed":false,"Revision":1,"Revisions":2,"WholeFile":false,)"
        R"("Level":"other","Certification":{"P":1,"Kept":false},)"
        R"("Changes":[{"Revision":2,"Kind":"pages","Pages":[3],"CoveredBy":"Qg=="}]})");
}

TEST(Linearized, OneRevisionUntilAnUpdate)
{
    // A linearized file's first-page section points forward to its main one:
    // both end one revision.
    quortest::TempDir dir;
    const std::string plain = dir.file("plain.pdf"), linearized = dir.file("linearized.pdf");
    RevisionPdf().save(plain);
    // Needs the qpdf tool; the test fails if it exits nonzero.
    const auto made = quortest::runCommand(
        "qpdf --linearize " + quortest::shellQuote(plain) + " " + quortest::shellQuote(linearized));
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = quortest::readFile(linearized);
    const ReportedSignature signature{"Signature1", bytes.size(), true};
    auto reports = reportSignatureChanges(linearized, {signature});
    EXPECT_EQ(reports[0].revisions, 1);
    EXPECT_TRUE(reports[0].wholeFile);
    EXPECT_EQ(describe(reports[0]), "");

    std::smatch rootMatch, sizeMatch;
    // The first match in file order is taken for each key.
    ASSERT_TRUE(std::regex_search(bytes, rootMatch, std::regex("/Root (\\d+) 0 R")));
    ASSERT_TRUE(std::regex_search(bytes, sizeMatch, std::regex("/Size (\\d+)")));
    const std::string root = rootMatch[1], size = sizeMatch[1]; // before the bytes grow
    const auto shown = quortest::runCommand("qpdf --show-object=" + root + " " + quortest::shellQuote(linearized));
    // The catalog text up to its last >> gets an /OpenAction and is closed again.
    std::string catalog = shown.out.substr(0, shown.out.rfind(">>")) + " /OpenAction << /S /JavaScript /JS (x) >> >>";
    const std::size_t offset = bytes.size();
    // +10 skips "startxref" and its newline; stoull stops at the next newline.
    const auto prev = bytes.substr(bytes.rfind("startxref") + 10);
    bytes += root + " 0 obj\n" + catalog + "\nendobj\n";
    const std::size_t xref = bytes.size();
    char entry[32];
    // A one-entry table redefining the catalog, with /Prev to the file's last startxref, forms a
    // classic update after the linearized file.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    bytes += "xref\n" + root + " 1\n" + entry + "trailer\n<< /Size " + size + " /Root " + root + " 0 R /Prev " +
        std::to_string(std::stoull(prev)) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    quortest::writeFile(linearized, bytes);
    reports = reportSignatureChanges(linearized, {signature});
    EXPECT_EQ(reports[0].revisions, 2);
    EXPECT_EQ(describe(reports[0]), "r2 other [] -; ");
}

// Text without a PDF header and a missing path both throw runtime_error.
TEST(Unreadable, NotAPdf)
{
    quortest::TempDir dir;
    quortest::writeFile(dir.file("x.pdf"), "just text\n");
    EXPECT_THROW(reportSignatureChanges(dir.file("x.pdf"), {}), std::runtime_error);
    EXPECT_THROW(reportSignatureChanges(dir.file("missing.pdf"), {}), std::runtime_error);
}

TEST(Unreadable, MoreRevisionsThanFollowed)
{
    RevisionPdf pdf;
    const ReportedSignature signature = firstSignature(pdf);
    // 601 revisions in all; the report is expected to throw rather than follow that many /Prev
    // links.
    for (int i = 0; i < 600; ++i)
        pdf.update({{5, stream("", "q /X1 Do Q")}});
    EXPECT_THROW(reportOf(pdf, {signature}), std::runtime_error);
}

} // namespace
