// File tools and home folders.

#include "home_env.h"
#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/home.h"

#include <gtest/gtest.h>
#include <random>

namespace fst = Quor::Core::fstools;
namespace b64 = Quor::Core::base64;
using quortest::readFile;
using quortest::writeFile;

TEST(FsTools, ReadFileAsBase64)
{
    quortest::TempDir dir;
    std::string out = "untouched";
    EXPECT_FALSE(fst::readFileAsBase64(dir.path() + "/missing", out));
    EXPECT_EQ(out, "untouched");

    writeFile(dir.path() + "/empty", "");
    EXPECT_TRUE(fst::readFileAsBase64(dir.path() + "/empty", out));
    EXPECT_EQ(out, "");

    writeFile(dir.path() + "/one", "A");
    EXPECT_TRUE(fst::readFileAsBase64(dir.path() + "/one", out));
    EXPECT_EQ(out, "QQ==");

    // Sizes around the 4096-byte read chunk give the same text as encode().
    std::mt19937 rng(7);
    for (std::size_t size : {4095u, 4096u, 4097u, 12289u, 100000u}) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        writeFile(dir.path() + "/data", bytes);
        ASSERT_TRUE(fst::readFileAsBase64(dir.path() + "/data", out));
        EXPECT_EQ(out, b64::encode(bytes)) << size;
        EXPECT_EQ(b64::decode(out), bytes);
    }
}

TEST(FsTools, SaveFileFromBase64CreatesFolders)
{
    quortest::TempDir dir;
    const std::string path = dir.path() + "/a/b/c.bin";
    EXPECT_TRUE(fst::saveFileFromBase64(path, b64::encode(std::string("\0\xff\x01", 3))));
    EXPECT_EQ(readFile(path), std::string("\0\xff\x01", 3));
    EXPECT_TRUE(fst::saveFileFromBase64(path, ""));
    EXPECT_EQ(readFile(path), "");
    EXPECT_FALSE(fst::saveFileFromBase64(dir.path(), "QUJD")); // a folder is no file
}

// Text that is not valid Base64 as a whole writes nothing: the old file keeps
// every byte and no new file is left in the folder.
struct InvalidBase64Case {
    const char* name;
    std::string text;
};

class SaveFileFromInvalidBase64 : public ::testing::TestWithParam<InvalidBase64Case> { };

TEST_P(SaveFileFromInvalidBase64, LeavesTheOldFileWhole)
{
    quortest::TempDir dir;
    const std::string path = dir.path() + "/doc.bin";
    const std::string old(100000, 'o');
    writeFile(path, old);
    EXPECT_FALSE(fst::saveFileFromBase64(path, GetParam().text));
    EXPECT_EQ(readFile(path), old);
    std::size_t names = 0;
    for (const auto& e : boost::filesystem::directory_iterator(dir.path()))
        names += e.path().filename() == "doc.bin" ? 0 : 1;
    EXPECT_EQ(names, 0u);
}

std::string lineBroken(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 76)
        out += text.substr(i, 76) + "\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(Texts, SaveFileFromInvalidBase64,
    ::testing::Values(InvalidBase64Case{"LineBreaks", lineBroken(b64::encode(std::string(3000, 'x')))},
        InvalidBase64Case{"OutsideTheAlphabet", "QUJD*QUJD"}, InvalidBase64Case{"Unpadded", "QUJDQQ"},
        InvalidBase64Case{"TextAfterPadding", "QQ==QUJD"},
        // Past the first decoded piece: the fault shows only at the end.
        InvalidBase64Case{"FaultAfterAMegabyte", b64::encode(std::string(3u << 20, 'x')) + "!"},
        InvalidBase64Case{"PaddingInsideALongText",
            b64::encode(std::string(1u << 20, 'x')) + "QQ==" + b64::encode(std::string(1u << 20, 'y'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsTools, StringAndVectorForms)
{
    quortest::TempDir dir;
    const std::string path = dir.path() + "/x/y.txt";
    std::string out = "left over";
    EXPECT_FALSE(fst::readFileToString(path, out));
    EXPECT_TRUE(fst::saveStringToFile(path, "content"));
    EXPECT_TRUE(fst::readFileToString(path, out));
    EXPECT_EQ(out, "content");

    std::vector<unsigned char> bytes;
    EXPECT_FALSE(fst::saveVectorToFile(path, bytes)); // nothing to save
    EXPECT_EQ(readFile(path), "content");
    EXPECT_TRUE(fst::readFileToVector(path, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "content");
    writeFile(path, "");
    EXPECT_FALSE(fst::readFileToVector(path, bytes)); // an empty file reads as a failure
    EXPECT_TRUE(bytes.empty());
    // A path whose status cannot be read, and a folder, are refused, not thrown.
    EXPECT_FALSE(fst::readFileToVector(dir.path() + "/" + std::string(300, 'n'), bytes));
    EXPECT_FALSE(fst::readFileToVector(dir.path(), bytes));
    std::vector<char> data{'a', '\0', 'b'};
    EXPECT_TRUE(fst::saveVectorToFile(dir.path() + "/v.bin", data));
    EXPECT_EQ(readFile(dir.path() + "/v.bin"), std::string("a\0b", 3));
}

TEST(Home, QuorInitMakesTheTreeAndKeepsWhatIsThere)
{
    quortest::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(Quor::Core::getQuorHomePath().string(), home.path() + "/.Quor");
    EXPECT_EQ(Quor::Core::getLogsFolder().string(), home.path() + "/.Quor/logs");
    Quor::Core::QuorInit();
    writeFile(home.path() + "/.Quor/editor/keep.json", "{}");
    Quor::Core::QuorInit();
    for (const char* sub : {"logs", "editor", "cache", "tmp"})
        EXPECT_TRUE(boost::filesystem::is_directory(home.path() + "/.Quor/" + sub));
    EXPECT_EQ(readFile(home.path() + "/.Quor/editor/keep.json"), "{}");

    // A file where "logs" belongs stops the set-up silently.
    quortest::TempDir other;
    ::setenv("HOME", other.path().c_str(), 1);
    writeFile(other.path() + "/.Quor/logs", "");
    EXPECT_NO_THROW(Quor::Core::QuorInit());
    EXPECT_FALSE(boost::filesystem::exists(other.path() + "/.Quor/editor"));

    // An empty HOME is no home: nothing goes into the current folder.
    ::setenv("HOME", "", 1);
    EXPECT_THROW(Quor::Core::getQuorHomePath(), std::runtime_error);
    ::unsetenv("HOME");
    EXPECT_THROW(Quor::Core::getQuorHomePath(), std::runtime_error);
    EXPECT_NO_THROW(Quor::Core::QuorInit());
}
