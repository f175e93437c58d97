/*
 * Runs PdfIncrementalUpdate over six kinds of input PDF and checks that calling copyOriginal and
 * then writeUpdate on one device keeps the input bytes as a prefix and appends only the changed
 * catalog and the new object. It also checks that the new cross-reference section is of the same
 * kind as the previous one, that it chains back with /Prev, and that qpdf accepts the result
 * without warnings. A second suite feeds unreadable files and expects the constructor to throw one
 * of two error types while the file stays byte-identical. Both suites name and print their cases
 * by the case's name field.
 */
#include "pdf_fixtures.h"
#include "quor/crypto/pades/PdfIncrementalUpdate.h"
#include "quor/crypto/pades/PdfUpdateError.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Quor::Crypto;
using namespace PoDoFo;
using padestest::quote;
using padestest::run;

namespace {

// The two Updated kinds already carry one incremental update. Linearized is produced by qpdf.
// NoPages has an empty page tree.
enum class Input { Classic, ObjectStreams, ClassicUpdated, ObjectStreamsUpdated, NoPages, Linearized };

struct UpdateCase {
    const char* name;
    Input input;
    // This is also the expected value of previousXRefIsStream, and it decides whether the revision
    // holds 3 object headers or 2.
    bool streamSection; // the update's cross-reference section is a stream
};

// Marks the catalog and hangs a new object from it: one changed object and
// one new one.
void changeDocument(PdfMemDocument& document, const std::string& mark)
{
    // CreateObject gives the string a fresh object number. Adding keys to the catalog makes the
    // catalog the one changed object.
    PdfObject* added = document.GetObjects().CreateObject(PdfString(mark.c_str()));
    document.GetCatalog()->GetDictionary().AddKey("QuorMark", PdfString(mark.c_str()));
    document.GetCatalog()->GetDictionary().AddKey("QuorAdded", added->Reference());
}

// The original must be copied to the device before writeUpdate, so the appended revision follows
// the untouched input bytes. Flush runs before anyone reads the file back.
void update(const std::string& in, const std::string& out, const std::string& mark)
{
    PdfIncrementalUpdate pdf(in);
    changeDocument(pdf.document(), mark);
    PdfOutputDevice device(out.c_str());
    pdf.copyOriginal(device);
    pdf.writeUpdate(device);
    device.Flush();
}

std::string makeInput(Input input, const std::string& dir)
{
    const std::string path = dir + "/in.pdf";
    switch (input) {
    case Input::Classic:
        padestest::makePdf(path, 3);
        break;
    case Input::ObjectStreams:
        padestest::makeObjectStreamPdf(path, 3);
        break;
    case Input::ClassicUpdated:
        // The base gets 2 pages and one update marked "first", so the test's own update becomes
        // the second revision in a /Prev chain.
        padestest::makePdf(dir + "/base.pdf", 2);
        update(dir + "/base.pdf", path, "first");
        break;
    case Input::ObjectStreamsUpdated:
        padestest::makeObjectStreamPdf(dir + "/base.pdf", 2);
        update(dir + "/base.pdf", path, "first");
        break;
    case Input::NoPages:
        padestest::makePdf(path, 0);
        break;
    case Input::Linearized:
        padestest::makePdf(dir + "/base.pdf", 3);
        run("qpdf --linearize " + quote(dir + "/base.pdf") + " " + quote(path));
        break;
    }
    return path;
}

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class IncrementalUpdateTest : public ::testing::TestWithParam<UpdateCase> { };

TEST_P(IncrementalUpdateTest, AppendsOneRevisionThatChainsToThePreviousOne)
{
    quortest::TempDir dir;
    const std::string in = makeInput(GetParam().input, dir.path());
    const std::string out = dir.path() + "/out.pdf";
    const std::string before = quortest::readFile(in);

    // The reader lives in its own scope, so it is destroyed before update() opens the same input
    // again.
    int catalog = 0;
    {
        PdfIncrementalUpdate pdf(in);
        EXPECT_EQ(pdf.previousXRefIsStream(), GetParam().streamSection);
        // The previous section's offset must equal the last startxref value found in the input
        // bytes.
        EXPECT_EQ(pdf.previousXRefOffset(), padestest::lastStartXRef(before));
        catalog = pdf.document().GetCatalog()->Reference().ObjectNumber();
    }
    update(in, out, "second");
    const std::string after = quortest::readFile(out);

    // The document is kept: the output begins with the input's bytes.
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    // This holds only the appended bytes, since the prefix was checked just above.
    const std::string revision = after.substr(before.size());

    // Only the changed catalog and the new object are written (and the
    // cross-reference stream, when there is one), none of the objects of
    // object streams.
    const std::regex header("(\\d+) (\\d+) obj");
    // Counts "N G obj" headers in the appended bytes. Classic gives 2: the catalog and the
    // QuorAdded string. ObjectStreams gives 3, adding the /Type /XRef stream object. Objects
    // sitting in object streams must not be rewritten.
    const auto objects =
        std::distance(std::sregex_iterator(revision.begin(), revision.end(), header), std::sregex_iterator());
    EXPECT_EQ(objects, GetParam().streamSection ? 3 : 2) << revision;

    // The new section is of the same kind as the previous one, and chains.
    const std::uint64_t xref = padestest::lastStartXRef(after);
    // The new startxref must point past the original bytes, into the revision.
    ASSERT_GT(xref, before.size());
    if (GetParam().streamSection) {
        // In a stream section, startxref lands on an object header, not on the keyword xref.
        EXPECT_TRUE(std::regex_search(after.substr(xref, 12), std::regex("^\\d+ 0 obj")));
        EXPECT_TRUE(std::regex_search(revision, std::regex("/Type ?/XRef")));
    } else {
        EXPECT_EQ(after.compare(xref, 4, "xref"), 0);
    }
    std::smatch prev;
    // /Prev must equal the input's last startxref, so readers walk back into the earlier revision.
    ASSERT_TRUE(std::regex_search(revision, prev, std::regex("/Prev (\\d+)")));
    EXPECT_EQ(std::stoull(prev[1]), padestest::lastStartXRef(before));

    const auto check = run("qpdf --check " + quote(out));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    // The catalog is looked up by the number read before the update. It must carry the new mark
    // "second", not "first", and keep its /Pages.
    const auto shown = run("qpdf --show-object=" + std::to_string(catalog) + " " + quote(out));
    EXPECT_NE(shown.output.find("/QuorMark (second)"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("/Pages"), std::string::npos) << shown.output;
    const auto trailer = run("qpdf --show-object=trailer " + quote(out));
    EXPECT_NE(trailer.output.find("/Root"), std::string::npos) << trailer.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, IncrementalUpdateTest,
    ::testing::Values(UpdateCase{"Classic", Input::Classic, false},
        UpdateCase{"ObjectStreams", Input::ObjectStreams, true},
        UpdateCase{"ClassicUpdated", Input::ClassicUpdated, false},
        UpdateCase{"ObjectStreamsUpdated", Input::ObjectStreamsUpdated, true},
        UpdateCase{"NoPages", Input::NoPages, false}, UpdateCase{"Linearized", Input::Linearized, false}),
    [](const auto& info) { return std::string(info.param.name); });

// make writes the bad file at the given path.
struct BadInput {
    const char* name;
    std::function<void(const std::string&)> make;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class IncrementalUpdateBadInputTest : public ::testing::TestWithParam<BadInput> { };

TEST_P(IncrementalUpdateBadInputTest, ThrowsAndLeavesTheFileAsItWas)
{
    quortest::TempDir dir;
    const std::string in = dir.path() + "/in.pdf";
    GetParam().make(in);
    const std::string before = quortest::readFile(in);
    bool threw = false;
    // Only construction is attempted. Either PdfError or PdfUpdateError counts, and any other
    // exception escapes and fails the test.
    try {
        PdfIncrementalUpdate pdf(in);
    } catch (const PdfError&) {
        threw = true;
    } catch (const PdfUpdateError&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(quortest::readFile(in), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, IncrementalUpdateBadInputTest,
    ::testing::Values(
        BadInput{"NotAPdf", [](const std::string& p) { quortest::writeFile(p, "just some text, no PDF here\n"); }},
        BadInput{"Empty", [](const std::string& p) { quortest::writeFile(p, ""); }},
        BadInput{"Truncated",
            [](const std::string& p) {
                // Halving a 2-page PDF cuts away its end, where the trailer and startxref sit.
                padestest::makePdf(p + ".full", 2);
                const std::string full = quortest::readFile(p + ".full");
                quortest::writeFile(p, full.substr(0, full.size() / 2));
            }},
        BadInput{"Encrypted",
            [](const std::string& p) {
                padestest::makePdf(p + ".plain", 1);
                // The empty user password lets the file open without a password, yet the
                // constructor must still refuse it.
                run("qpdf --encrypt '' owner 256 -- " + quote(p + ".plain") + " " + quote(p));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
