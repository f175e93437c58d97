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

struct ModeCase {
    const char* name;
    int existingMode; // -1: no file there before
    unsigned givenMode;
    fst::ExistingMode rule;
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
    std::string error;
    ASSERT_TRUE(fst::writeFileReplacing(path, "new", c.givenMode, c.rule, &error)) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), c.expected);
    EXPECT_TRUE(leftovers(dir.path(), "f.json").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteFileReplacingMode,
    ::testing::Values(ModeCase{"NewPrivate", -1, 0600, fst::ExistingMode::keep, 0600},
        ModeCase{"NewShared", -1, 0644, fst::ExistingMode::keep, 0644},
        ModeCase{"KeepsExisting", 0640, 0600, fst::ExistingMode::keep, 0640},
        ModeCase{"NarrowsExisting", 0644, 0600, fst::ExistingMode::replace, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFileReplacing, ReplacesALinkInsteadOfWritingThroughIt)
{
    quortest::TempDir dir;
    const std::string victim = dir.path() + "/victim";
    writeFile(victim, "precious");
    ::chmod(victim.c_str(), 0644);
    const std::string link = dir.path() + "/settings.json";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);

    ASSERT_TRUE(fst::writeFileReplacing(link, "{}", 0600));
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFile(link), "{}");
    EXPECT_EQ(modeOf(link), 0600u); // the link's target lends it no mode
    EXPECT_EQ(modeOf(victim), 0644u);
}

TEST(WriteFileReplacing, RefusesWhatCannotBeAFile)
{
    quortest::TempDir dir;
    std::string error;
    EXPECT_FALSE(fst::writeFileReplacing(dir.path() + "/no/such/folder/f", "x", 0600, fst::ExistingMode::keep, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    fs::create_directory(dir.path() + "/sub");
    writeFile(dir.path() + "/sub/inside", "kept");
    error.clear();
    EXPECT_FALSE(fst::writeFileReplacing(dir.path() + "/sub", "x", 0600, fst::ExistingMode::keep, &error));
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
        if (fst::writeFileReplacing(path, std::string(c.newSize, 'n'), 0600, fst::ExistingMode::replace, &error))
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
