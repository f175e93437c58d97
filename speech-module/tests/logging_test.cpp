// The module's log and settings file as a user meets them: each scenario in
// a fresh host process, in a folder of its own.

#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

// Most scenarios send this request, and each of them compares its reply byte for byte with
// kVersionReply. The comparison is against nlohmann's compact dump, which puts the keys in sorted
// order ("data" before "error") with no spaces.
const std::string kVersion = R"({"method":"quor_vosk_version","args":{}})";
const std::string kVersionReply = R"({"data":"0.0.1","error":null})";

// A fresh folder has no settings file, so the first request makes the module write the default
// level. At info the request and exit records appear. The parameter-check record does not appear,
// because it only shows at verbose.
TEST(LoggingTest, FirstRequestWritesDefaultSettingsAndLogsAtInfo)
{
    voskt::HostFolder folder;
    const voskt::HostRun run = folder.run({kVersion});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].dump(), kVersionReply);
    EXPECT_EQ(voskt::readFile(folder.file("quor_settings.json")), R"({"logLevel":"info"})");

    const std::string log = voskt::readFile(folder.file("QuorVosk.log"));
    EXPECT_NE(log.find(" INFO  ["), std::string::npos) << log;
    EXPECT_NE(log.find("[F] executeJsonRequest: " + kVersion), std::string::npos) << log;
    EXPECT_NE(log.find("Exit with result: " + kVersionReply), std::string::npos) << log;
    // This record does appear in the verbose scenario, so its absence here shows that the info
    // threshold drops lower-level records.
    EXPECT_EQ(log.find("[F] checkJsonParametersExists"), std::string::npos) << log;
    // The console gets the same records.
    EXPECT_NE(run.out.find("[F] executeJsonRequest: "), std::string::npos);
    // The destructor line reaches stdout as well; the silenced-log scenario below shows it is the
    // last line the host prints.
    EXPECT_NE(run.out.find("QuorVoskPlugin::~QuorVoskPlugin()"), std::string::npos);
}

TEST(LoggingTest, VerboseShowsTraceRecords)
{
    voskt::HostFolder folder;
    voskt::writeFile(folder.file("quor_settings.json"), R"({"logLevel":"verbose"})");
    const voskt::HostRun run = folder.run({R"({"method":"quor_vosk_server_info","args":{}})"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string log = voskt::readFile(folder.file("QuorVosk.log"));
    EXPECT_NE(log.find("VERB  ["), std::string::npos) << log;
    EXPECT_NE(log.find("[F] checkJsonParametersExists method"), std::string::npos) << log;
    EXPECT_NE(log.find("[F] voskModuleGetSharedMemoryInfo"), std::string::npos) << log;
}

// An unknown level name switches logging off, as the settings tests show. The log file then exists
// but stays empty, and stdout holds exactly the two replies, in request order, and the destructor
// line.
TEST(LoggingTest, UnknownLevelSilencesTheLog)
{
    voskt::HostFolder folder;
    voskt::writeFile(folder.file("quor_settings.json"), R"({"logLevel":"chatty"})");
    const voskt::HostRun run = folder.run({kVersion, R"({"method":"nope","args":{}})"});
    ASSERT_EQ(run.replies.size(), 2u) << run.out << run.err;
    EXPECT_EQ(run.replies[0].dump(), kVersionReply);
    EXPECT_EQ(voskt::readFile(folder.file("QuorVosk.log")), "");
    EXPECT_EQ(run.out,
        kVersionReply + "\n" + R"({"data":null,"error":["Unknown input JSON method: nope"]})" +
            "\nQuorVoskPlugin::~QuorVoskPlugin()\n");
}

// A truncated settings file makes reading the settings throw. The module then reports the failure
// on the console, creates no log file and still answers every request.
TEST(LoggingTest, BrokenSettingsFileStillAnswers)
{
    voskt::HostFolder folder;
    voskt::writeFile(folder.file("quor_settings.json"), R"({"logLevel":)");
    const voskt::HostRun run = folder.run({kVersion});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.replies.size(), 1u);
    EXPECT_EQ(run.replies[0].dump(), kVersionReply);
    EXPECT_NE(run.out.find("Error on plog initialization"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(folder.file("QuorVosk.log")));
    // The file is left as the user wrote it.
    EXPECT_EQ(voskt::readFile(folder.file("quor_settings.json")), R"({"logLevel":)");
}

// Each call record echoes its request. So 700 requests of about 10 KB each give roughly 7 MB of
// records, enough to roll the 1 MB log several times over. Only the current file and five numbered
// ones may remain.
TEST(LoggingTest, LogRollsAtOneMegabyteKeepingSixFiles)
{
    voskt::HostFolder folder;
    // About 7 MB of call records.
    const std::string padding(10000, 'x');
    const std::string request = R"({"method":"quor_vosk_version","args":")" + padding + R"("})";
    {
        std::ofstream requests(folder.file("requests"));
        for (int i = 0; i < 700; ++i)
            requests << request << '\n';
    }
    std::vector<std::string> argv = {
        folder.file("quor-host"), QUOR_VOSK_MODULE_PATH, "--file", folder.file("requests")};
    // Stdout goes to /dev/null because the console carries the same records as the log and would
    // grow just as large. Stderr is kept for the failure message.
    voskt::Child host(argv, folder.path(), "/dev/null", folder.file("host.err"));
    ASSERT_EQ(host.wait(), 0) << voskt::readFile(folder.file("host.err"));

    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        // The first check is a prefix test, so the loop matches names such as QuorVosk.3.log or
        // QuorVosk.log and skips settings, requests and host files.
        if (name.rfind("QuorVosk", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
            logs.push_back(name);
            EXPECT_LE(fs::file_size(entry.path()), 1000000u) << name;
        }
    }
    // Directory order is unspecified, so the names are sorted. "QuorVosk.1.log" sorts before
    // "QuorVosk.log" because '1' comes before 'l'.
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs,
        (std::vector<std::string>{
            "QuorVosk.1.log", "QuorVosk.2.log", "QuorVosk.3.log", "QuorVosk.4.log", "QuorVosk.5.log", "QuorVosk.log"}));
}

} // namespace
