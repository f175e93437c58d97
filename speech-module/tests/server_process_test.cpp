// The guard in front of the kill signal: only a running QuorVoskServer named
// by the record is ever signalled.

#include "quor/vosk/server_process.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using namespace Quor::Vosk;

namespace {

// A harmless program that carries the server's name: a copy of sleep.
class ServerNamedSleep {
public:
    explicit ServerNamedSleep(const voskt::HostFolder& folder)
    {
        const std::string program = folder.file("QuorVoskServer");
        fs::copy_file("/bin/sleep", program);
        child_ = std::make_unique<voskt::Child>(std::vector<std::string>{program, "600"}, folder.path(),
                                                "/dev/null", "/dev/null");
        // Until exec the child still runs this test program.
        const std::string exe = "/proc/" + std::to_string(child_->pid()) + "/exe";
        for (int i = 0; i < 1000 && fs::read_symlink(exe).filename() != "QuorVoskServer"; ++i)
            ::usleep(10000);
    }
    voskt::Child& child() { return *child_; }

private:
    std::unique_ptr<voskt::Child> child_;
};

TEST(ServerProcessTest, OnlyProcessesOfTheServerProgramQualify)
{
    voskt::HostFolder folder;
    voskt::Child sleeper({"/bin/sleep", "600"}, folder.path(), "/dev/null", "/dev/null");
    ServerNamedSleep server(folder);

    const struct {
        qint64 pid;
        bool expected;
    } cases[] = {
        {server.child().pid(), true},
        {sleeper.pid(), false},
        {::getpid(), false},
        {0, false},
        {-1, false},
        {-static_cast<qint64>(sleeper.pid()), false},
        {static_cast<qint64>(INT_MAX) + 1 + server.child().pid(), false},
        {1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isQuorVoskServerProcess(c.pid), c.expected) << "pid " << c.pid;
}

TEST(ServerProcessTest, EndedServerNoLongerQualifies)
{
    voskt::HostFolder folder;
    ServerNamedSleep server(folder);
    const pid_t pid = server.child().pid();
    ASSERT_TRUE(isQuorVoskServerProcess(pid));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(voskt::waitUntilGone(pid));
    // A zombie is no running server.
    EXPECT_FALSE(isQuorVoskServerProcess(pid));
    server.child().wait();
    EXPECT_FALSE(isQuorVoskServerProcess(pid));
}

TEST(ServerProcessTest, KillRefusesAnUnrelatedProcess)
{
    voskt::HostFolder folder;
    voskt::Child sleeper({"/bin/sleep", "600"}, folder.path(), "/dev/null", "/dev/null");
    const KillOutcome outcome = killServerProcess(sleeper.pid());
    EXPECT_EQ(outcome.result, KillResult::NotServer);
    EXPECT_TRUE(sleeper.running());
}

TEST(ServerProcessTest, KillEndsTheServerBeforeReturning)
{
    voskt::HostFolder folder;
    ServerNamedSleep server(folder);
    const KillOutcome outcome = killServerProcess(server.child().pid());
    EXPECT_EQ(outcome.result, KillResult::Killed);
    EXPECT_EQ(outcome.error, 0);
    // This process is the parent here: the kill reaped it as well.
    EXPECT_FALSE(server.child().running());
}

TEST(ServerProcessTest, ProgramIsLookedUpInTheCurrentFolderFirst)
{
    voskt::HostFolder folder;
    const quortest::CurrentFolder inFolder(folder.path());
    bool found = true;
    EXPECT_EQ(findServerProgram(found), "./QuorModules/QuorVoskServer");
    EXPECT_FALSE(found);
    folder.linkServer("QuorModules/QuorVoskServer", "/bin/true");
    EXPECT_EQ(findServerProgram(found), "./QuorModules/QuorVoskServer");
    EXPECT_TRUE(found);
    folder.linkServer("QuorVoskServer", "/bin/true");
    EXPECT_EQ(findServerProgram(found), "./QuorVoskServer");
    EXPECT_TRUE(found);
}

} // namespace
