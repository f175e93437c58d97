// Signing, co-signing, verifying and extracting through the JSON entry with
// the real provider, checked against openssl cms.

#include "module_call.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using cryptotest::b64;
using cryptotest::call;
using nlohmann::json;

namespace {

const std::string kSigner = b64("Иванов");

// args is spliced in after the file value and extra after attach_type, so each must be empty or
// begin with a comma.
std::string signRequest(
    const fs::path& file, const std::string& attach, const std::string& extra = "", const std::string& args = "")
{
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) + "\"" + args +
        R"(,"sign_info":{"provider":"CryptoPro","search_string":")" + kSigner + R"(","attach_type":")" + attach + "\"" +
        extra + "}}}";
}

std::string pathReply(const fs::path& p) { return R"({"data":")" + b64(p.string()) + R"(","error":null})"; }

json verifyFile(const fs::path& file, const std::string& provider = "")
{
    const std::string p = provider.empty() ? "" : R"(,"provider":")" + provider + "\"";
    return json::parse(call(R"({"method":"verify","args":{"file":")" + b64(file.string()) + "\"" + p + "}}"));
}

class SignVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc = dir.fsPath() / "a.txt";
        quortest::writeFile(doc, content);
    }
    quortest::TempDir dir;
    fs::path doc;
    // A Cyrillic first line followed by 5000 more bytes. Each test signs this file or compares
    // what comes back against it.
    const std::string content = "Договор поставки №1\n" + std::string(5000, 'x');
};

TEST_F(SignVerify, DetachedSignatureVerifiesWithOpenssl)
{
    // A detached signature is written beside the document, with .sgn appended to the document's
    // full name.
    EXPECT_EQ(call(signRequest(doc, "Detached")), pathReply(doc.string() + ".sgn"));
    std::string out;
    // openssl checks the .sgn as a detached CMS over the document, which must stay unchanged.
    EXPECT_EQ(cryptotest::opensslVerify(doc.string() + ".sgn", doc, dir.fsPath() / "out", &out), 0) << out;
    EXPECT_EQ(quortest::readFile(doc), content);

    const json verdict = verifyFile(doc);
    ASSERT_TRUE(verdict["data"].is_array()) << verdict;
    ASSERT_EQ(verdict["data"].size(), 1u);
    EXPECT_EQ(verdict["data"][0]["Verifyed"], true);
    EXPECT_EQ(cryptotest::unb64(verdict["data"][0]["Subject"]).find("Иванов") != std::string::npos, true);
    EXPECT_EQ(verdict["error"], nullptr);
}

TEST_F(SignVerify, AttachedSignatureHoldsTheDocumentAndCosigningAddsASigner)
{
    const fs::path sig = doc.string() + ".sig";
    EXPECT_EQ(call(signRequest(doc, "Attached", "", R"(,"output_file":")" + b64(sig.string()) + "\"")), pathReply(sig));
    EXPECT_FALSE(fs::exists(doc)) << "the attached signature replaces the document";
    std::string out;
    // With no content file, the check relies on the content inside the signature, which is written
    // to out and must equal the original.
    EXPECT_EQ(cryptotest::opensslVerify(sig, "", dir.fsPath() / "out", &out), 0) << out;
    EXPECT_EQ(quortest::readFile(dir.fsPath() / "out"), content);

    // Co-signing names the existing signature file and another signer, with no output_file. The
    // reply carries neither data nor error.
    const std::string cosign = R"({"method":"sign","args":{"file":")" + b64(sig.string()) +
        R"(","sign_info":{"provider":"CryptoPro","cosign":true,"search_string":")" + b64("Петров") + R"("}}})";
    EXPECT_EQ(call(cosign), R"({"data":null,"error":null})");
    EXPECT_EQ(cryptotest::opensslVerify(sig, "", dir.fsPath() / "out2", &out), 0) << out;
    // Counts the digestAlgorithm lines at exactly this indentation in openssl's printout of the
    // CMS. The test expects two of them once the co-signer is added.
    EXPECT_EQ(cryptotest::run("openssl cms -cmsout -print -inform DER -in '" + sig.string() +
                      "' | grep -c '^        digestAlgorithm:'",
                  &out),
        0);
    EXPECT_EQ(out, "2\n");
    const json verdict = verifyFile(sig, "CryptoPro");
    // Both signers are listed, and both must check.
    ASSERT_EQ(verdict["data"].size(), 2u) << verdict;
    EXPECT_EQ(verdict["data"][0]["Verifyed"], true);
    EXPECT_EQ(verdict["data"][1]["Verifyed"], true);
}

