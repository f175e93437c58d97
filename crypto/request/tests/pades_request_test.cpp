// Signing PDF documents through the JSON entry with the real provider:
// signatures inside the document (with the visible stamp), co-signing them,
// and CAdES signatures of a stamped PDF. Outputs are checked with qpdf,
// poppler and openssl.

#include "module_call.h"
#include "pdf_fixtures.h"
#include "private_mount.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <regex>
#include <sys/stat.h>

namespace fs = boost::filesystem;
using cryptotest::b64;
using cryptotest::call;
using nlohmann::json;
using padestest::quote;

using quortest::namesIn;

namespace {

const std::string kStampTitle = "Подписано <sign_date:%d.%m.%Y>";
const std::string kStampName = "Иванов Иван Иванович";

// A stamp of two Cyrillic lines near the bottom of the last page.
std::string stamp()
{
    return R"(,"watermark":{"strings":[{"text":")" + b64(kStampTitle) + R"(","font_size":11,"bold":true},{"text":")" +
        b64(kStampName) + R"("}],"x":10,"y":80,"x2":60,"y2":95,"clickable":true})";
}

std::string signRequest(const fs::path& file, const std::string& attach, const std::string& signer,
    const std::string& info = "", const fs::path& output = {})
{
    const std::string out = output.empty() ? "" : R"(,"output_file":")" + b64(output.string()) + "\"";
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) + "\"" + out + R"(,"reason":")" +
        b64("Согласовано") + R"(","sign_info":{"provider":"CryptoPro","search_string":")" + b64(signer) +
        R"(","attach_type":")" + attach + "\"" + info + "}}}";
}

std::string cosignRequest(const fs::path& file, const std::string& signer)
{
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) +
        R"(","sign_info":{"provider":"CryptoPro","cosign":true,"attach_type":"Attached","search_string":")" +
        b64(signer) + R"("}}})";
}

std::string pathReply(const fs::path& p) { return R"({"data":")" + b64(p.string()) + R"(","error":null})"; }

json verifyFile(const fs::path& file)
{
    return json::parse(
        call(R"({"method":"verify","args":{"file":")" + b64(file.string()) + R"(","provider":"CryptoPro"}})"));
}

// The subjects of the verified signers, in order; an unverified signer
// shows as "unverified".
std::vector<std::string> verifiedSigners(const fs::path& file)
{
    const json verdict = verifyFile(file);
    std::vector<std::string> subjects;
    if (!verdict["data"].is_array())
        return {"no signers: " + verdict.dump()};
    for (const json& signer : verdict["data"]) {
        const bool ok = signer["Verifyed"] == true && signer["Subject"].is_string();
        subjects.push_back(ok ? cryptotest::unb64(signer["Subject"]) : "unverified");
    }
    return subjects;
}

bool names(const std::string& subject, const std::string& person) { return subject.find(person) != std::string::npos; }

// The stamp's lines as pdftotext reads them: the date filled in.
void expectStampText(const fs::path& pdf)
{
    const auto text = padestest::run("pdftotext -enc UTF-8 " + quote(pdf.string()) + " -");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_TRUE(std::regex_search(text.output, std::regex("Подписано \\d\\d\\.\\d\\d\\.\\d{4}"))) << text.output;
    EXPECT_NE(text.output.find(kStampName), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("sign_date"), std::string::npos) << text.output;
}

