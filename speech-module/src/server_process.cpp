#include "quor/vosk/server_process.h"

#include "quor/core/log.h"

#include <QProcess>
#include <QStringList>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Quor::Vosk {

namespace {

constexpr char kProgramHere[] = "./QuorVoskServer";
constexpr char kProgramInModules[] = "./QuorModules/QuorVoskServer";

// How long a kill waits for the server to end before answering.
constexpr int kExitWaitMs = 3000;

std::string procPath(qint64 pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Process state letter from /proc/<pid>/stat ('Z' for a zombie), or 0 when
// there is no such process.
char processState(qint64 pid)
{
    std::ifstream in(procPath(pid, "stat"));
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // "pid (comm) S ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// A pidfd keeps naming the process it was opened for even when the id is
// reused, so the check and the signal cannot hit two different processes.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int signalPidFd(int fd)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0));
#else
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}

void waitForExit(qint64 pid, int pidFd)
{
    if (pidFd >= 0) {
        // The pidfd becomes readable when the process has ended.
        pollfd p{pidFd, POLLIN, 0};
        if (::poll(&p, 1, kExitWaitMs) >= 0)
            return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitWaitMs);
    while (!processEnded(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

bool processEnded(qint64 pid)
{
    const char state = processState(pid);
    if (state == 0)
        return true;
    if (state != 'Z' && state != 'X')
        return false;
    boost::system::error_code ec;
    int threads = 0;
    for (boost::filesystem::directory_iterator it(procPath(pid, "task"), ec), end; !ec && it != end; it.increment(ec))
        ++threads;
    return threads <= 1;
}

std::string findServerProgram(bool& found)
{
    boost::system::error_code ec;
    std::string path = kProgramHere;
    if (!boost::filesystem::exists(path, ec))
        path = kProgramInModules;
    found = boost::filesystem::exists(path, ec);
    return path;
}

bool startServerProgram(const std::string& path)
{
    QLOG_INFO << "Start " << path;
    qint64 pid = 0;
    const bool started = QProcess::startDetached(QString::fromStdString(path), QStringList(), QString(), &pid);
    if (started)
        QLOG_INFO << "Started " << path << " pid=" << pid;
    else
        QLOG_ERROR << "Cannot start " << path;
    return started;
}

ServerIdentity serverIdentity(qint64 blockCreator)
{
    ServerIdentity identity;
    identity.blockCreator = blockCreator;
    bool found = false;
    const std::string program = findServerProgram(found);
    if (found) {
        // The kernel names a process's executable by its real path.
        boost::system::error_code ec;
        const boost::filesystem::path real = boost::filesystem::canonical(program, ec);
        if (!ec)
            identity.program = real.string();
    }
    return identity;
}

bool isServerProcess(qint64 pid, const ServerIdentity& identity)
{
    // 0 and negative ids would signal whole process groups, or every process.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    if (processEnded(pid))
        return false;
    if (pid == identity.blockCreator)
        return true;
    if (identity.program.empty())
        return false;
    boost::system::error_code ec;
    std::string exe = boost::filesystem::read_symlink(procPath(pid, "exe"), ec).string();
    if (ec)
        return false;
    // A program file replaced while running shows as "path (deleted)".
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe == identity.program;
}

KillOutcome killServerProcess(qint64 pid, const ServerIdentity& identity)
{
    KillOutcome outcome;
    if (pid <= 0 || pid > INT_MAX)
        return outcome;
    const auto id = static_cast<pid_t>(pid);
    const int pidFd = openPidFd(id);
    if (pidFd < 0 && errno == ESRCH)
        return outcome;
    if (!isServerProcess(pid, identity)) {
        if (pidFd >= 0)
            ::close(pidFd);
        return outcome;
    }

    int rc = pidFd >= 0 ? signalPidFd(pidFd) : ::kill(id, SIGKILL);
    if (rc != 0 && pidFd >= 0 && errno == ENOSYS)
        rc = ::kill(id, SIGKILL);
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0)
        waitForExit(pid, pidFd);
    // Reaps the server when this process happens to be its parent.
    ::waitpid(id, nullptr, WNOHANG);
    if (rc == 0) {
        outcome.result = KillResult::Killed;
    } else {
        outcome.result = KillResult::Failed;
        outcome.error = error;
    }
    if (pidFd >= 0)
        ::close(pidFd);
    return outcome;
}

} // namespace Quor::Vosk
