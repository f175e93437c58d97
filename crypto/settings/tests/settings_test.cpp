// The module's settings file and log, first use included: each case runs in a
// child process whose HOME is a throwaway folder.

#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoSettings.h"
#include "quor/crypto/logger.h"
#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = boost::filesystem;
using Quor::Crypto::QuorCryptoSettings;

namespace {

// The exact text the first run is expected to write. The comparison is byte for byte, so key
// order, spacing and the empty path values all matter.
const char kDefaults[] = R"({"cades":"","cryptoPro":"","logLevel":"info"})";

// Settings and log both live under HOME/.Quor/editor, so every case looks inside the throwaway
// HOME it made.
fs::path editorFolder(const quortest::TempDir& home) { return home.fsPath() / ".Quor" / "editor"; }

// Runs `body` in a child whose HOME is `home`; returns what the body returned.
std::string withHome(const quortest::TempDir& home, const std::function<std::string()>& body)
{
    // The body runs in a child, so the changed HOME, the umask and any process-wide state the
    // module builds on first use never reach the next case.
    const quortest::ChildResult r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        return body();
    });
    // A nonzero exit code fails the case, and the child's returned value and error output are
    // printed to explain why.
    EXPECT_EQ(r.exitCode, 0) << r.value << r.err;
    return r.value;
}

// With no settings file present, first use is expected to create the file with defaults and to put
// the log file in the same folder.
TEST(CryptoSettings, FirstRunWritesDefaultsAndOpensTheLogBesideThem)
{
    quortest::TempDir home;
    // The umask of 022 would normally leave a new file readable by others, so the permission check
    // below shows the module sets the mode itself.
    withHome(home, [] {
        ::umask(022);
        Quor::Crypto::initLogger();
        QLOG_INFO << "first record";
        return std::string();
    });
    EXPECT_EQ(quortest::readFile(editorFolder(home) / "settings.json"), kDefaults);
    // The settings are the user's own, whatever the umask lets others read.
    EXPECT_EQ(fs::status(editorFolder(home) / "settings.json").permissions(), fs::owner_read | fs::owner_write);
    // The record logged right after initLogger must already be in the file once the child exits.
    const std::string log = quortest::readFile(editorFolder(home) / "QuorCryptoModule.log");
    EXPECT_NE(log.find("first record"), std::string::npos);
}

// Only path computation runs here, so no TempDir is needed: nothing is created or written.
TEST(CryptoSettings, HomeUnsetMeansTmp)
{
    const quortest::ChildResult r = quortest::runInChild([] {
        ::unsetenv("HOME");
        return QuorCryptoSettings::getEditorSettingsHomePath().string() + "|" +
            QuorCryptoSettings::getLogFilePath().string();
    });
    // Without HOME, both paths fall back to /tmp. Joining them with "|" checks both in one
    // comparison.
    EXPECT_EQ(r.value, "/tmp/.Quor/editor|/tmp/.Quor/editor/QuorCryptoModule.log");
}

// One settings-file input for the parameterised test below.
struct FileCase {
    const char* name;
    const char* file; // settings file content
    // The expected numeric level. In the cases below, "debug" gives 5, an unknown name or a number
    // gives 0, and anything that is not an object (array, scalar, empty) gives 4.
    int level;        // level after loading
};
// gtest calls this to print a parameter, so failure messages show the case name instead of raw
// bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileTest : public ::testing::TestWithParam<FileCase> { };

// Loading reads whatever is on disk and must leave it untouched, even when it is malformed. The
// two paths stay empty in every case.
TEST_P(SettingsFileTest, LoadsWithoutRewriting)
{
    quortest::TempDir home;
    quortest::writeFile(editorFolder(home) / "settings.json", GetParam().file);
    const std::string got = withHome(home, [] {
        const QuorCryptoSettings& s = QuorCryptoSettings::instance();
        // All three fields are joined into one string, so a single EXPECT covers them. For the
        // "Debug" case this gives "5||".
        return std::to_string(s.logLevel) + "|" + s.cryptoProPath + "|" + s.cadesPath;
    });
    EXPECT_EQ(got, std::to_string(GetParam().level) + "||");
    // The file must be unchanged, which means loading never writes the defaults back over a file
    // that exists.
    EXPECT_EQ(quortest::readFile(editorFolder(home) / "settings.json"), GetParam().file);
}

