// How the module treats the files a request names: the mode of what it
// writes, links, two names of one file, text that is not Base64, and inputs
// that are no regular files (a named pipe must never hang a request).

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

using quortest::namesIn;

namespace {

const std::string kSigner = b64("Иванов");

std::string signRequest(const fs::path& file, const std::string& attach, const fs::path& output = {})
{
    const std::string out = output.empty() ? "" : R"(,"output_file":")" + b64(output.string()) + "\"";
    return R"({"method":"sign","args":{"file":")" + b64(file.string()) + "\"" + out +
        R"(,"sign_info":{"provider":"CryptoPro","search_string":")" + kSigner + R"(","attach_type":")" + attach +
        R"("}}})";
}

std::string saveRequest(const fs::path& file, const std::string& base64)
{
    return R"({"method":"save_file","args":{"file":")" + b64(file.string()) + R"(","data":")" + base64 + R"("}})";
}

std::string pathReply(const fs::path& p) { return R"({"data":")" + b64(p.string()) + R"(","error":null})"; }

unsigned modeOf(const fs::path& p)
{
    struct stat st { };
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Runs with the given umask, restoring the test's own afterwards.
class Umask {
public:
    explicit Umask(::mode_t mask)
        : saved_(::umask(mask))
    {
    }
    ~Umask() { ::umask(saved_); }

private:
    ::mode_t saved_;
};

const std::string kContent = "Договор поставки №1\n" + std::string(3000, 'x');

// A new signature or saved file gets 0666 under the umask, so a document
// kept private stays private in its signature; a replaced file keeps its
// own mode.
struct ModeCase {
    const char* name;
    ::mode_t umask;
    int existingMode; // of the output before the request, -1: none
    unsigned expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WrittenMode : public ::testing::TestWithParam<ModeCase> { };

TEST_P(WrittenMode, SignatureAndSavedFile)
{
    const ModeCase& c = GetParam();
    quortest::TempDir dir;
    const fs::path doc = dir.fsPath() / "a.txt";
    quortest::writeFile(doc, kContent);
    const fs::path sig = doc.string() + ".sgn";
    const fs::path saved = dir.fsPath() / "saved.bin";
    for (const fs::path& p : {sig, saved}) {
        if (c.existingMode >= 0) {
            quortest::writeFile(p, "old");
            ::chmod(p.c_str(), static_cast<mode_t>(c.existingMode));
        }
    }
    {
        Umask mask(c.umask);
        EXPECT_EQ(call(signRequest(doc, "Detached")), pathReply(sig));
        EXPECT_EQ(call(saveRequest(saved, b64(kContent))), R"({"data":true,"error":null})");
    }
    EXPECT_EQ(modeOf(sig), c.expected);
    EXPECT_EQ(modeOf(saved), c.expected);
    EXPECT_EQ(quortest::readFile(saved), kContent);
}

INSTANTIATE_TEST_SUITE_P(Umasks, WrittenMode,
    ::testing::Values(ModeCase{"New077", 077, -1, 0600}, ModeCase{"New022", 022, -1, 0644},
        ModeCase{"New002", 002, -1, 0664}, ModeCase{"Replaced0640", 022, 0640, 0640},
        ModeCase{"Replaced0666Under077", 077, 0666, 0666}),
    [](const auto& i) { return std::string(i.param.name); });

// A link the request names is the user's name for the file: the file it
// leads to gets the bytes, the link stays.
TEST(NamedLinks, AreWrittenThrough)
{
    quortest::TempDir dir;
    const fs::path doc = dir.fsPath() / "a.txt";
    quortest::writeFile(doc, kContent);
    fs::create_directory(dir.fsPath() / "store");
    const fs::path realSig = dir.fsPath() / "store" / "a.sig";
    const fs::path realSaved = dir.fsPath() / "store" / "saved.bin";
    quortest::writeFile(realSig, "old signature");
    quortest::writeFile(realSaved, "old file");
    const fs::path linkSig = dir.fsPath() / "a.sig";
    const fs::path linkSaved = dir.fsPath() / "saved.bin";
    fs::create_symlink("store/a.sig", linkSig);
    fs::create_symlink(realSaved, linkSaved);

    EXPECT_EQ(call(signRequest(doc, "Detached", linkSig)), pathReply(linkSig));
    EXPECT_TRUE(fs::is_symlink(linkSig));
    std::string out;
    EXPECT_EQ(cryptotest::opensslVerify(realSig, doc, dir.fsPath() / "content", &out), 0) << out;

    EXPECT_EQ(call(saveRequest(linkSaved, b64("new file"))), R"({"data":true,"error":null})");
    EXPECT_TRUE(fs::is_symlink(linkSaved));
    EXPECT_EQ(quortest::readFile(realSaved), "new file");
    EXPECT_EQ(namesIn(dir.fsPath() / "store"), (std::vector<std::string>{"a.sig", "saved.bin"}));
}

// "output_file" naming the document itself under another spelling is the
// document itself: an attached signature takes its place (the document is
// not then removed as an input), a detached one goes beside it.
struct SpellingCase {
    const char* name;
    const char* attach;
    std::string output;  // relative to the folder, "LINK" a link to the folder
    std::string written; // what the answer names, relative to the folder
};
void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class SameFileSpelling : public ::testing::TestWithParam<SpellingCase> { };

TEST_P(SameFileSpelling, IsTheSameFile)
{
    const SpellingCase& c = GetParam();
    quortest::TempDir dir;
    const fs::path doc = dir.fsPath() / "a.txt";
    quortest::writeFile(doc, kContent);
    fs::create_directory_symlink(dir.fsPath(), dir.fsPath() / "LINK");
    fs::create_directory(dir.fsPath() / "sub");
    const fs::path output = dir.fsPath().string() + "/" + c.output;
    const fs::path written = dir.fsPath().string() + "/" + c.written;

    EXPECT_EQ(call(signRequest(doc, c.attach, output)), pathReply(written));
    std::string out;
    if (std::string(c.attach) == "Attached") {
        ASSERT_TRUE(fs::exists(doc)) << "the signature took the document's place";
        EXPECT_EQ(cryptotest::opensslVerify(doc, "", dir.fsPath() / "content", &out), 0) << out;
        EXPECT_EQ(quortest::readFile(dir.fsPath() / "content"), kContent);
    } else {
        EXPECT_EQ(quortest::readFile(doc), kContent);
        EXPECT_EQ(cryptotest::opensslVerify(doc.string() + ".sgn", doc, dir.fsPath() / "content", &out), 0) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFileSpelling,
    ::testing::Values(SpellingCase{"AttachedDot", "Attached", "./a.txt", "./a.txt"},
        SpellingCase{"AttachedLinkedFolder", "Attached", "LINK/a.txt", "LINK/a.txt"},
        SpellingCase{"AttachedParent", "Attached", "sub/../a.txt", "sub/../a.txt"},
        SpellingCase{"DetachedDot", "Detached", "./a.txt", "./a.txt.sgn"},
        SpellingCase{"DetachedLinkedFolder", "Detached", "LINK/a.txt", "LINK/a.txt.sgn"},
        SpellingCase{"PadesOfATextFile", "PAdES", "LINK/./a.txt", "LINK/./a.txt.sgn"}),
    [](const auto& i) { return std::string(i.param.name); });

// Text that is not Base64 as a whole (broken into lines as many tools emit
// it, or with characters outside the alphabet) saves nothing.
struct TextCase {
    const char* name;
    std::string text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SaveInvalidBase64 : public ::testing::TestWithParam<TextCase> { };

TEST_P(SaveInvalidBase64, AnswersFalseAndKeepsTheFile)
{
    quortest::TempDir dir;
    const fs::path file = dir.fsPath() / "doc.bin";
    const std::string old(100000, 'o');
    quortest::writeFile(file, old);
    EXPECT_EQ(call(saveRequest(file, GetParam().text)), R"({"data":false,"error":[]})");
    EXPECT_EQ(quortest::readFile(file), old);
    EXPECT_EQ(namesIn(dir.fsPath()), std::vector<std::string>{"doc.bin"});
}

std::string wrapped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76)
        out += text.substr(i, 76) + "\\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(Texts, SaveInvalidBase64,
    ::testing::Values(TextCase{"LineBreaks", wrapped(b64(std::string(100000, 'n')))},
        TextCase{"OutsideTheAlphabet", "QUJD-_QUJD"}, TextCase{"Unpadded", "QUJDQQ"},
        TextCase{"LongWithAFaultAtTheEnd", b64(std::string(2u << 20, 'n')) + "%"}),
    [](const auto& i) { return std::string(i.param.name); });

// A named pipe where an input should be is answered at once as a file that
// cannot be read (opening it to read would wait for a writer for ever).
struct PipeCase {
    const char* name;
    const char* pipe;    // the pipe's name in the folder
    const char* regular; // a regular file beside it, "" for none
    std::function<std::string(const fs::path& folder)> request;
    std::function<std::string(const fs::path& folder)> reply;
};
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class PipeInput : public ::testing::TestWithParam<PipeCase> { };

TEST_P(PipeInput, IsRefusedWithoutWaiting)
{
    const PipeCase& c = GetParam();
    quortest::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.fsPath() / c.pipe).c_str(), 0600), 0);
    if (*c.regular)
        quortest::writeFile(dir.fsPath() / c.regular, "signature bytes");
    EXPECT_EQ(call(c.request(dir.fsPath())), c.reply(dir.fsPath()));
}

