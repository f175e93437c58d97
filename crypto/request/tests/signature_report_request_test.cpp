// "signature_report" through the JSON entry with the real provider: PDFs
// signed and co-signed by the module, changed afterwards by a hand-written
// incremental update; signing refused for a document certified without
// changes allowed.

#include "module_call.h"
#include "pdf_fixtures.h"
#include "revision_pdf.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <regex>

namespace fs = boost::filesystem;
using cryptotest::b64;
using cryptotest::call;
using nlohmann::json;

namespace {

// A one-line stamp at size 11 in the rectangle from (10, 80) to (60, 95). It begins with a comma
// because it is appended inside sign_info.
std::string stamp()
{
    return R"(,"watermark":{"strings":[{"text":")" + b64("Подписано") +
        R"(","font_size":11}],)"
        R"("x":10,"y":80,"x2":60,"y2":95})";
}

// Builds a PAdES sign request. cosign adds the cosign flag, and info, such as the stamp, goes last
// inside sign_info.
std::string signRequest(
    const fs::path& file, const fs::path& output, const std::string& signer, bool cosign, const std::string& info = "")
{
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) + R"(","output_file":")" + b64(output.string()) +
        R"(","sign_info":{"provider":"CryptoPro","search_string":")" + b64(signer) + R"(","attach_type":"PAdES")" +
        (cosign ? R"(,"cosign":true)" : "") + info + "}}}";
}

// The raw reply text is returned so that firstEntryKeys can read the key order, which parsing into
// json loses because its objects keep their keys sorted.
std::string reportText(const fs::path& file)
{
    return call(
        R"({"method":"signature_report","args":{"file":")" + b64(file.string()) + R"(","provider":"CryptoPro"}})");
}

json report(const fs::path& file) { return json::parse(reportText(file)); }