// qpdf finds nothing wrong and pdfsig lists each signature field.
void expectAcceptedByPeers(const fs::path& pdf, const std::vector<std::string>& fields)
{
    const auto check = padestest::run("qpdf --check " + quote(pdf.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    const auto sig = padestest::run("pdfsig " + quote(pdf.string()));
    std::size_t at = 0;
    for (const auto& field : fields) {
        at = sig.output.find("Field Name: " + field + "\n", at);
        EXPECT_NE(at, std::string::npos) << field << " in\n" << sig.output;
    }
    EXPECT_EQ(sig.output.find("Signature #" + std::to_string(fields.size() + 1)), std::string::npos) << sig.output;
    EXPECT_NE(sig.output.find("Total document signed"), std::string::npos) << sig.output;
}

// pdfsig lists the first signature as covering its own revision (the first
// `revisionLength` bytes), and the signature it dumps verifies with openssl
// over the ranges it reports.
void expectSignedRevision(const fs::path& pdf, std::size_t revisionLength)
{
    const auto sig = padestest::run("pdfsig " + quote(pdf.string()));
    EXPECT_NE(sig.output.find("Field Name: Sign_Иванов\n"), std::string::npos) << sig.output;
    EXPECT_NE(sig.output.find("Not total document signed"), std::string::npos) << sig.output;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(sig.output, m, std::regex("Signed Ranges: \\[(\\d+) - (\\d+)\\], \\[(\\d+) - (\\d+)\\]")))
        << sig.output;
    const std::size_t a = std::stoul(m[1]), b = std::stoul(m[2]), c = std::stoul(m[3]), d = std::stoul(m[4]);
    EXPECT_EQ(d, revisionLength);
    quortest::TempDir dumps;
    const auto dump = padestest::run("cd " + quote(dumps.path()) + " && pdfsig -dump " + quote(pdf.string()));
    EXPECT_EQ(dump.status, 0) << dump.output;
    const std::string bytes = quortest::readFile(pdf);
    const fs::path content = dumps.fsPath() / "content";
    quortest::writeFile(content.string(), bytes.substr(a, b - a) + bytes.substr(c, d - c));
    std::string output;
    EXPECT_EQ(cryptotest::opensslVerify(
                  dumps.fsPath() / (pdf.filename().string() + ".sig0"), content, dumps.fsPath() / "extracted", &output),
        0)
        << output;
}

struct PdfKind {
    const char* name;
    bool objectStreams;
};
void PrintTo(const PdfKind& k, std::ostream* os) { *os << k.name; }

class PadesRequest : public ::testing::TestWithParam<PdfKind> {
protected:
    void SetUp() override
    {
        in = dir.fsPath() / "contract.pdf";
        if (GetParam().objectStreams)
            padestest::makeObjectStreamPdf(in.string(), 2);
        else
            padestest::makePdf(in.string(), 2);
        original = quortest::readFile(in);
    }
    quortest::TempDir dir;
    fs::path in;
    std::string original;
};

TEST_P(PadesRequest, SignatureWithStampThenCosignature)
{
    const fs::path out = dir.fsPath() / "signed.pdf";
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", stamp(), out)), pathReply(out));
    EXPECT_EQ(quortest::readFile(in), original);
    const std::string once = quortest::readFile(out);
    EXPECT_EQ(once.compare(0, original.size(), original), 0) << "the document's bytes come first";
    expectAcceptedByPeers(out, {"Sign_Иванов"});
    expectStampText(out);
    auto signers = verifiedSigners(out);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_TRUE(names(signers[0], "Иванов")) << signers[0];

    // The request's attach type gives way to the signature the file holds.
    EXPECT_EQ(call(cosignRequest(out, "Петров")), R"({"data":null,"error":null})");
    const std::string twice = quortest::readFile(out);
    EXPECT_EQ(twice.compare(0, once.size(), once), 0) << "the first revision is kept";
    expectAcceptedByPeers(out, {"Sign_Иванов", "Sign_Петров"});
    signers = verifiedSigners(out);
    ASSERT_EQ(signers.size(), 2u);
    EXPECT_TRUE(names(signers[0], "Иванов")) << signers[0];
    EXPECT_TRUE(names(signers[1], "Петров")) << signers[1];
}

TEST_P(PadesRequest, CosigningAChangedDocumentIsRefused)
{
    const fs::path out = dir.fsPath() / "signed.pdf";
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", "", out)), pathReply(out));
    // A byte of the binary comment after the header: the document still
    // loads, the first signature no longer verifies.
    std::string bytes = quortest::readFile(out);
    ASSERT_EQ(bytes.compare(9, 1, "%"), 0);
    bytes[10] ^= 0x01;
    quortest::writeFile(out, bytes);

    const json reply = json::parse(call(cosignRequest(out, "Петров")));
    EXPECT_EQ(reply["data"], nullptr);
    ASSERT_TRUE(reply["error"].is_array()) << reply;
    // The text the verification closed with, then the refusal: an
    // unverified signer adds no text of its own.
    ASSERT_EQ(reply["error"].size(), 2u) << reply;
    EXPECT_EQ(reply["error"].back(), "tr{PAdESTypeSigner::sign CpSigner::addCoSign Signature is not valid}");
    EXPECT_EQ(quortest::readFile(out), bytes);
}

// A byte changed inside a signed range makes every signer whose range
// covers it unverified, and only those: the second signature covers the
// first revision as well, the first does not cover the second. A change
// that breaks the document's structure makes it unreadable (no signers).
struct Tamper {
    const char* name;
    std::function<std::size_t(const std::string& once, const std::string& twice)> offset;
    std::vector<std::string> signers;
};
void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

class ChangedByte : public ::testing::TestWithParam<Tamper> { };

TEST_P(ChangedByte, MakesTheSignersCoveringItUnverified)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "contract.pdf";
    padestest::makePdf(in.string(), 1);
    const fs::path out = dir.fsPath() / "signed.pdf";
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", "", out)), pathReply(out));
    const std::string once = quortest::readFile(out);
    ASSERT_EQ(call(cosignRequest(out, "Петров")), R"({"data":null,"error":null})");
    std::string bytes = quortest::readFile(out);

    const std::size_t at = GetParam().offset(once, bytes);
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x01;
    quortest::writeFile(out, bytes);
    if (GetParam().signers.empty()) {
        // The document no longer reads as written: the reader's error, no
        // signer taken from its text.
        const json verdict = verifyFile(out);
        EXPECT_EQ(verdict["data"], nullptr) << verdict;
        ASSERT_TRUE(verdict["error"].is_array()) << verdict;
        EXPECT_EQ(verdict["error"].size(), 1u) << verdict;
        return;
    }
    const auto signers = verifiedSigners(out);
    ASSERT_EQ(signers.size(), GetParam().signers.size()) << verifyFile(out).dump();
    for (std::size_t i = 0; i < signers.size(); ++i)
        EXPECT_TRUE(names(signers[i], GetParam().signers[i])) << i << ": " << signers[i];
}

