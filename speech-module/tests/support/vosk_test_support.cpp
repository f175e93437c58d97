/*
 * Test helpers that run the real host as a child process in a throwaway folder holding its own
 * copy of the host, so settings and logs land there. run feeds request arguments and keeps every
 * stdout line that starts a reply; request, info and waitForRunning build on it, each call being a
 * new host process. PublishedRecord plays a server by creating the record block under the folder's
 * key, and record builds the values for it. The folder's destructor kills server-named processes
 * whose working folder is this folder, then removes any block left there.
 */
#include "vosk_test_support.h"

#include "quor/vosk/server_process.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace voskt {

namespace {

// Only stdout lines starting with this prefix are replies; log records and the destructor line are
// skipped.
constexpr char kReplyStart[] = "{\"data\":";

// A live process whose program file is called QuorVoskServer: the real
// server or a stand-in carrying its name.
bool runsProgramNamedServer(pid_t pid)
{
    boost::system::error_code ec;
    // The error-code overload returns false for a process that vanished or cannot be read, instead
    // of throwing.
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // A process that has ended does not count; the name test is a prefix match on the program
    // file's name.
    return !ec && !Quor::Vosk::processEnded(pid) &&
           exe.filename().string().rfind(Quor::Vosk::SERVER_PROGRAM_NAME, 0) == 0;
}

} // namespace

// The port is taken as 64 bits so tests can publish values such as 70000 that the module must
// reduce.
Quor::Vosk::ServerRecord record(quint32 address, quint64 port, qint64 pid)
{
    Quor::Vosk::ServerRecord r;
    r.address = address;
    r.port = port;
    r.pid = pid;
    return r;
}

bool waitUntilGone(pid_t pid)
{
    // The helper polls every 10 ms for up to 30 s and returns false if the process still has not
    // ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Quor::Vosk::processEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The canonical path is needed because it is what /proc/<pid>/cwd shows, so the destructor's
// comparison matches. dir_ must be built before this, so it has to be declared first.
HostFolder::HostFolder()
    : path_(fs::canonical(dir_.path()).string())
{
    // The host gets its own copy here, so the settings file and log it keeps next to its
    // executable are this folder's own.
    fs::copy_file(QUOR_HOST_PATH, file("quor-host"));
}

HostFolder::~HostFolder()
{
    // A server started here would outlive the test, with or without a
    // published record: end every one running in this folder, then remove
    // the block left behind (its key file is in this folder).
    boost::system::error_code ec;
    // The error-code overloads let the scan stop quietly rather than throw; only all-digit names
    // under /proc are processes.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        boost::system::error_code cwdError;
        // An unreadable cwd yields an empty path, which never equals path_, so that process is
        // skipped.
        if (fs::read_symlink(it->path() / "cwd", cwdError) != fs::path(path_) ||
            !runsProgramNamedServer(pid))
            continue;
        ::kill(pid, SIGKILL);
        // The helper waits for each kill so the block's creator is gone before the block is
        // removed.
        waitUntilGone(pid);
    }
    QSharedMemory memory;
    memory.setNativeKey(blockKey());
    // Attaching and then detaching as the last user removes a block left by a killed server or a
    // forged record.
    if (memory.attach())
        memory.detach();
}

void HostFolder::linkServer(const std::string& relative, const std::string& program) const
{
    const fs::path link = file(relative);
    fs::create_directories(link.parent_path());
    fs::create_symlink(program, link);
}

// The key is the absolute path of the key file in this folder. It names the same file the module
// uses relative to its current folder, and keeps different folders' blocks apart.
QString HostFolder::blockKey() const { return QString::fromStdString(file(Quor::Vosk::SHARED_MEMORY_GUID)); }

HostRun HostFolder::run(const std::vector<std::string>& requests) const
{
    std::vector<std::string> argv = {file("quor-host"), QUOR_VOSK_MODULE_PATH};
    argv.insert(argv.end(), requests.begin(), requests.end());
    // One pair of files per run: a server started by this run keeps writing
    // to them after the host has ended.
    const std::string stem = file("host-" + std::to_string(++runs_));
    const std::string outFile = stem + ".out";
    const std::string errFile = stem + ".err";
    HostRun run;
    {
        // The child lives in its own scope and is finished with before its files are read.
        Child host(argv, path_, outFile, errFile);
        run.status = host.wait();
    }
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kReplyStart, 0) == 0)
            run.replies.push_back(nlohmann::json::parse(line));
    return run;
}

nlohmann::json HostFolder::request(const std::string& method) const
{
    // The method name is pasted into the request text as it stands, with empty args.
    const HostRun r = run({R"({"method":")" + method + R"(","args":{}})"});
    // Anything other than exactly one reply throws, carrying stdout and stderr.
    if (r.replies.size() != 1)
        throw std::runtime_error("no reply to " + method + ": " + r.out + r.err);
    return r.replies.front();
}

Info HostFolder::info() const
{
    const nlohmann::json reply = request("quor_vosk_server_info");
    // data is JSON text inside a string, so it is parsed a second time to reach the fields.
    const nlohmann::json data = nlohmann::json::parse(reply.at("data").get<std::string>());
    Info info;
    info.running = data.at("running").get<bool>();
    info.host = data.at("host").get<std::string>();
    info.pid = data.at("pid").get<long long>();
    info.port = data.at("port").get<unsigned>();
    return info;
}

std::string HostFolder::errors() const
{
    std::string all;
    // Every run's stderr file is joined, because a server started by an earlier run keeps writing
    // to that run's file.
    for (int i = 1; i <= runs_; ++i)
        all += readFile(file("host-" + std::to_string(i) + ".err"));
    return all;
}

Info HostFolder::waitForRunning(bool wanted) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Info i = info();
    // info is polled every 50 ms for up to 30 s. The last result is returned even if it still
    // differs from wanted, so callers must check running.
    while (i.running != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        i = info();
    }
    return i;
}

PublishedRecord::PublishedRecord(const HostFolder& folder, const Quor::Vosk::ServerRecord& record)
{
    memory_.setNativeKey(folder.blockKey());
    // Creation fails if a block with this key already exists; the Qt error text is passed on in
    // the exception.
    if (!memory_.create(Quor::Vosk::ServerRecord::Size))
        throw std::runtime_error("cannot create the block: " + memory_.errorString().toStdString());
    record.write(memory_.data());
}

// Detaching as the only user removes the block, so a loop can publish a fresh record on its next
// pass.
PublishedRecord::~PublishedRecord() { memory_.detach(); }

} // namespace voskt
