// Replacing writes and bounded reads against real links, pipes, devices,
// full disks and read-only file systems.

#include "private_mount.h"
#include "quor/core/fstools.h"
#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace fst = Quor::Core::fstools;
using quortest::readFile;
using quortest::writeFile;

namespace {

unsigned modeOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names in `folder` other than `keep`: what a failed write left behind.
std::vector<std::string> leftovers(const std::string& folder, const std::string& keep)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != keep)
            names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// The mode a write leaves: a new file gets the asked mode masked by the
// umask, a replaced one keeps its own unless a narrower one is imposed.
struct ModeCase {
    const char* name;
    ::mode_t umask;
    int existingMode; // -1: no file there before
    fst::WriteOptions options;
    unsigned expected;
};

class WriteFileReplacingMode : public ::testing::TestWithParam<ModeCase> { };

TEST_P(WriteFileReplacingMode, SetsTheExpectedMode)
{
    const ModeCase& c = GetParam();
    quortest::TempDir dir;
    const std::string path = dir.path() + "/f.json";
    if (c.existingMode >= 0) {
        writeFile(path, "old content that is longer than the new one");
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const ::mode_t saved = ::umask(c.umask);
    std::string error;
    const bool written = fst::writeFileReplacing(path, "new", c.options, &error);
    ::umask(saved);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), c.expected);
    EXPECT_TRUE(leftovers(dir.path(), "f.json").empty());
}

const fst::WriteOptions kShared{};
const fst::WriteOptions kPrivate{0600, fst::ExistingMode::replace, fst::LinkAtTarget::replace, false};