INSTANTIATE_TEST_SUITE_P(Places, ChangedByte,
    ::testing::Values(
        // The binary comment after the header.
        Tamper{"FirstRevisionComment", [](const std::string&, const std::string&) { return std::size_t(10); },
            {"unverified", "unverified"}},
        // A byte of the page's compressed content.
        Tamper{"FirstRevisionPageContent",
            [](const std::string& once, const std::string&) { return once.find("stream\n") + 7 + 3; },
            {"unverified", "unverified"}},
        // The keyword of the first revision's cross-reference table: the
        // document no longer loads.
        Tamper{"FirstRevisionXRefKeyword",
            [](const std::string& once, const std::string&) { return once.rfind("\nxref") + 1; }, {}},
        // The offset of the last cross-reference section.
        Tamper{"SecondRevisionStartXRef",
            [](const std::string&, const std::string& twice) { return twice.rfind("startxref") + 10; }, {}},
        // A digit of the second signature's signing date.
        Tamper{"SecondSignatureDate",
            [](const std::string&, const std::string& twice) { return twice.rfind("(D:") + 4; },
            {"Иванов", "unverified"}}),
    [](const auto& i) { return std::string(i.param.name); });

// An attached CAdES signature of the stamped copy: the copy is what the
// signature holds, the document stays as it was.
TEST_P(PadesRequest, AttachedSignatureOfAStampedCopy)
{
    const fs::path out = dir.fsPath() / "stamped.pdf";
    const fs::path sig = out.string() + ".sig";
    ASSERT_EQ(call(signRequest(in, "Attached", "Иванов", stamp(), out)), pathReply(sig));
    EXPECT_EQ(quortest::readFile(in), original);
    EXPECT_FALSE(fs::exists(out)) << "the attached signature holds the stamped copy";

    const fs::path content = dir.fsPath() / "content.pdf";
    std::string output;
    ASSERT_EQ(cryptotest::opensslVerify(sig, "", content, &output), 0) << output;
    expectStampText(content);
    const auto signers = verifiedSigners(sig);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_TRUE(names(signers[0], "Иванов")) << signers[0];
}

// A detached CAdES signature of the document stamped in place.
TEST_P(PadesRequest, DetachedSignatureOfTheDocumentStampedInPlace)
{
    const fs::path sig = in.string() + ".sgn";
    ASSERT_EQ(call(signRequest(in, "Detached", "Иванов", stamp())), pathReply(sig));
    expectStampText(in);
    const auto check = padestest::run("qpdf --check " + quote(in.string()));
    EXPECT_EQ(check.status, 0) << check.output;

    std::string output;
    EXPECT_EQ(cryptotest::opensslVerify(sig, in, dir.fsPath() / "content", &output), 0) << output;
    const auto signers = verifiedSigners(in);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_TRUE(names(signers[0], "Иванов")) << signers[0];
}

// Without a stamp the document is not rewritten: a PDF that already holds a
// signature keeps it when it gets a detached signature as well.
TEST_P(PadesRequest, DetachedSignatureWithoutStampKeepsTheDocument)
{
    const fs::path signedPdf = dir.fsPath() / "signed.pdf";
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", "", signedPdf)), pathReply(signedPdf));
    const std::string bytes = quortest::readFile(signedPdf);
    const fs::path sig = dir.fsPath() / "signed.p7s";
    ASSERT_EQ(call(signRequest(signedPdf, "Detached", "Петров", "", sig)), pathReply(sig));
    EXPECT_EQ(quortest::readFile(signedPdf), bytes);
    std::string output;
    EXPECT_EQ(cryptotest::opensslVerify(sig, signedPdf, dir.fsPath() / "content", &output), 0) << output;
}

