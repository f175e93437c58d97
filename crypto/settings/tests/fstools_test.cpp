// The module's file tools: every write goes through a new file renamed over
// the target, so a failed write never costs the old content.

#include "quor/crypto/fstools.h"
#include "quor/crypto/logger.h"
#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = boost::filesystem;
namespace ft = Quor::Crypto::fstools;

namespace {

std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

TEST(CryptoFstools, ReadClearsTheBufferAndRejectsEmptyAndMissingFiles)
{
    quortest::TempDir dir;
    quortest::writeFile(dir.fsPath() / "a", "abc");
    quortest::writeFile(dir.fsPath() / "empty", "");
    // The prefilled buffer shows that a successful read replaces the old content instead of
    // appending to it.
    std::vector<unsigned char> buffer = {'x', 'y', 'z', 'w'};
    EXPECT_TRUE(ft::readFileToVector(dir.fsPath() / "a", buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abc");
    EXPECT_FALSE(ft::readFileToVector(dir.fsPath() / "empty", buffer));
    // An empty file empties the buffer even though the read fails.
    EXPECT_TRUE(buffer.empty());
    std::vector<char> other = {'q'};
    EXPECT_FALSE(ft::readFileToVector(dir.fsPath() / "missing", other));
    // A missing file leaves the buffer untouched, unlike an empty one.
    EXPECT_EQ(other.size(), 1u);
}

TEST(CryptoFstools, ReadFailuresNameThePathAsPlainText)
{
    quortest::TempDir home;
    const std::string missing = home.file("no \"such\" file");
    const std::string folder = home.file("a folder");
    fs::create_directory(folder);
    // Run in a child process so that the HOME change and the process-wide logger do not reach
    // other tests.
    const quortest::ChildResult r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        Quor::Crypto::initLogger();
        std::vector<char> buffer;
        // A name too long for the file system: its status cannot be read.
        const bool any = ft::readFileToVector(missing, buffer) || ft::readFileToVector(folder, buffer) ||
            ft::readFileToVector(home.file(std::string(300, 'n')), buffer);
        return std::string(any ? "read" : "refused");
    });
    EXPECT_EQ(r.value, "refused") << r.err;
    const std::string log = quortest::readFile(home.fsPath() / ".Quor" / "editor" / "QuorCryptoModule.log");
    // The path appears exactly as given, quotes included, without escaping.
    EXPECT_NE(log.find("File " + missing + " is not exists"), std::string::npos) << log;
    EXPECT_NE(log.find("Open file: " + folder + " fault"), std::string::npos) << log;
    EXPECT_NE(log.find("File " + home.file(std::string(300, 'n')) + " is not exists"), std::string::npos) << log;
}

TEST(CryptoFstools, EmptyBufferTouchesNothing)
{
    quortest::TempDir dir;
    quortest::writeFile(dir.fsPath() / "keep", "old");
    std::vector<char> none;
    // An empty buffer is refused before the existing file is touched.
    EXPECT_FALSE(ft::saveVectorToFile(dir.fsPath() / "keep", none));
    EXPECT_EQ(quortest::readFile(dir.fsPath() / "keep"), "old");
}

TEST(CryptoFstools, SaveMakesFoldersKeepsTheModeAndWritesThroughANamedLink)
{
    quortest::TempDir dir;
    const fs::path target = dir.fsPath() / "deep" / "er" / "out";
    EXPECT_TRUE(ft::saveVectorToFile(target, bytes("one")));
    EXPECT_EQ(quortest::readFile(target), "one");
    ::chmod(target.c_str(), 0600);
    EXPECT_TRUE(ft::saveVectorToFile(target, bytes("two")));
    struct stat st { };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(quortest::readFile(target), "two");

    // The name the user gave is a link: the file it leads to is replaced.
    quortest::writeFile(dir.fsPath() / "document", "old");
    fs::create_symlink(dir.fsPath() / "document", dir.fsPath() / "link");
    EXPECT_TRUE(ft::saveVectorToFile(dir.fsPath() / "link", bytes("new")));
    EXPECT_EQ(quortest::readFile(dir.fsPath() / "document"), "new");
    // The link itself is still a link after the write.
    EXPECT_TRUE(fs::is_symlink(dir.fsPath() / "link"));
}

TEST(CryptoFstools, FailedWriteLeavesTheOldFileWholeAndNoTemporaryBehind)
{
    quortest::TempDir dir;
    const fs::path target = dir.fsPath() / "doc";
    quortest::writeFile(target, "the old document");
    const quortest::ChildResult r = quortest::runInChildWithStatus([&] {
        // Files may not grow beyond 4 bytes in the child: the write fails half-way.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits of 4 bytes: the new document cannot be written in full.
        rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return ft::saveVectorToFile(target, bytes("a much longer new document")) ? 1 : 0;
    });
    // Exit code 0 means saveVectorToFile reported the failure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(quortest::readFile(target), "the old document");
    // Only the target is left in the folder, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.fsPath()), fs::directory_iterator()), 1);
}

} // namespace