// The keys of the first entry of a reply, in the order of its text.
std::vector<std::string> firstEntryKeys(const std::string& reply)
{
    // ordered_json keeps the keys in the order the text gives them.
    const auto inOrder = nlohmann::ordered_json::parse(reply)["data"][0];
    std::vector<std::string> keys;
    for (auto it = inOrder.begin(); it != inOrder.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

int objectNumber(const std::string& shown)
{
    std::smatch m;
    // Takes the number from mutool's "N 0 obj" header. It answers 0 when the text has no such
    // header, and callers treat 0 as failure.
    return std::regex_search(shown, m, std::regex("^(\\d+) 0 obj")) ? std::stoi(m[1]) : 0;
}

// Appends an incremental update of these objects (number, body), its
// trailer carried over from the document's.
void appendUpdate(const fs::path& pdf, const std::map<int, std::string>& objects)
{
    // The trailer must give /Size and /Root, and /Info is copied only when present. The new
    // trailer links back through /Prev to the last startxref.
    const std::string trailer = padestest::mutoolShow(pdf.string(), "trailer");
    std::smatch size, root, info;
    ASSERT_TRUE(std::regex_search(trailer, size, std::regex("/Size (\\d+)"))) << trailer;
    ASSERT_TRUE(std::regex_search(trailer, root, std::regex("/Root (\\d+ \\d+ R)"))) << trailer;
    const bool hasInfo = std::regex_search(trailer, info, std::regex("/Info \\d+ \\d+ R"));
    std::string bytes = quortest::readFile(pdf);
    const std::uint64_t prev = padestest::lastStartXRef(bytes);
    std::string table = "xref\n";
    int count = std::stoi(size[1]);
    // std::map visits objects by ascending number, so the xref gets one single-entry subsection
    // per object, in order. Each entry records the file size before its object is appended, which
    // is where that object starts.
    for (const auto& [number, body] : objects) {
        char entry[64];
        // Each entry takes the 20-byte form: ten-digit offset, generation 00000, n, a space and a
        // newline.
        std::snprintf(entry, sizeof entry, "%d 1\n%010zu 00000 n \n", number, bytes.size());
        table += entry;
        bytes += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        // /Size must exceed the highest object number: with /Size 12 and objects 5 and 100000, the
        // new trailer says 100001.
        count = std::max(count, number + 1);
    }
    const std::size_t xref = bytes.size();
    bytes += table + "trailer\n<< /Size " + std::to_string(count) + " /Root " + root[1].str() +
        (hasInfo ? " " + info[0].str() : std::string()) + " /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    quortest::writeFile(pdf.string(), bytes);
}

// Replaces the content stream of page 1 in an incremental update.
void replacePageContent(const fs::path& pdf)
{
    // Its /Contents must be a single reference, not an array, or the assertion stops the test.
    const std::string page = padestest::mutoolShow(pdf.string(), "trailer/Root/Pages/Kids/1");
    std::smatch contents;
    ASSERT_TRUE(std::regex_search(page, contents, std::regex("/Contents (\\d+) 0 R"))) << page;
    // Writes the contents object under its own number in a new revision, so the page draws
    // "Forged" while the signed revision's bytes stay as they were.
    appendUpdate(pdf, {{std::stoi(contents[1]), reporttest::stream("", "BT /F1 24 Tf 50 700 Td (Forged) Tj ET")}});
}

// A second signature field whose value copies the first signature's range
// and signature bytes.
void addCopiedSignature(const fs::path& pdf)
{
    // Reads the first /ByteRange in the file. Offsets b and c bound the hex Contents string, angle
    // brackets included, which is later copied unchanged.
    const std::string bytes = quortest::readFile(pdf);
    std::smatch range;
    ASSERT_TRUE(
        std::regex_search(bytes, range, std::regex("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)")));
    const std::size_t b = std::stoul(range[2]), c = std::stoul(range[3]);
    const std::string form = padestest::mutoolShow(pdf.string(), "trailer/Root/AcroForm");
    const std::string page = padestest::mutoolShow(pdf.string(), "trailer/Root/Pages/Kids/1");
    const int formNumber = objectNumber(form), pageNumber = objectNumber(page);
    ASSERT_TRUE(formNumber > 0 && pageNumber > 0) << form << page;
    // These numbers lie far above the document's own, and appendUpdate raises /Size to 100002 for
    // them.
    const int field = 100000, value = 100001;
    // Keeps only the body between "obj" and "endobj" in mutool's output, so it can be written
    // again under the same number.
    std::string formBody = form.substr(form.find("obj") + 3);
    formBody = formBody.substr(0, formBody.rfind("endobj"));
    const auto fields = formBody.find("/Fields [");
    ASSERT_NE(fields, std::string::npos) << form;
    // Nine is the length of "/Fields [", so the new field's reference goes first in the array.
    formBody.insert(fields + 9, " " + std::to_string(field) + " 0 R ");
    // One update carries three objects: the AcroForm listing the new field, a zero-size widget
    // field on the page whose value is the copy, and a signature dictionary holding the first
    // signature's range and Contents.
    appendUpdate(pdf,
        {{formNumber, formBody},
            {field,
                "<< /FT /Sig /T (Copy) /V " + std::to_string(value) +
                    " 0 R /Type /Annot /Subtype /Widget "
                    "/Rect [0 0 0 0] /F 132 /P " +
                    std::to_string(pageNumber) + " 0 R >>"},
            {value,
                "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [" + range[1].str() +
                    " " + range[2].str() + " " + range[3].str() + " " + range[4].str() + "] /Contents " +
                    bytes.substr(b, c - b) + " >>"}});
}

class SignatureReport : public ::testing::Test {
protected:
    // Each report test starts from a fresh two-page PDF at contract.pdf, and out is where signing
    // writes.
    void SetUp() override { padestest::makePdf(in.string(), 2); }
    quortest::TempDir dir;
    fs::path in = dir.fsPath() / "contract.pdf";
    fs::path out = dir.fsPath() / "signed.pdf";
};

// Documents with a cross-reference table, or with object streams and a
// cross-reference stream.
class SignedDocument : public SignatureReport, public ::testing::WithParamInterface<bool> {
protected:
    // true builds the two-page document with object streams instead of calling the base SetUp.
    void SetUp() override
    {
        if (GetParam())
            padestest::makeObjectStreamPdf(in.string(), 2);
        else
            SignatureReport::SetUp();
    }
};

TEST_P(SignedDocument, UntouchedThenChangedPage)
{
    // Signing writes a new file, so the signed revision is its last one and covers it whole.
    ASSERT_EQ(json::parse(call(signRequest(in, out, "Иванов", false)))["error"], nullptr);
    json r = report(out);
    ASSERT_TRUE(r["data"].is_array()) << r.dump();
    ASSERT_EQ(r["data"].size(), 1u) << r.dump();
    json entry = r["data"][0];
    EXPECT_EQ(firstEntryKeys(reportText(out)),
        (std::vector<std::string>{
            "Field", "Signer", "Verifyed", "Revision", "Revisions", "WholeFile", "Level", "Certification", "Changes"}));
    EXPECT_EQ(cryptotest::unb64(entry["Field"]), "Sign_Иванов");
    EXPECT_NE(cryptotest::unb64(entry["Signer"]["Subject"]).find("Иванов"), std::string::npos) << entry.dump();
    EXPECT_EQ(entry["Verifyed"], true);
    // The signed revision equals the revision count while nothing follows it, which goes with
    // WholeFile true and empty Changes.
    EXPECT_EQ(entry["Revision"], entry["Revisions"]);
    EXPECT_EQ(entry["WholeFile"], true);
    EXPECT_EQ(entry["Level"], "none");
    EXPECT_EQ(entry["Certification"], nullptr);
    EXPECT_EQ(entry["Changes"], json::array());

    // After one incremental update the signature still verifies but no longer covers the whole
    // file. The change is reported as page_content of page 1 in the last revision, with no later
    // signature covering it.
    replacePageContent(out);
    r = report(out);
    entry = r["data"][0];
    EXPECT_EQ(entry["Verifyed"], true) << r.dump();
    EXPECT_EQ(entry["WholeFile"], false);
    EXPECT_EQ(entry["Revisions"], entry["Revision"].get<int>() + 1);
    EXPECT_EQ(entry["Level"], "other");
    EXPECT_EQ(entry["Changes"],
        json::parse(R"([{"Revision":)" + std::to_string(entry["Revisions"].get<int>()) +
            R"(,"Kind":"page_content","Pages":[1],"CoveredBy":null}])"));
}

TEST_P(SignedDocument, CopiedSignatureValueDoesNotVerify)
{
    ASSERT_EQ(json::parse(call(signRequest(in, out, "Иванов", false)))["error"], nullptr);
    addCopiedSignature(out);
    // The copy points at the genuine range and bytes yet does not verify. The genuine entry
    // reports a change of level signatures that no signature covers.
    const json r = report(out);
    ASSERT_EQ(r["data"].size(), 2u) << r.dump();
    EXPECT_EQ(r["data"][0]["Verifyed"], true);
    EXPECT_EQ(cryptotest::unb64(r["data"][1]["Field"]), "Copy");
    EXPECT_EQ(r["data"][1]["Verifyed"], false);
    EXPECT_EQ(r["data"][0]["Level"], "signatures") << r.dump();
    EXPECT_EQ(r["data"][0]["Changes"][0]["CoveredBy"], nullptr);
}

TEST_P(SignedDocument, CosignatureWithStampCoversWhatItAdded)
{
    ASSERT_EQ(json::parse(call(signRequest(in, out, "Иванов", false, stamp())))["error"], nullptr);
    // Co-signing writes over out itself. The second signature covers the whole file, and each
    // change after the first signature must name the second field in CoveredBy, both compared as
    // base64.
    ASSERT_EQ(json::parse(call(signRequest(out, out, "Петров", true, stamp())))["error"], nullptr);
    const json r = report(out);
    ASSERT_EQ(r["data"].size(), 2u) << r.dump();
    const json& first = r["data"][0];
    const json& second = r["data"][1];
    EXPECT_EQ(cryptotest::unb64(second["Field"]), "Sign_Петров");
    EXPECT_EQ(first["Verifyed"], true);
    EXPECT_EQ(second["Verifyed"], true);
    EXPECT_EQ(first["WholeFile"], false);
    EXPECT_EQ(second["WholeFile"], true);
    EXPECT_EQ(second["Level"], "none");
    EXPECT_FALSE(first["Changes"].empty()) << r.dump();
    for (const json& change : first["Changes"])
        EXPECT_EQ(change["CoveredBy"], second["Field"]) << r.dump();
}

TEST_F(SignatureReport, UnsignedAndUnreadableFilesAnswerAsVerification)
{
    // A valid PDF without a signature gets exactly this error; a text file gets one error of any
    // wording.
    EXPECT_EQ(report(in), json::parse(R"({"data":null,"error":["tr{This PDF file does not contain a signature.}"]})"));
    quortest::writeFile((dir.fsPath() / "text.pdf").string(), "not a PDF\n");
    const json r = report(dir.fsPath() / "text.pdf");
    EXPECT_EQ(r["data"], nullptr);
    EXPECT_EQ(r["error"].size(), 1u) << r.dump();
}

TEST_F(SignatureReport, ByteRangeOutsideTheFormIsNoSignature)
{
    // A signature dictionary that no signature field holds counts for nothing.
    reporttest::RevisionPdf pdf;
    pdf.update({{14, "<< /Type /Sig /ByteRange [0 10 20 10] /Contents <00> >>"}});
    const fs::path forged = dir.fsPath() / "forged.pdf";
    pdf.save(forged.string());
    const json r = report(forged);
    ASSERT_TRUE(r["data"].is_array()) << r.dump();
    ASSERT_EQ(r["data"].size(), 1u);
    EXPECT_EQ(r["data"][0]["Verifyed"], false);
}

TEST_F(SignatureReport, CertifiedWithoutChangesIsNotSigned)
{
    const fs::path certified = dir.fsPath() / "certified.pdf";
    reporttest::RevisionPdf(1).save(certified.string());
    const std::string before = quortest::readFile(certified);
    const std::string refusal =
        R"({"data":null,"error":["tr{Документ заверен подписью, запрещающей любые изменения: подписать его нельзя}"]})";
    // Both a fresh output and co-signing in place get the same refusal. No output appears, and the
    // certified file keeps every byte.
    EXPECT_EQ(call(signRequest(certified, out, "Иванов", false)), refusal);
    EXPECT_EQ(call(signRequest(certified, certified, "Иванов", true)), refusal);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(quortest::readFile(certified), before);

    // Form filling and signing allowed: not refused for its certification.
    const fs::path allowing = dir.fsPath() / "allowing.pdf";
    reporttest::RevisionPdf(2).save(allowing.string());
    // Only this refusal is ruled out; any other reply, success or error, passes.
    EXPECT_NE(call(signRequest(allowing, out, "Иванов", false)), refusal);
}

// The forgeries of the PDF reader's hostile table: the report lists the
// signatures that "verify" lists with the same verdicts, and no forged one
// verifies. Files the reader refuses get its error alone.
struct HostileReport {
    const char* kind;
    std::vector<bool> verified; // entries in order; empty: an error reply
};
void PrintTo(const HostileReport& h, std::ostream* os) { *os << h.kind; }

class HostileDocument : public ::testing::TestWithParam<HostileReport> { };

TEST_P(HostileDocument, NoForgedEntryVerifies)
{
    quortest::TempDir dir;
    const fs::path pdf = dir.fsPath() / "hostile.pdf";
    std::string out;
    // The hostile file is made by its kind, and a nonzero status shows the tool's output.
    ASSERT_EQ(cryptotest::makeHostilePdf(GetParam().kind, pdf, &out), 0) << out;
    const json r = report(pdf);
    const json verified = json::parse(
        call(R"({"method":"verify","args":{"file":")" + b64(pdf.string()) + R"(","provider":"CryptoPro"}})"));
    // An empty list means the reader refuses the file: one error and no data, and the verify reply
    // is not compared.
    if (GetParam().verified.empty()) {
        EXPECT_EQ(r["data"], nullptr) << r.dump();
        ASSERT_EQ(r["error"].size(), 1u) << r.dump();
        return;
    }
    ASSERT_TRUE(r["data"].is_array()) << r.dump();
    std::vector<bool> entries;
    for (const json& entry : r["data"])
        entries.push_back(entry["Verifyed"].get<bool>());
    EXPECT_EQ(entries, GetParam().verified) << r.dump();
    // Entry by entry the signer "verify" lists, with its verdict.
    ASSERT_TRUE(verified["data"].is_array()) << verified.dump();
    // Each report entry's Signer object must equal, as a whole, the entry that verify gives at the
    // same index.
    ASSERT_EQ(verified["data"].size(), r["data"].size()) << verified.dump();
    for (std::size_t i = 0; i < r["data"].size(); ++i)
        EXPECT_EQ(r["data"][i]["Signer"], verified["data"][i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileDocument,
    ::testing::Values(HostileReport{"wrapped", {false}}, HostileReport{"transplant", {false}},
        HostileReport{"page-range", {}}, HostileReport{"comment", {}}, HostileReport{"orphans", {true}},
        HostileReport{"reused-range", {true, false}}, HostileReport{"deep-nesting", {}},
        HostileReport{"nesting-150", {}}, HostileReport{"page-cycle", {}}, HostileReport{"prev-cycle", {}},
        HostileReport{"many-fields", {true}}, HostileReport{"stream-bomb", {}}),
    [](const auto& i) {
        std::string name = i.param.kind;
        // gtest test names allow only letters, digits and underscores, so the hyphens in the kinds
        // become underscores.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

INSTANTIATE_TEST_SUITE_P(Pdf, SignedDocument, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ObjectStreams" : "Table"; });

} // namespace