TEST_F(SignVerify, DataSignedInTheRequestComesBackAsBase64)
{
    // Content sent as document, instead of as a file path, comes back as the base64 of an attached
    // signature rather than as a path.
    const std::string reply = call(R"({"method":"sign","args":{"document":")" + b64(content) +
        R"(","sign_info":{"provider":"CryptoPro","attach_type":"Attached","search_string":")" + kSigner + R"("}}})");
    const json j = json::parse(reply);
    ASSERT_TRUE(j["data"].is_string()) << reply;
    quortest::writeFile(dir.fsPath() / "msg", cryptotest::unb64(j["data"]));
    std::string out;
    EXPECT_EQ(cryptotest::opensslVerify(dir.fsPath() / "msg", "", dir.fsPath() / "out", &out), 0) << out;
    EXPECT_EQ(quortest::readFile(dir.fsPath() / "out"), content);
}

TEST_F(SignVerify, PadesForAnotherFileNeverOverwritesTheDocument)
{
    // PAdES asked for a text file yields a detached .sgn, as the openssl check below confirms, and
    // the text file keeps its bytes.
    EXPECT_EQ(call(signRequest(doc, "PAdES")), pathReply(doc.string() + ".sgn"));
    EXPECT_EQ(quortest::readFile(doc), content);
    std::string out;
    EXPECT_EQ(cryptotest::opensslVerify(doc.string() + ".sgn", doc, dir.fsPath() / "out", &out), 0) << out;
}