INSTANTIATE_TEST_SUITE_P(Modes, WriteFileReplacingMode,
    ::testing::Values(ModeCase{"NewUnderUmask022", 022, -1, kShared, 0644},
        ModeCase{"NewUnderUmask077", 077, -1, kShared, 0600}, ModeCase{"NewUnderUmask002", 002, -1, kShared, 0664},
        ModeCase{"NewPrivate", 022, -1, kPrivate, 0600}, ModeCase{"KeepsExisting", 022, 0640, kShared, 0640},
        ModeCase{"KeepsExistingUnderUmask077", 077, 0664, kShared, 0664},
        ModeCase{"NarrowsExisting", 022, 0644, kPrivate, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

// A link the caller named is written through: the file it leads to gets the
// bytes (keeping its mode), replaced in its own folder; the link stays.
TEST(WriteFileReplacing, WritesThroughALinkTheCallerNamed)
{
    quortest::TempDir dir;
    fs::create_directory(dir.path() + "/real");
    fs::create_directory(dir.path() + "/named");
    const std::string document = dir.path() + "/real/doc.txt";
    writeFile(document, "old");
    ::chmod(document.c_str(), 0640);
    // A relative link to a relative link.
    ASSERT_EQ(::symlink("../real/doc.txt", (dir.path() + "/named/inner").c_str()), 0);
    const std::string link = dir.path() + "/named/doc.txt";
    ASSERT_EQ(::symlink("inner", link.c_str()), 0);

    std::string error;
    ASSERT_TRUE(fst::writeFileReplacing(link, "new", {}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(document), "new");
    EXPECT_EQ(modeOf(document), 0640u);
    EXPECT_TRUE(leftovers(dir.path() + "/real", "doc.txt").empty());
    EXPECT_EQ(leftovers(dir.path() + "/named", "doc.txt").size(), 1u); // "inner" alone

    // A link that leads nowhere yet: the file is made where it leads.
    const std::string dangling = dir.path() + "/named/new.txt";
    ASSERT_EQ(::symlink("../real/new.txt", dangling.c_str()), 0);
    ASSERT_TRUE(fst::writeFileReplacing(dangling, "made", {}, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readFile(dir.path() + "/real/new.txt"), "made");
}

// A link put where a private file is to go is replaced, never followed.
TEST(WriteFileReplacing, ReplacesAPlantedLinkInsteadOfWritingThroughIt)
{
    quortest::TempDir dir;
    const std::string victim = dir.path() + "/victim";
    writeFile(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    const std::string link = dir.path() + "/settings.json";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);

    ASSERT_TRUE(fst::writeFileReplacing(link, "{}", kPrivate));
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFile(link), "{}");
    EXPECT_EQ(modeOf(link), 0600u); // the link's target lends it no mode
    EXPECT_EQ(modeOf(victim), 0644u);
}

TEST(WriteFileReplacing, MakesMissingFoldersWhenAsked)
{
    quortest::TempDir dir;
    fst::WriteOptions options;
    options.makeFolders = true;
    std::string error;
    ASSERT_TRUE(fst::writeFileReplacing(dir.path() + "/a/b/c.txt", "x", options, &error)) << error;
    EXPECT_EQ(readFile(dir.path() + "/a/b/c.txt"), "x");
}

// A file made by name, even replaced under its name by another replacing
// write, replaces the target only when committed, with the target's mode.
TEST(ReplacingFile, ReplacesTheTargetOnlyWhenCommitted)
{
    quortest::TempDir dir;
    const std::string target = dir.path() + "/doc.pdf";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0640);
    {
        auto file = fst::ReplacingFile::create(target);
        ASSERT_TRUE(file);
        writeFile(file->path(), "abandoned");
        EXPECT_EQ(readFile(target), "old");
    }
    EXPECT_TRUE(leftovers(dir.path(), "doc.pdf").empty());

    auto file = fst::ReplacingFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(fst::writeFileReplacing(file->path(), "stamped"));
    std::string error;
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(readFile(target), "stamped");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_TRUE(leftovers(dir.path(), "doc.pdf").empty());
}

// Two names of one file are the same file however they are spelt; an
// output that does not exist yet is compared by its resolved path.
TEST(SameFile, ComparesFilesNotSpellings)
{
    quortest::TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/a.txt", "a");
    writeFile(d + "/b.txt", "b");
    ASSERT_EQ(::symlink(d.c_str(), (d + "/here").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (d + "/to-a").c_str()), 0);
    ASSERT_EQ(::link((d + "/a.txt").c_str(), (d + "/hard-a").c_str()), 0);
    fs::create_directory(d + "/sub");

    struct Case {
        std::string other;
        bool same;
    };
    const std::vector<Case> cases = {
        {d + "/a.txt", true},
        {d + "/./a.txt", true},
        {d + "/sub/../a.txt", true},
        {d + "/here/a.txt", true},
        {d + "/to-a", true},
        {d + "/hard-a", true},
        {d + "/b.txt", false},
        {d + "/a.txt.sgn", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fst::sameFile(d + "/a.txt", c.other), c.same) << c.other;

    // Neither exists: the resolved paths decide.
    EXPECT_TRUE(fst::sameFile(d + "/new.sig", d + "/here/./new.sig"));
    EXPECT_FALSE(fst::sameFile(d + "/new.sig", d + "/other.sig"));
}

TEST(WriteFileReplacing, RefusesWhatCannotBeAFile)
{
    quortest::TempDir dir;
    std::string error;
    EXPECT_FALSE(fst::writeFileReplacing(dir.path() + "/no/such/folder/f", "x", {}, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    fs::create_directory(dir.path() + "/sub");
    writeFile(dir.path() + "/sub/inside", "kept");
    error.clear();
    EXPECT_FALSE(fst::writeFileReplacing(dir.path() + "/sub", "x", {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(dir.path() + "/sub/inside"), "kept");
    EXPECT_EQ(leftovers(dir.path(), "sub").size(), 0u);
}

// A full disk and a read-only file system: the write fails with a reason,
// the old file stays whole and nothing half-written is left in the folder.
struct FailCase {
    const char* name;
    bool readOnly;
    std::size_t newSize;
    const char* reason;
};

class WriteFileReplacingFailure : public ::testing::TestWithParam<FailCase> { };

TEST_P(WriteFileReplacingFailure, KeepsTheOldFile)
{
    const FailCase& c = GetParam();
    quortest::TempDir dir;
    const std::string old(3000, 'o');
    const auto r = quortest::runInChild([&]() -> std::string {
        quortest::mountPrivateTmpfs(dir.path(), "size=16k");
        const std::string path = dir.path() + "/QuorDocumentTemplates.json";
        writeFile(path, old);
        if (c.readOnly)
            quortest::remountReadOnly(dir.path());
        std::string error;
        if (fst::writeFileReplacing(path, std::string(c.newSize, 'n'), kPrivate, &error))
            return "written";
        if (error.find(c.reason) == std::string::npos)
            return "wrong reason: " + error;
        if (readFile(path) != old)
            return "old file damaged";
        const auto rest = leftovers(dir.path(), "QuorDocumentTemplates.json");
        return rest.empty() ? "kept" : "left " + rest.front();
    });
    EXPECT_EQ(r.value, "kept") << r.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteFileReplacingFailure,
    ::testing::Values(FailCase{"FullDisk", false, 64 * 1024, "No space left on device"},
        FailCase{"ReadOnly", true, 10, "Read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheCap)
{
    quortest::TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/small", "hello");
    writeFile(d + "/big", std::string(1025, 'b'));
    writeFile(d + "/exact", std::string(1024, 'e'));
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/small").c_str(), (d + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/none").c_str(), (d + "/dangling").c_str()), 0);
    fs::create_directory(d + "/folder");

    const struct {
        const char* name;
        fst::ReadStatus status;
        std::string content;
    } cases[] = {
        {"small", fst::ReadStatus::ok, "hello"},
        {"link", fst::ReadStatus::ok, "hello"},
        {"exact", fst::ReadStatus::ok, std::string(1024, 'e')},
        {"big", fst::ReadStatus::tooLarge, ""},
        {"pipe", fst::ReadStatus::notRegular, ""},
        {"zero", fst::ReadStatus::notRegular, ""},
        {"folder", fst::ReadStatus::notRegular, ""},
        {"none", fst::ReadStatus::missing, ""},
        {"dangling", fst::ReadStatus::missing, ""},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        std::string error;
        EXPECT_EQ(fst::readRegularFile(d + "/" + c.name, 1024, out, &error), c.status) << c.name;
        if (c.status == fst::ReadStatus::ok) {
            EXPECT_EQ(out, c.content) << c.name;
        } else {
            EXPECT_EQ(out, "untouched") << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

// The whole-file readers refuse a named pipe (with no writer, opening it to
// read would wait for ever) and a device without reading them.
TEST(ReadRegularFile, WholeFileReadersNeverWaitOnAPipe)
{
    quortest::TempDir dir;
    const std::string pipe = dir.path() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {pipe, std::string("/dev/zero")}) {
        std::vector<char> bytes;
        EXPECT_FALSE(fst::readFileToVector(path, bytes)) << path;
        std::string text;
        EXPECT_FALSE(fst::readFileToString(path, text)) << path;
        EXPECT_EQ(fst::checkRegularFile(path), fst::ReadStatus::notRegular) << path;
    }
    writeFile(dir.path() + "/file", "x");
    EXPECT_EQ(fst::checkRegularFile(dir.path() + "/file"), fst::ReadStatus::ok);
    EXPECT_EQ(fst::checkRegularFile(dir.path() + "/none"), fst::ReadStatus::missing);
}
