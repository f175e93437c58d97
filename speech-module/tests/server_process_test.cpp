// The guard in front of the kill signal: only the server this module starts
// (the program it would launch, or the creator of the record's block) is
// ever signalled.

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

// A harmless program that carries the server's name: a copy of sleep at
// `folder`/QuorVoskServer.
class ServerNamedSleep {
public:
    // The constructor copies sleep to `folder`/QuorVoskServer and runs it for 600 s from that
    // folder. It then polls /proc/<pid>/exe every 10 ms, at most 1000 times (about 10 s), until
    // the link names the copy.
    explicit ServerNamedSleep(const std::string& folder)
    {
        const std::string program = folder + "/QuorVoskServer";
        fs::copy_file("/bin/sleep", program);
        child_ = std::make_unique<voskt::Child>(std::vector<std::string>{program, "600"}, folder, "/dev/null",
                                                "/dev/null");
        // Until exec the child still runs this test program.
        const std::string exe = "/proc/" + std::to_string(child_->pid()) + "/exe";
        for (int i = 0; i < 1000 && fs::read_symlink(exe).filename() != "QuorVoskServer"; ++i)
            ::usleep(10000);
    }
    voskt::Child& child() { return *child_; }

private:
    // The Child is held through a pointer so that it can be built in the body, after the copy
    // exists.
    std::unique_ptr<voskt::Child> child_;
};

// The program the module would launch from `folder`.
ServerIdentity launchedFrom(const voskt::HostFolder& folder, qint64 blockCreator = 0)
{
    // canonical resolves links to the real file, which is the same path /proc/<pid>/exe shows, so
    // the identity and a running process can match. blockCreator 0 stands for no creator.
    return {fs::canonical(folder.file("QuorVoskServer")).string(), blockCreator};
}

// A process qualifies in two ways: it runs the exact canonical launch program, or it is the block
// creator, whatever its program. A same-named copy elsewhere, another program, an empty identity,
// this process, 0, -1 and init are all refused. So are a negated id, which kill would treat as a
// process group, and 2^31 + serverPid, which does not fit a 32-bit pid_t.
TEST(ServerProcessTest, OnlyTheProgramTheModuleLaunchesOrTheBlockCreatorQualifies)
{
    voskt::HostFolder folder;
    voskt::HostFolder elsewhere;
    voskt::Child sleeper({"/bin/sleep", "600"}, folder.path(), "/dev/null", "/dev/null");
    ServerNamedSleep server(folder.path());
    ServerNamedSleep sameName(elsewhere.path());
    const ServerIdentity identity = launchedFrom(folder);
    const qint64 serverPid = server.child().pid();

    const struct {
        const char* name;
        qint64 pid;
        ServerIdentity identity;
        bool expected;
    } cases[] = {
        {"the program at the launch path", serverPid, identity, true},
        {"the same name in another folder", sameName.child().pid(), identity, false},
        {"another program", sleeper.pid(), identity, false},
        {"another program that created the block", sleeper.pid(), launchedFrom(folder, sleeper.pid()), true},
        {"the same name, block made by another", sameName.child().pid(), launchedFrom(folder, sleeper.pid()), false},
        {"no program to launch", serverPid, ServerIdentity{}, false},
        {"this process", ::getpid(), identity, false},
        {"id 0", 0, ServerIdentity{"", 0}, false},
        {"id -1", -1, ServerIdentity{"", -1}, false},
        {"a process group", -static_cast<qint64>(serverPid), identity, false},
        {"beyond the id range", static_cast<qint64>(INT_MAX) + 1 + serverPid, identity, false},
        {"init", 1, identity, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isServerProcess(c.pid, c.identity), c.expected) << c.name << ", pid " << c.pid;
}

// After SIGKILL the child is a zombie until wait reaps it. It must be refused in both states.
TEST(ServerProcessTest, EndedServerNoLongerQualifies)
{
    voskt::HostFolder folder;
    ServerNamedSleep server(folder.path());
    const pid_t pid = server.child().pid();
    // The server is both the launch program and the block creator here, so either rule alone would
    // accept it while it runs.
    const ServerIdentity identity = launchedFrom(folder, pid);
    ASSERT_TRUE(isServerProcess(pid, identity));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(voskt::waitUntilGone(pid));
    // A zombie is no running server.
    EXPECT_FALSE(isServerProcess(pid, identity));
    server.child().wait();
    EXPECT_FALSE(isServerProcess(pid, identity));
}

// The launch identity is /bin/true's real path, so neither the plain sleep nor the same-named copy
// matches. Both must get NotServer and keep running.
TEST(ServerProcessTest, KillRefusesAnyOtherProcess)
{
    voskt::HostFolder folder;
    voskt::HostFolder elsewhere;
    folder.linkServer("QuorVoskServer", "/bin/true");
    voskt::Child sleeper({"/bin/sleep", "600"}, folder.path(), "/dev/null", "/dev/null");
    ServerNamedSleep sameName(elsewhere.path());
    for (voskt::Child* other : {&sleeper, &sameName.child()}) {
        const KillOutcome outcome = killServerProcess(other->pid(), launchedFrom(folder));
        EXPECT_EQ(outcome.result, KillResult::NotServer) << other->pid();
        EXPECT_TRUE(other->running()) << other->pid();
    }
}

// The kill returns Killed with error 0 only after the process is gone. As the parent, this process
// sees it already reaped.
TEST(ServerProcessTest, KillEndsTheServerBeforeReturning)
{
    voskt::HostFolder folder;
    ServerNamedSleep server(folder.path());
    const KillOutcome outcome = killServerProcess(server.child().pid(), launchedFrom(folder));
    EXPECT_EQ(outcome.result, KillResult::Killed);
    EXPECT_EQ(outcome.error, 0);
    // This process is the parent here: the kill reaped it as well.
    EXPECT_FALSE(server.child().running());
}

// The current folder's ./QuorVoskServer wins when present, and the QuorModules path comes next.
// With neither present, the QuorModules path is still returned with found false. found starts true
// so its clearing is visible.
TEST(ServerProcessTest, ProgramIsLookedUpInTheCurrentFolderFirst)
{
    voskt::HostFolder folder;
    const quortest::CurrentFolder inFolder(folder.path());
    bool found = true;
    EXPECT_EQ(findServerProgram(found), "./QuorModules/QuorVoskServer");
    EXPECT_FALSE(found);
    // With no program found, the identity has an empty program but still carries the block creator
    // it was given.
    EXPECT_EQ(serverIdentity(42).program, "");
    EXPECT_EQ(serverIdentity(42).blockCreator, 42);

    folder.linkServer("QuorModules/QuorVoskServer", "/bin/true");
    EXPECT_EQ(findServerProgram(found), "./QuorModules/QuorVoskServer");
    EXPECT_TRUE(found);
    // The identity names the real file, as the kernel does for a process.
    EXPECT_EQ(serverIdentity(0).program, fs::canonical("/bin/true").string());

    folder.linkServer("QuorVoskServer", "/bin/false");
    EXPECT_EQ(findServerProgram(found), "./QuorVoskServer");
    EXPECT_TRUE(found);
    EXPECT_EQ(serverIdentity(0).program, fs::canonical("/bin/false").string());
}

} // namespace