std::string verifyRequest(const fs::path& f)
{
    return R"({"method":"verify","args":{"file":")" + b64(f.string()) + R"(","provider":"CryptoPro"}})";
}

std::string loadError(const fs::path& f)
{
    return R"({"data":null,"error":["Error load file: )" + f.string() + R"( is empty or not exists"]})";
}

const std::string kUnreadable = R"({"data":null,"error":["Не удалось прочитать файл"]})";

INSTANTIATE_TEST_SUITE_P(Requests, PipeInput,
    ::testing::Values(
        PipeCase{"Verify", "a.txt.sig", "", [](const fs::path& d) { return verifyRequest(d / "a.txt.sig"); },
            [](const fs::path& d) { return loadError(d / "a.txt.sig"); }},
        PipeCase{"VerifyPdf", "a.pdf", "", [](const fs::path& d) { return verifyRequest(d / "a.pdf"); },
            [](const fs::path& d) { return loadError(d / "a.pdf"); }},
        PipeCase{"VerifyDetachedDocument", "a.txt", "a.txt.sig",
            [](const fs::path& d) { return verifyRequest(d / "a.txt.sig"); },
            [](const fs::path& d) { return loadError(d / "a.txt"); }},
        PipeCase{"Extract", "a.txt.sig", "",
            [](const fs::path& d) {
                return R"({"method":"extract","args":{"file":")" + b64((d / "a.txt.sig").string()) + R"("}})";
            },
            [](const fs::path&) { return std::string(R"({"data":null,"error":["tr{Не удалось прочитать файл}"]})"); }},
        PipeCase{"SignAttached", "a.txt", "", [](const fs::path& d) { return signRequest(d / "a.txt", "Attached"); },
            [](const fs::path&) { return kUnreadable; }},
        PipeCase{"SignDetached", "a.txt", "", [](const fs::path& d) { return signRequest(d / "a.txt", "Detached"); },
            [](const fs::path&) { return kUnreadable; }},
        PipeCase{"SignPades", "a.pdf", "", [](const fs::path& d) { return signRequest(d / "a.pdf", "PAdES"); },
            [](const fs::path& d) {
                return R"({"data":null,"error":["tr{Error on load file:} )" + (d / "a.pdf").string() + R"("]})";
            }},
        PipeCase{"SignAttachedPdf", "a.pdf", "",
            [](const fs::path& d) { return signRequest(d / "a.pdf", "Attached", d / "out.pdf"); },
            [](const fs::path& d) {
                return R"({"data":null,"error":["tr{Error on load file:} )" + (d / "a.pdf").string() + R"("]})";
            }},
        PipeCase{"Cosign", "a.txt.sig", "",
            [](const fs::path& d) {
                return R"({"method":"sign","args":{"file":")" + b64((d / "a.txt.sig").string()) +
                    R"(","sign_info":{"provider":"CryptoPro","cosign":true,"search_string":")" + kSigner + R"("}}})";
            },
            [](const fs::path&) { return kUnreadable; }}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