// The last lambda names each instantiated test after FileCase::name, for example
// Files/SettingsFileTest.Debug.
INSTANTIATE_TEST_SUITE_P(Files, SettingsFileTest,
    ::testing::Values(FileCase{"Debug", R"({"logLevel":"debug"})", 5},
        FileCase{"UnknownName", R"({"logLevel":"trace"})", 0}, FileCase{"Number", R"({"logLevel":3})", 0},
        FileCase{"Array", "[1,2]", 4}, FileCase{"Scalar", "17", 4}, FileCase{"Empty", "", 4}),
    [](const auto& i) { return std::string(i.param.name); });

// On save, known keys are kept, the changed one is updated and the unknown key "other" is dropped.
TEST(CryptoSettings, PathsAreReadAndWrittenBack)
{
    quortest::TempDir home;
    quortest::writeFile(editorFolder(home) / "settings.json",
        R"({"cades":"/c","cryptoPro":"/opt/x/certmgr","logLevel":"error","other":1})");
    withHome(home, [] {
        QuorCryptoSettings& s = QuorCryptoSettings::instance();
        s.cryptoProPath = "/новый";
        s.save();
        return std::string();
    });
    EXPECT_EQ(quortest::readFile(editorFolder(home) / "settings.json"),
        R"({"cades":"/c","cryptoPro":"/новый","logLevel":"error"})");
}

// Level "none" must suppress even fatal records, both in the log file and on standard output.
TEST(CryptoSettings, LevelNoneKeepsTheLogEmpty)
{
    quortest::TempDir home;
    quortest::writeFile(editorFolder(home) / "settings.json", R"({"logLevel":"none"})");
    // runInChild is called directly instead of through withHome, because the child's standard
    // output (r.out) is checked as well.
    const quortest::ChildResult r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        Quor::Crypto::initLogger();
        QLOG_FATAL << "not written";
        return std::string();
    });
    EXPECT_EQ(quortest::readFile(editorFolder(home) / "QuorCryptoModule.log"), "");
    EXPECT_EQ(r.out.find("not written"), std::string::npos);
}

// When the settings file cannot be parsed, each initLogger call reports failure on standard output
// and logging stays disabled.
TEST(CryptoSettings, UnparsableFileLeavesTheModuleWithoutLogging)
{
    quortest::TempDir home;
    quortest::writeFile(editorFolder(home) / "settings.json", "{not json");
    const quortest::ChildResult r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        Quor::Crypto::initLogger();
        // The second call shows that a failed set-up is retried and reports again. That is why the
        // message appears twice, with no separator, below.
        Quor::Crypto::initLogger();
        // If even fatal is disabled, no severity can produce output.
        return std::string(Quor::Core::log::enabled(Quor::Core::fatal) ? "logging" : "silent");
    });
    EXPECT_EQ(r.value, "silent");
    EXPECT_EQ(r.out, "Error on plog initializationError on plog initialization");
}

// Repeated set-up must not attach another file writer each time; otherwise one record would appear
// up to five times.
TEST(CryptoSettings, RepeatedSetUpWritesEachRecordOnce)
{
    quortest::TempDir home;
    withHome(home, [] {
        for (int i = 0; i < 5; ++i)
            Quor::Crypto::initLogger();
        QLOG_INFO << "only once";
        return std::string();
    });
    const std::string log = quortest::readFile(editorFolder(home) / "QuorCryptoModule.log");
    const auto first = log.find("only once");
    ASSERT_NE(first, std::string::npos);
    // The search restarts just past the first hit, so any second copy of the record fails the
    // case.
    EXPECT_EQ(log.find("only once", first + 1), std::string::npos);
}

} // namespace