// A document that already holds a PAdES signature, stamped and signed with
// a CAdES signature of the whole file: the stamp is appended after the
// signed revision, so the signature inside still verifies.
struct StampRow {
    const char* attach;
    bool objectStreams;
};
void PrintTo(const StampRow& r, std::ostream* os)
{
    *os << r.attach << (r.objectStreams ? "/ObjectStreams" : "/ClassicTable");
}

class StampSignedPdf : public ::testing::TestWithParam<StampRow> { };

TEST_P(StampSignedPdf, KeepsTheSignatureInsideTheDocument)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "contract.pdf";
    if (GetParam().objectStreams)
        padestest::makeObjectStreamPdf(in.string(), 2);
    else
        padestest::makePdf(in.string(), 2);
    const fs::path signedPdf = dir.fsPath() / "signed.pdf";
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", "", signedPdf)), pathReply(signedPdf));
    const std::string signedBytes = quortest::readFile(signedPdf);

    // The stamped document: the content of the attached signature, or the
    // document itself, stamped in place beside its detached signature.
    fs::path stamped = signedPdf;
    std::string output;
    if (std::string(GetParam().attach) == "Attached") {
        const fs::path copy = dir.fsPath() / "stamped.pdf";
        ASSERT_EQ(call(signRequest(signedPdf, "Attached", "Петров", stamp(), copy)), pathReply(copy.string() + ".sig"));
        EXPECT_EQ(quortest::readFile(signedPdf), signedBytes);
        stamped = dir.fsPath() / "content.pdf";
        ASSERT_EQ(cryptotest::opensslVerify(copy.string() + ".sig", "", stamped, &output), 0) << output;
    } else {
        const fs::path sig = signedPdf.string() + ".sgn";
        ASSERT_EQ(call(signRequest(signedPdf, "Detached", "Петров", stamp())), pathReply(sig));
        EXPECT_EQ(cryptotest::opensslVerify(sig, signedPdf, dir.fsPath() / "content", &output), 0) << output;
        // Checked apart from its detached signature, which "verify" would
        // take instead of the one inside.
        stamped = dir.fsPath() / "alone.pdf";
        fs::copy_file(signedPdf, stamped);
    }

    const std::string bytes = quortest::readFile(stamped);
    ASSERT_GT(bytes.size(), signedBytes.size());
    EXPECT_EQ(bytes.compare(0, signedBytes.size(), signedBytes), 0) << "the signed revision comes first";
    EXPECT_NE(bytes.find("/Prev " + std::to_string(padestest::lastStartXRef(signedBytes)), signedBytes.size()),
        std::string::npos);
    const auto check = padestest::run("qpdf --check " + quote(stamped.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
    expectStampText(stamped);
    expectSignedRevision(stamped, signedBytes.size());

    const auto signers = verifiedSigners(stamped);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_TRUE(names(signers[0], "Иванов")) << signers[0];
}

INSTANTIATE_TEST_SUITE_P(Rows, StampSignedPdf,
    ::testing::Values(StampRow{"Attached", false}, StampRow{"Attached", true}, StampRow{"Detached", false},
        StampRow{"Detached", true}),
    [](const auto& i) {
        return std::string(i.param.attach) + (i.param.objectStreams ? "ObjectStreams" : "ClassicTable");
    });

INSTANTIATE_TEST_SUITE_P(Kinds, PadesRequest,
    ::testing::Values(PdfKind{"ClassicTable", false}, PdfKind{"ObjectStreams", true}),
    [](const auto& i) { return std::string(i.param.name); });

// A stamp that cannot be drawn (a page the document does not have) signs
// nothing, whatever the attach type, and leaves the document as it was.
class StampFailure : public ::testing::TestWithParam<const char*> { };

TEST_P(StampFailure, AnswersTheDrawingErrorAndSignsNothing)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "one.pdf";
    padestest::makePdf(in.string(), 1);
    const std::string original = quortest::readFile(in);
    const fs::path out = dir.fsPath() / "out.pdf";
    std::string onPage3 = stamp();
    onPage3.insert(onPage3.size() - 1, R"(,"page":3)");

    EXPECT_EQ(call(signRequest(in, GetParam(), "Иванов", onPage3, out)),
        R"j({"data":null,"error":["tr{Error on create watermark:} page 3 is not in the document (1 pages)"]})j");
    EXPECT_EQ(quortest::readFile(in), original);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.fsPath()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"one.pdf"});
}

