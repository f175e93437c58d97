// The module's settings file: defaults, the log level names, and files that
// hold something else.

#include "quor/vosk/settings.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = boost::filesystem;
using Quor::Vosk::QuorVoskSettings;

namespace {

// Each test gets a scratch folder; folder_ is initialised from scratch_, so it must stay declared
// after it.
class SettingsTest : public ::testing::Test {
protected:
    voskt::HostFolder scratch_;
    const fs::path folder_ = scratch_.path();
};

struct LevelCase {
    const char* name;
    const char* content;
    Quor::Core::Severity level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class SettingsLevelTest : public SettingsTest, public ::testing::WithParamInterface<LevelCase> { };

// Any existing file yields a level and must keep its bytes exactly as written.
TEST_P(SettingsLevelTest, ReadsTheLogLevel)
{
    const fs::path file = folder_ / "quor_settings.json";
    voskt::writeFile(file.string(), GetParam().content);
    QuorVoskSettings settings(file);
    EXPECT_EQ(settings.logLevel, GetParam().level);
    // An existing file is only read.
    EXPECT_EQ(voskt::readFile(file.string()), GetParam().content);
}

// Names match only in exact lower case, so "INFO" and unknown names give none. A number gives none
// too. A missing key or a top-level value that is not an object keeps the info default.
INSTANTIATE_TEST_SUITE_P(Files, SettingsLevelTest,
    ::testing::Values(LevelCase{"Verbose", R"({"logLevel":"verbose"})", Quor::Core::verbose},
        LevelCase{"None", R"({"logLevel":"none"})", Quor::Core::none},
        LevelCase{"WarningWithOtherKeys", R"({"logLevel":"warning","other":1})", Quor::Core::warning},
        // unknown names and non-strings switch logging off
        LevelCase{"UnknownName", R"({"logLevel":"loud"})", Quor::Core::none},
        LevelCase{"UpperCaseName", R"({"logLevel":"INFO"})", Quor::Core::none},
        LevelCase{"Number", R"({"logLevel":5})", Quor::Core::none},
        // no key, or no object: the default
        LevelCase{"NoKey", R"({})", Quor::Core::info}, LevelCase{"Array", R"(["verbose"])", Quor::Core::info},
        LevelCase{"String", R"("verbose")", Quor::Core::info}),
    [](const auto& info) { return std::string(info.param.name); });

// The file does not exist and neither does its folder "sub". Both get created, and the file holds
// the compact default.
TEST_F(SettingsTest, MissingFileIsWrittenWithTheDefaults)
{
    const fs::path file = folder_ / "sub" / "quor_settings.json";
    QuorVoskSettings settings(file);
    EXPECT_EQ(settings.logLevel, Quor::Core::info);
    EXPECT_EQ(voskt::readFile(file.string()), R"({"logLevel":"info"})");
}

// The comparison is exact, so the saved file has no spaces, indentation or trailing newline.
TEST_F(SettingsTest, SaveWritesCompactly)
{
    const fs::path file = folder_ / "quor_settings.json";
    QuorVoskSettings settings(file);
    settings.logLevel = Quor::Core::debug;
    settings.save();
    EXPECT_EQ(voskt::readFile(file.string()), R"({"logLevel":"debug"})");
}

// The file is replaced whole, never truncated in place: a save that fails
// (here: no room for any byte) leaves the old settings as they were. The
// file is the user's own.
TEST_F(SettingsTest, FailedSaveKeepsTheOldFile)
{
    const fs::path file = folder_ / "quor_settings.json";
    QuorVoskSettings settings(file);
    // A newly written settings file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(file).permissions(), fs::owner_read | fs::owner_write);
    settings.logLevel = Quor::Core::debug;
    const auto before = quortest::namesIn(folder_);
    // The save runs in a child with a zero file-size limit and SIGXFSZ ignored. Any write then
    // fails with an error instead of ending the process, and the limit never touches the parent's
    // later reads.
    const auto r = quortest::runInChildWithStatus([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        settings.save();
        return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(voskt::readFile(file.string()), R"({"logLevel":"info"})");
    // An unchanged list of names shows that the failed save left no temporary file behind.
    EXPECT_EQ(quortest::namesIn(folder_), before);
}

TEST_F(SettingsTest, BrokenJsonThrows)
{
    const fs::path file = folder_ / "quor_settings.json";
    voskt::writeFile(file.string(), R"({"logLevel":)");
    // Unlike unknown values, text that is not valid JSON makes construction throw.
    EXPECT_THROW(QuorVoskSettings settings(file), std::exception);
}

TEST_F(SettingsTest, LivesNextToTheExecutable)
{
    // The shared instance reads its file next to the test executable. That file exists afterwards
    // because a missing file is written with the defaults.
    EXPECT_EQ(QuorVoskSettings::instance().file(), Quor::Vosk::executableFolder() / "quor_settings.json");
    EXPECT_TRUE(fs::exists(QuorVoskSettings::instance().file()));
}

} // namespace
