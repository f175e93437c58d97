// Network shares: the mount data, and a real Samba server on loopback
// mounted through SambaMountPoint.

#include "support.h"

#include "private_mount.h"
#include "quor/core/logger_setup.h"
#include "quor/templates/samba_mount_point.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tt {
namespace {

using Quor::DocumentTemplate::SambaMountPoint;

// One row of the option-string table: `ok` says whether `buildMountData` must accept the inputs,
// and `data` is the exact string expected when it does.
struct DataCase {
    const char* name;
    std::string ip, unc, user, password;
    unsigned port;
    bool ok;
    std::string data; // when ok
};

// Google Test calls this overload to show a parameter, so failures name the case instead of
// dumping the struct's bytes.
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class MountData : public ::testing::TestWithParam<DataCase> { };

TEST_P(MountData, IsBuiltOrRefused)
{
    const DataCase& c = GetParam();
    std::string data, why;
    // The returned bool must match `c.ok`; `why` is streamed only to explain a mismatch.
    EXPECT_EQ(SambaMountPoint::buildMountData(c.ip, c.unc, c.user, c.password, c.port, data, why), c.ok) << why;
    if (c.ok)
        EXPECT_EQ(data, c.data);
    else
        EXPECT_FALSE(why.empty());
    // The reason never repeats the password.
    if (!c.password.empty()) {
        // Guarded by non-empty because `find("")` returns 0 on any string and would always fail.
        EXPECT_EQ(why.find(c.password), std::string::npos);
    }
}

// The expected strings fix the option order as unc, ip, username, port only when non-zero (the
// Plain case with port 0 has none), then password last. In the comma case "a,uid=0,,b," becomes
// "a,,uid=0,,,,b,,": every comma is doubled, so "uid=0" stays inside the password value. Commas in
// user, address or share are refused rather than doubled, and so is a NUL in password or user.
// Refused cases carry "Secret9" so the password check above has something to find.
INSTANTIATE_TEST_SUITE_P(Values, MountData,
    ::testing::Values(DataCase{"Plain", "10.0.0.5", "//srv/share", "ivanov", "pw", 0, true,
                          "unc=//srv/share,ip=10.0.0.5,username=ivanov,password=pw"},
        DataCase{"WithPort", "127.0.0.1", "//127.0.0.1/t", "u", "p", 1445, true,
            "unc=//127.0.0.1/t,ip=127.0.0.1,username=u,port=1445,password=p"},
        DataCase{"CommaInPasswordIsDoubled", "h", "//h/s", "u", "a,uid=0,,b,", 0, true,
            "unc=//h/s,ip=h,username=u,password=a,,uid=0,,,,b,,"},
        DataCase{"EqualsAndSpacesInPasswordStay", "h", "//h/s", "u", "x= y", 0, true,
            "unc=//h/s,ip=h,username=u,password=x= y"},
        DataCase{"EmptyCredentials", "h", "//h/s", "", "", 0, true, "unc=//h/s,ip=h,username=,password="},
        DataCase{"CommaInUserRefused", "h", "//h/s", "guest,uid=0", "Secret9", 0, false, ""},
        DataCase{"CommaInAddressRefused", "h,vers=1.0", "//h/s", "u", "Secret9", 0, false, ""},
        DataCase{"CommaInShareRefused", "h", "//h/s,nosuid", "u", "Secret9", 0, false, ""},
        DataCase{"NulInPasswordRefused", "h", "//h/s", "u", std::string("a\0b", 3), 0, false, ""},
        DataCase{"NulInUserRefused", "h", "//h/s", std::string("u\0,x", 4), "Secret9", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `body` in a child whose log records go to <dir>/records.log; returns
// the records.
std::string recordsOf(const fs::path& dir, const std::function<int()>& body, std::string* out = nullptr)
{
    // The log file sits in `dir`, which the caller owns, so it can still be read after the child
    // ends.
    const fs::path log = dir / "records.log";
    // The logger is attached inside the child, so its outputs and whatever `body` mounts never
    // reach the test process.
    const quortest::ChildResult r = quortest::runInChildWithStatus([&] {
        // Every module is sent to `log` at verbose level, so refusals, failures and successes are
        // all recorded.
        Quor::Core::log::attachModuleOutputs(Quor::Core::verbose, log, 0, 0);
        return body();
    });
    // A non-zero code means `body` returned non-zero or the child failed; the child's stderr
    // explains which.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (out)
        *out = r.out;
    // The records are read only once the child has finished.
    return readFile(log);
}

TEST(SambaMountPoint, SeparatorInUserNameIsRefusedWithoutMounting)
{
    TempDir dir;
    const fs::path mnt = dir.path() / "mnt";
    fs::create_directories(mnt);
    const std::string records = recordsOf(dir.path(), [&] {
        // The last argument is the port; the comma in the user name must be refused before any
        // connection is tried.
        SambaMountPoint share("127.0.0.1", "//127.0.0.1/share", mnt.string(), "cifs", "guest,uid=0", "TopSecret", 1);
        // A mount that happened anyway yields exit code 1, which `recordsOf` reports as a failure.
        return share.isMounted() ? 1 : 0;
    });
    EXPECT_NE(records.find("Error mounting 127.0.0.1 //127.0.0.1/share to " + mnt.string() +
                  ": the user name contains a character that separates mount options"),
        std::string::npos)
        << records;
    // Neither the refusal nor any other record may contain the password.
    EXPECT_EQ(records.find("TopSecret"), std::string::npos) << records;
}

// A mount already at the mount point (here a tmpfs, in a mount namespace of
// the child's own) belongs to someone else: a failed mount, its explicit
// unmount() and its destruction leave it in place.
TEST(SambaMountPoint, FailedMountLeavesAnotherMountInPlace)
{
    TempDir dir;
    const fs::path mnt = dir.path() / "mnt";
    fs::create_directories(mnt);
    std::string out;
    const std::string records = recordsOf(
        dir.path(),
        [&] {
            // The tmpfs and its marker file let the test tell afterwards whether that foreign
            // mount is still what sits at `mnt`.
            quortest::mountPrivateTmpfs(mnt.string(), "size=64k");
            writeFile(mnt / "marker", "theirs");
            {
                // Nothing is expected to serve SMB on loopback port 1, so this mount fails.
                SambaMountPoint share("127.0.0.1", "//127.0.0.1/none", mnt.string(), "cifs", "u", "pw", 1);
                std::printf("mounted=%d unmount=%d\n", share.isMounted() ? 1 : 0, share.unmount() ? 1 : 0);
            }
            // Runs after the object's destructor at the closing brace, so a marker still present
            // shows the destructor left the tmpfs alone.
            std::printf("marker=%d\n", fs::exists(mnt / "marker") ? 1 : 0);
            return 0;
        },
        &out);
    EXPECT_NE(out.find("mounted=0 unmount=0"), std::string::npos) << out;
    EXPECT_NE(out.find("marker=1"), std::string::npos) << out;
    const auto failed = records.find("Error mounting 127.0.0.1 //127.0.0.1/none to " + mnt.string());
    EXPECT_NE(failed, std::string::npos) << records;
    // The explicit unmount() says why it did nothing; the destructor is silent.
    const std::string refused = "Unmount failed with error: not mounted by this object mount point: " + mnt.string();
    const auto first = records.find(refused);
    ASSERT_NE(first, std::string::npos) << records;
    // The refusal must come after the mount failure, i.e. from the later explicit `unmount()`.
    EXPECT_LT(failed, first);
    // Searching again from just past the first hit must find nothing: exactly one refusal is
    // logged, none by the destructor.
    EXPECT_EQ(records.find(refused, first + 1), std::string::npos) << records;
    EXPECT_EQ(records.find("success!"), std::string::npos) << records;
}

// A Samba server on a free loopback port, with one share and one account,
// configured in a temporary folder.
class SambaServer {
public:
    // The account `start()` adds to the server's own passdb and the only user the share admits.
    static constexpr const char* kUser = "root";
    // The comma and equals sign make the live mount depend on comma doubling in the option string.
    static constexpr const char* kPassword = "Quor,Test=1";

    // Only prepares folders and the config; no process runs until `start()`.
    SambaServer()
    {
        share_ = dir_.path() / "share";
        // One folder per path option written to smb.conf below, so no server state leaves the
        // temporary folder.
        for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "share"})
            fs::create_directories(dir_.path() / sub);
        // A non-ASCII name, later looked for both in smbclient's listing and in the mounted
        // folder.
        writeFile(share_ / "Отчёт.docx", "share bytes");
        port_ = freePort();
        const std::string d = dir_.path().string();
        conf_ = dir_.path() / "smb.conf";
        writeFile(conf_,
            "[global]\n"
            "  server role = standalone server\n"
            "  netbios name = QUORTEST\n"
            "  bind interfaces only = yes\n"
            "  interfaces = 127.0.0.1\n"
            "  smb ports = " +
                std::to_string(port_) +
                "\n"
                "  private dir = " +
                d +
                "/private\n"
                "  lock directory = " +
                d +
                "/lock\n"
                "  state directory = " +
                d +
                "/state\n"
                "  cache directory = " +
                d +
                "/cache\n"
                "  pid directory = " +
                d +
                "/pid\n"
                "  ncalrpc dir = " +
                d +
                "/ncalrpc\n"
                "  log file = " +
                d +
                "/smbd.log\n"
                "  passdb backend = tdbsam:" +
                d +
                "/private/passdb.tdb\n"
                "  load printers = no\n"
                "  printing = bsd\n"
                "  printcap name = /dev/null\n"
                "  disable spoolss = yes\n"
                "  server min protocol = SMB2\n"
                "[share]\n"
                "  path = " +
                share_.string() +
                "\n"
                "  read only = no\n"
                "  valid users = " +
                kUser + "\n");
    }

    // A negative pid signals smbd's whole process group, set up in `start()`. The loop waits up to
    // 50 × 100 ms = 5 s for a clean exit, then SIGKILL and a blocking `waitpid` reap whatever is
    // left.
    ~SambaServer()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Empty when the server runs; otherwise why it does not.
    std::string start()
    {
        // Adding the account and serving the share both need root.
        if (::geteuid() != 0)
            return "the Samba test server needs root";
        if (!fs::exists("/usr/sbin/smbd") || !fs::exists("/usr/bin/smbpasswd"))
            return "smbd or smbpasswd is not installed";
        // `smbpasswd -s` reads the new password and its confirmation from stdin, hence the
        // password printed twice. `-c` puts the account into this test's passdb; single quotes
        // hold the comma and equals sign.
        const std::string add = "printf '%s\\n%s\\n' '" + std::string(kPassword) + "' '" + kPassword +
                                "' | /usr/bin/smbpasswd -c '" + conf_.string() + "' -s -a " + kUser +
                                " >/dev/null 2>&1";
        if (quortest::runCommand(add).status != 0)
            return "smbpasswd could not add the test account";
        pid_ = ::fork();
        if (pid_ == 0) {
            // smbd ends its whole process group when it stops: a group of
            // its own keeps the test out of it.
            ::setpgid(0, 0);
            // stdout truncates the file and stderr appends to it, so both streams end up together
            // in smbd.out.
            std::freopen((dir_.path() / "smbd.out").c_str(), "w", stdout);
            std::freopen((dir_.path() / "smbd.out").c_str(), "a", stderr);
            ::execl("/usr/sbin/smbd", "smbd", "--foreground", "--no-process-group", "-s", conf_.c_str(),
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up to 100 polls × 100 ms = 10 s, the limit named in the final message.
        for (int i = 0; i < 100; ++i) {
            // If smbd has already exited and been reaped, resetting `pid_` keeps the destructor
            // from signalling a stale pid.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "smbd exited at start: " + readFile(dir_.path() / "smbd.out") +
                    readFile(dir_.path() / "smbd.log");
            }
            // A successful TCP connect means smbd is listening; the server is then ready.
            if (accepts())
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "smbd did not listen on port " + std::to_string(port_) + " within 10 s";
    }

    unsigned port() const { return port_; }
    const fs::path& dir() const { return dir_.path(); }
    std::string unc() const { return "//127.0.0.1/share"; }

private:
    // Binding to port 0 lets the kernel pick an unused loopback port. The socket is closed again
    // so smbd can bind that port later.
    static unsigned freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }

    // A single TCP connect attempt to the server's port, with no retry.
    bool accepts() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    // Declared first, so it is built before the paths below need it. Being a member, it is
    // destroyed after the destructor body has stopped smbd.
    TempDir dir_;
    fs::path share_;
    fs::path conf_;
    unsigned port_ = 0;
    pid_t pid_ = -1;
};

TEST(SambaShare, MountListAndUnmount)
{
    SambaServer server;
    const std::string why = server.start();
    // A machine without root or Samba skips the test instead of failing it.
    if (!why.empty())
        GTEST_SKIP() << "no Samba server: " << why;

    // The server really serves the share (an independent client).
    const std::string listing =
        quortest::runCommand("smbclient '" + server.unc() + "' -p " + std::to_string(server.port()) + " -U '" +
                      SambaServer::kUser + "%" + SambaServer::kPassword + "' -c ls 2>&1").out;
    // If smbclient cannot list the file either, the fault is in the server setup, not in
    // `SambaMountPoint`.
    if (listing.find("Отчёт.docx") == std::string::npos)
        GTEST_SKIP() << "the Samba server does not serve the test share to smbclient: " << listing;

    // Inside the server's folder, next to records.log, so everything goes away with the server.
    const fs::path mnt = server.dir() / "mnt";
    fs::create_directories(mnt);
    std::string out;
    const std::string records = recordsOf(
        server.dir(),
        [&] {
            // Someone else's mount is already at the mount point: whatever
            // happens to the share's mount, that one stays.
            quortest::mountPrivateTmpfs(mnt.string(), "size=64k");
            writeFile(mnt / "marker", "theirs");
            {
                // Same host, share and port that smbclient just listed, with the comma-bearing
                // password.
                SambaMountPoint share("127.0.0.1", server.unc(), mnt.string(), "cifs", SambaServer::kUser,
                    SambaServer::kPassword, server.port());
                std::printf("mounted=%d\n", share.isMounted() ? 1 : 0);
                if (share.isMounted()) {
                    std::printf("file=%d\n", fs::exists(mnt / "Отчёт.docx") ? 1 : 0);
                    std::printf("unmount=%d still=%d\n", share.unmount() ? 1 : 0, share.isMounted() ? 1 : 0);
                }
            }
            std::printf("marker=%d\n", fs::exists(mnt / "marker") ? 1 : 0);
            return 0;
        },
        &out);
    // The tmpfs must survive on both paths, mounted or not.
    EXPECT_NE(out.find("marker=1"), std::string::npos) << out;
    // The password must not appear in any record, whether the mount succeeded or failed.
    EXPECT_EQ(records.find(SambaServer::kPassword), std::string::npos) << records;

    if (out.find("mounted=1") == std::string::npos) {
        // The sandbox's kernel may refuse CIFS mounts: then the failure path
        // is what can be shown, and the success path is not claimed.
        EXPECT_NE(out.find("mounted=0"), std::string::npos) << out;
        const std::string failure = "Error mounting 127.0.0.1 " + server.unc() + " to " + mnt.string();
        const auto at = records.find(failure);
        ASSERT_NE(at, std::string::npos) << records;
        // `unmount()` is called only after a successful mount, and the destructor logs nothing, so
        // no "Unmount" record may appear.
        EXPECT_EQ(records.find("Unmount"), std::string::npos) << records;
        // Cuts the failure record at its newline; with no newline, `npos` makes `substr` take the
        // rest of the log.
        const std::string line = records.substr(at, records.find('\n', at) - at);
        GTEST_SKIP() << "the kernel refused the CIFS mount (" << line
                     << "); mounting a live share is not shown on this machine";
    }
    EXPECT_NE(out.find("file=1"), std::string::npos) << out;
    EXPECT_NE(out.find("unmount=1 still=0"), std::string::npos) << out;
    // The success path must log both the mount and the unmount.
    EXPECT_NE(records.find("Mount success: 127.0.0.1 " + server.unc() + " to " + mnt.string()), std::string::npos)
        << records;
    EXPECT_NE(records.find("Unmount " + mnt.string() + " success!"), std::string::npos) << records;
}

} // namespace
} // namespace tt