struct RefusalCase {
    const char* name;
    const char* file;
    const char* attach;
    const char* reply;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SignRefusals : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(SignRefusals, AnswerTheirOwnMessage)
{
    quortest::TempDir dir;
    const fs::path file = dir.fsPath() / GetParam().file;
    // Only a header and an end marker with no startxref: the PDF loader fails on it, as the
    // expected replies show.
    quortest::writeFile(file, "%PDF-1.4\n%%EOF\n");
    EXPECT_EQ(call(signRequest(file, GetParam().attach)), GetParam().reply);
}

// c.PDF shows that an upper-case extension still takes the Attached request through the PDF
// loader.
INSTANTIATE_TEST_SUITE_P(Pdf, SignRefusals,
    ::testing::Values(RefusalCase{"NoAttachType", "c.pdf", "none",
                          R"({"data":null,"error":["tr{Формат для создания подписи не определен!}"]})"},
        RefusalCase{
            "Pades", "c.pdf", "PAdES", R"({"data":null,"error":["tr{Error on load file:} can't find startxref"]})"},
        RefusalCase{"Attached", "c.PDF", "Attached",
            R"({"data":null,"error":["tr{Error on load file:} can't find startxref"]})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SignVerify, SigningAFileWithADetachedSignatureIsRefused)
{
    // A .p7s beside the document, even one holding a single byte, makes signing refuse.
    quortest::writeFile(doc.string() + ".p7s", "x");
    EXPECT_EQ(call(signRequest(doc, "Attached")),
        R"({"data":null,"error":["tr{У файла существует открепленная подпись!}"]})");
}

// The parameters say whether openssl makes an attached signature and whether it makes a CAdES one
// rather than plain PKCS#7, as the case names read.
class OpensslMade : public SignVerify, public ::testing::WithParamInterface<std::tuple<bool, bool>> { };

TEST_P(OpensslMade, SignaturesVerify)
{
    const auto [attached, cades] = GetParam();
    const fs::path sig = doc.string() + ".sig";
    ASSERT_EQ(cryptotest::opensslSign(doc, sig, attached, "user256", cades), 0);
    // Removing the document makes verification rely on the content carried inside the attached
    // signature.
    if (attached)
        fs::remove(doc);
    const json verdict = verifyFile(sig);
    ASSERT_TRUE(verdict["data"].is_array()) << verdict;
    ASSERT_EQ(verdict["data"].size(), 1u) << verdict;
    EXPECT_EQ(verdict["data"][0]["Verifyed"], true) << verdict;

    // A changed byte of the document: the signer is reported, unverified.
    if (!attached) {
        quortest::writeFile(doc, content + "!");
        const json bad = verifyFile(sig);
        // An error reply, an empty list or an unverified first signer all count as rejection; only
        // a verified first signer fails the test.
        const bool verified = bad["data"].is_array() && !bad["data"].empty() && bad["data"][0]["Verifyed"] == true;
        EXPECT_FALSE(verified) << bad;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OpensslMade, ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& i) {
        return std::string(std::get<0>(i.param) ? "Attached" : "Detached") + (std::get<1>(i.param) ? "Cades" : "Pkcs7");
    });

TEST_F(SignVerify, MessageVerificationListsTheCarriedCertificates)
{
    const fs::path sig = dir.fsPath() / "d.sig";
    ASSERT_EQ(cryptotest::opensslSign(doc, sig, false), 0);
    // Document and signature both travel in the request, and besides the signers the reply lists a
    // chain array.
    const json j = json::parse(call(R"({"method":"verify","args":{"document":")" + b64(content) + R"(","signature":")" +
        b64(quortest::readFile(sig)) + R"("}})"));
    ASSERT_EQ(j["data"].size(), 1u) << j;
    EXPECT_EQ(j["data"][0]["Verifyed"], true);
    ASSERT_TRUE(j["chain"].is_array()) << j;
    EXPECT_FALSE(j["chain"].empty());
    EXPECT_EQ(j["error"], nullptr);

    // Base64 that is no CMS gets an error, null data and no chain key at all.
    const json junk = json::parse(call(R"({"method":"verify","args":{"document":"YWJj","signature":"YWJj"}})"));
    EXPECT_EQ(junk["data"], nullptr);
    EXPECT_TRUE(junk["error"].is_array());
    EXPECT_FALSE(junk.contains("chain"));
}

class Extraction : public SignVerify {
protected:
    void SetUp() override
    {
        // After the base SetUp, TMPDIR is pointed at a private folder, replacing any value already
        // set; TearDown clears it again.
        SignVerify::SetUp();
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        // Extraction drops the .sig suffix to name its file, so this signature yields contract.txt
        // in the temporary folder.
        sig = dir.fsPath() / "contract.txt.sig";
        ASSERT_EQ(cryptotest::opensslSign(doc, sig, true), 0);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }
    std::string extract() { return call(R"({"method":"extract","args":{"file":")" + b64(sig.string()) + R"("}})"); }

    quortest::TempDir temp;
    fs::path sig;
};

TEST_F(Extraction, ContentGoesToTheTemporaryFolder)
{
    const fs::path out = temp.fsPath() / "contract.txt";
    // A umask of 022 would leave new files readable by others, yet the file must still end up
    // 0600, so its mode cannot come from the umask. The old umask is restored right after the
    // call.
    const mode_t saved = ::umask(022);
    EXPECT_EQ(extract(), pathReply(out));
    ::umask(saved);
    EXPECT_EQ(quortest::readFile(out), content);
    // Others can list the temporary folder: the content is the owner's alone.
    struct stat st { };
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Extraction, LinkPlantedAtTheTargetIsReplacedNotFollowed)
{
    const fs::path victim = dir.fsPath() / "victim";
    quortest::writeFile(victim, "keep me");
    // The symlink at the target points at a file outside the temporary folder. After extraction
    // that file keeps its text and the target is no longer a link.
    fs::create_symlink(victim, temp.fsPath() / "contract.txt");
    EXPECT_EQ(extract(), pathReply(temp.fsPath() / "contract.txt"));
    EXPECT_EQ(quortest::readFile(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(temp.fsPath() / "contract.txt"));
}

TEST_F(Extraction, FileOfAnotherUserAtTheTargetIsRefused)
{
    const fs::path planted = temp.fsPath() / "contract.txt";
    quortest::writeFile(planted, "someone else's");
    // Giving the file to another user needs privilege, so the test stops here when run without it.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(extract(), R"({"data":null,"error":["tr{Ошибка сохранения файла!}"]})");
    EXPECT_EQ(quortest::readFile(planted), "someone else's");
}

} // namespace