INSTANTIATE_TEST_SUITE_P(AttachTypes, StampFailure, ::testing::Values("PAdES", "Attached", "Detached"));

// A signing that makes no signature (no certificate for the signer) writes
// nothing, whatever the attach type and although "save_with_errors" is on:
// the document keeps every byte, a file already at the output stays whole
// and no stamped copy or other new file is left.
class SigningFailure : public ::testing::TestWithParam<const char*> { };

TEST_P(SigningFailure, WritesNothing)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "one.pdf";
    padestest::makePdf(in.string(), 1);
    const std::string original = quortest::readFile(in);
    const fs::path out = dir.fsPath() / "out.pdf";
    quortest::writeFile(out, "an older file");
    const auto before = namesIn(dir.fsPath());

    const json reply =
        json::parse(call(signRequest(in, GetParam(), "Никто Никтович", stamp() + R"(,"save_with_errors":true)", out)));
    EXPECT_EQ(reply["data"], nullptr) << reply;
    EXPECT_TRUE(reply["error"].is_array()) << reply;
    EXPECT_EQ(quortest::readFile(in), original);
    EXPECT_EQ(quortest::readFile(out), "an older file");
    EXPECT_EQ(namesIn(dir.fsPath()), before);
}

INSTANTIATE_TEST_SUITE_P(AttachTypes, SigningFailure, ::testing::Values("PAdES", "Attached", "Detached"));

// Folders on the way to the output are made, for the signed document and
// for the stamped copy an attached signature is made of.
class MissingFolders : public ::testing::TestWithParam<const char*> { };

TEST_P(MissingFolders, AreMade)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "one.pdf";
    padestest::makePdf(in.string(), 1);
    const fs::path out = dir.fsPath() / "new" / "folders" / "out.pdf";
    const bool attached = std::string(GetParam()) == "Attached";
    const fs::path answer = attached ? fs::path(out.string() + ".sig") : out;
    EXPECT_EQ(call(signRequest(in, GetParam(), "Иванов", stamp(), out)), pathReply(answer));
    EXPECT_EQ(namesIn(out.parent_path()), std::vector<std::string>{answer.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(AttachTypes, MissingFolders, ::testing::Values("PAdES", "Attached"));

// A full disk while the signed document is written: the save error, the
// old output whole and nothing left on the full disk.
TEST(PadesFullDisk, AnswersTheSaveError)
{
    quortest::TempDir dir;
    quortest::TempDir small;
    const fs::path in = dir.fsPath() / "one.pdf";
    padestest::makePdf(in.string(), 1);
    const auto r = quortest::runInChild([&]() -> std::string {
        quortest::mountPrivateTmpfs(small.path(), "size=16k");
        const fs::path out = small.fsPath() / "out.pdf";
        quortest::writeFile(out, "old");
        const std::string reply = call(signRequest(in, "PAdES", "Иванов", "", out));
        if (reply != R"({"data":null,"error":["tr{Не удалось сохранить файл}"]})")
            return "reply " + reply;
        if (quortest::readFile(out) != "old")
            return "old output damaged";
        return namesIn(small.fsPath()) == std::vector<std::string>{"out.pdf"} ? "kept" : "left files behind";
    });
    EXPECT_EQ(r.value, "kept") << r.err;
}

// The signed document takes the umask like any new file, and a link named
// as the output is written through.
TEST(PadesOutput, TakesTheUmaskAndWritesThroughANamedLink)
{
    quortest::TempDir dir;
    const fs::path in = dir.fsPath() / "one.pdf";
    padestest::makePdf(in.string(), 1);
    const fs::path out = dir.fsPath() / "out.pdf";
    const mode_t saved = ::umask(077);
    const std::string reply = call(signRequest(in, "PAdES", "Иванов", "", out));
    ::umask(saved);
    ASSERT_EQ(reply, pathReply(out));
    struct stat st { };
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    fs::create_directory(dir.fsPath() / "real");
    const fs::path real = dir.fsPath() / "real" / "signed.pdf";
    quortest::writeFile(real, "old");
    const fs::path link = dir.fsPath() / "signed.pdf";
    fs::create_symlink(real, link);
    ASSERT_EQ(call(signRequest(in, "PAdES", "Иванов", "", link)), pathReply(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(padestest::run("qpdf --check " + quote(real.string())).status, 0);
    EXPECT_EQ(namesIn(dir.fsPath() / "real"), std::vector<std::string>{"signed.pdf"});
}

} // namespace
