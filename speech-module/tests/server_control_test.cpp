// The module and QuorVoskServer in separate processes, as in the editor: the
// host starts, queries and kills the real server through the module, and the
// two meet only through the semaphore and the shared-memory record.

#include "quor/vosk/server_process.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

using nlohmann::json;

const std::string kProgram = QUOR_VOSK_SERVER_PATH;
const std::string kNotStarted = R"({"data":null,"error":"Vosk server not started."})";

struct Layout {
    const char* name;
    const char* link;  // where the program is placed in the host's folder
    const char* named; // how the module names it
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class ServerControlTest : public ::testing::TestWithParam<Layout> { };

TEST_P(ServerControlTest, StartInfoSecondStartKill)
{
    voskt::HostFolder folder;
    folder.linkServer(GetParam().link, kProgram);

    const json started = folder.request("quor_vosk_server_start");
    ASSERT_TRUE(started.at("error").is_null()) << started;
    // The first answer comes before the server has published its record.
    const json first = json::parse(started.at("data").get<std::string>());
    EXPECT_EQ(first.size(), 4u);

    const voskt::Info info = folder.waitForRunning(true);
    ASSERT_TRUE(info.running) << folder.errors();
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.port, 1234u);
    EXPECT_TRUE(Quor::Vosk::isServerProcess(info.pid, {kProgram, 0})) << info.pid;

    const json again = folder.request("quor_vosk_server_start");
    EXPECT_EQ(again.dump(),
        json({{"data", nullptr},
                 {"error", std::string(GetParam().named) + " is started (pid=" + std::to_string(info.pid) + ")"}})
            .dump());
    EXPECT_EQ(folder.info().pid, info.pid);

    // A second server started by hand in the same folder gives way to it.
    voskt::Child second({kProgram}, folder.path(), folder.file("second.out"), folder.file("second.err"));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(voskt::readFile(folder.file("second.err")).find("is work 127.0.0.1:1234 id=" + std::to_string(info.pid)),
        std::string::npos)
        << voskt::readFile(folder.file("second.err"));

    EXPECT_EQ(folder.request("quor_vosk_server_kill").dump(), R"({"data":"","error":null})");
    // The kill answers once the server is gone, so the next look agrees.
    const voskt::Info after = folder.info();
    EXPECT_FALSE(after.running);
    EXPECT_EQ(after.pid, 0);
    EXPECT_EQ(after.host, "");
    EXPECT_FALSE(Quor::Vosk::isServerProcess(info.pid, {kProgram, 0}));
    EXPECT_EQ(folder.request("quor_vosk_server_kill").dump(), kNotStarted);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ServerControlTest,
    ::testing::Values(Layout{"InModulesFolder", "QuorModules/QuorVoskServer", "./QuorModules/QuorVoskServer"},
        Layout{"InCurrentFolder", "QuorVoskServer", "./QuorVoskServer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerRestartTest, NewServerStartsAfterKillMinus9)
{
    voskt::HostFolder folder;
    folder.linkServer("QuorModules/QuorVoskServer", kProgram);
    ASSERT_TRUE(folder.request("quor_vosk_server_start").at("error").is_null());
    const voskt::Info first = folder.waitForRunning(true);
    ASSERT_TRUE(first.running) << folder.errors();

    ASSERT_EQ(::kill(static_cast<pid_t>(first.pid), SIGKILL), 0);
    ASSERT_TRUE(voskt::waitUntilGone(static_cast<pid_t>(first.pid)));

    // The block it left behind is removed, and a new server takes its place.
    ASSERT_TRUE(folder.request("quor_vosk_server_start").at("error").is_null());
    const voskt::Info second = folder.waitForRunning(true);
    ASSERT_TRUE(second.running) << folder.errors();
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(second.port, 1234u);
    EXPECT_EQ(folder.request("quor_vosk_server_kill").dump(), R"({"data":"","error":null})");
}

TEST(ServerPortTest, PortOptionIsReportedAsItsLow16Bits)
{
    voskt::HostFolder folder;
    voskt::Child server(
        {kProgram, "--port", "70000"}, folder.path(), folder.file("server.out"), folder.file("server.err"));
    const voskt::Info info = folder.waitForRunning(true);
    ASSERT_TRUE(info.running) << voskt::readFile(folder.file("server.err"));
    EXPECT_EQ(info.port, 4464u);
    EXPECT_EQ(info.pid, server.pid());
    EXPECT_EQ(folder.request("quor_vosk_server_kill").dump(), R"({"data":"","error":null})");
    EXPECT_EQ(server.wait(), -1);
}

TEST(ServerKillSafetyTest, RecordNamingAnotherProcessIsNoServerForStartInfoAndKill)
{
    voskt::HostFolder folder;
    voskt::HostFolder elsewhere;
    folder.linkServer("QuorModules/QuorVoskServer", kProgram);
    voskt::Child sleeper({"/bin/sleep", "600"}, folder.path(), "/dev/null", "/dev/null");
    // Another program that goes by the server's name, in another folder.
    const std::string sameName = elsewhere.file("QuorVoskServer");
    boost::filesystem::copy_file("/bin/sleep", sameName);
    voskt::Child sameNamed({sameName, "600"}, elsewhere.path(), "/dev/null", "/dev/null");

    const struct {
        const char* name;
        qint64 pid;
    } cases[] = {
        {"a sleep", sleeper.pid()},
        {"a QuorVoskServer elsewhere", sameNamed.pid()},
        {"id 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voskt::PublishedRecord forged(folder, voskt::record(0x7F000001u, 1234, c.pid));
        const voskt::Info info = folder.info();
        EXPECT_FALSE(info.running);
        EXPECT_EQ(info.pid, 0);
        EXPECT_EQ(info.port, 0u);
        EXPECT_EQ(folder.request("quor_vosk_server_kill").dump(), kNotStarted);
        // Start agrees: it launches a server, which finds the block taken
        // and gives way.
        const json started = folder.request("quor_vosk_server_start");
        EXPECT_TRUE(started.at("error").is_null()) << started;
        EXPECT_FALSE(json::parse(started.at("data").get<std::string>()).at("running").get<bool>());
        const std::string gaveWay = "is work 127.0.0.1:1234 id=" + std::to_string(c.pid);
        for (int i = 0; i < 3000 && folder.errors().find(gaveWay) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(folder.errors().find(gaveWay), std::string::npos) << folder.errors();
        EXPECT_TRUE(sleeper.running());
        EXPECT_TRUE(sameNamed.running());
    }
}

} // namespace
