/*
 * Implements the shared test helpers: temporary folders that remove themselves, a scoped current
 * folder, file reading and writing, and ways of running code in another process.
 * runInChildWithStatus forks and captures the child's standard output and error through files in a
 * TempDir, and runInChild builds on it by passing the body's text back through one more file.
 * Child starts a program in a process group of its own, and runCommand wraps it for sh -c.
 * callPlugin and runModuleInChild drive a loaded module through its plug-in object or its entry
 * function, the latter in a child whose replies come back in a file of length-prefixed records.
 */
#include "quor_test_support.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quortest {

// mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string; the folder it
// makes has mode 0700, widened to 0755 so that another user can read it.
TempDir::TempDir()
{
    const auto base = boost::filesystem::temp_directory_path() / "quor-test-XXXXXX";
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    boost::filesystem::permissions(path_, boost::filesystem::perms(0755));
}

// Delegates first, so the folder exists before the variable name is stored; the variable itself is
// read only at destruction.
TempDir::TempDir(std::string keepVariable)
    : TempDir()
{
    keepVariable_ = std::move(keepVariable);
}

// keep() wins; otherwise the variable counts only when set and non-empty, so a variable set to ""
// removes the folder like an unset one.
bool TempDir::kept() const
{
    if (keep_)
        return true;
    const char* value = keepVariable_.empty() ? nullptr : std::getenv(keepVariable_.c_str());
    return value && *value;
}

TempDir::~TempDir()
{
    namespace fs = boost::filesystem;
    if (kept()) {
        std::fprintf(stderr, "test files kept in %s\n", path_.c_str());
        return;
    }
    // Every step uses the error_code form so the destructor never throws; permissions are widened
    // to add 0755 first, so remove_all can enter sub-folders a test set to mode 0.
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms(0755) | fs::add_perms, ec);
    fs::remove_all(path_, ec);
}

// The old folder is saved before the change; a bad path throws from the constructor, so no
// destructor runs and nothing is restored.
CurrentFolder::CurrentFolder(const std::string& path)
    : previous_(boost::filesystem::current_path())
{
    boost::filesystem::current_path(path);
}

CurrentFolder::~CurrentFolder()
{
    boost::system::error_code ec;
    // A restore that fails is ignored, because a destructor must not throw.
    boost::filesystem::current_path(previous_, ec);
}

// A file that cannot be opened reads as an empty string rather than an error.
std::string readFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const boost::filesystem::path& path, const std::string& content)
{
    if (path.has_parent_path())
        boost::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> namesIn(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

ChildResult runInChildWithStatus(const std::function<int()>& body)
{
    TempDir scratch;
    const std::string outFile = scratch.path() + "/out";
    const std::string errFile = scratch.path() + "/err";
    // stdio is flushed before fork so that buffered output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The files lie in the parent's scratch folder; _exit skips destructors, so the child's
        // copy of scratch never removes it and only the parent does.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // 99 marks a body that threw; the message goes to the redirected standard error and so
        // ends up in ChildResult::err.
        int code = 99;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        // _exit skips stdio flushing, hence the explicit flush.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    // A normal exit gives its status with signal 0; death by a signal gives exitCode -1 and the
    // signal's number.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

// The value goes through a file, so text of any size comes back; a child that dies before writing
// it leaves no file, and value reads as empty.
ChildResult runInChild(const std::function<std::string()>& body)
{
    TempDir scratch;
    const std::string valueFile = scratch.path() + "/value";
    ChildResult r = runInChildWithStatus([&] {
        int code = 0;
        std::string value;
        try {
            value = body();
        } catch (const std::exception& e) {
            value = e.what();
            code = 3;
        }
        writeFile(valueFile, value);
        return code;
    });
    r.value = readFile(valueFile);
    return r;
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
    const std::string& errFile)
{
    // The c_str pointers stay valid because argv outlives the fork and the exec; execv needs the
    // list to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        // 126 when an output file, /dev/null or the folder cannot be opened, 127 when execv itself
        // returns.
        if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

// The kill happens only when neither wait() nor running() has reaped the child; the waitpid
// afterwards keeps a zombie from being left behind.
Child::~Child()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Polls every 5 ms and sends SIGKILL on each pass after the deadline until the reap, so wait(0) on
// a running program returns -1; status_ is kept, so calling it again returns the same result.
int Child::wait(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!reaped_) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (r < 0)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline)
            ::kill(pid_, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Child::running()
{
    if (reaped_)
        return false;
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    // Reaped here, or already by someone else in this process.
    if (r != 0)
        reaped_ = true;
    return r == 0;
}

// The inner block destroys the Child before the output files are read; wait has already reaped it,
// so the destructor sends no kill.
CommandResult runCommand(const std::string& commandLine, const std::string& cwd, int seconds)
{
    TempDir scratch;
    CommandResult r;
    {
        Child child({"/bin/sh", "-c", commandLine}, cwd.empty() ? boost::filesystem::current_path().string() : cwd,
            scratch.file("out"), scratch.file("err"));
        r.status = child.wait(seconds);
    }
    r.out = readFile(scratch.file("out"));
    r.err = readFile(scratch.file("err"));
    return r;
}

// Each quote closes the quoted text, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// nlohmann's default object sorts its keys, so requestText("m", {1}) gives
// {"args":[1],"method":"m"}.
std::string requestText(const std::string& method, const nlohmann::json& args)
{
    return nlohmann::json{{"method", method}, {"args", args}}.dump();
}

// The host reaches the plug-in object through its own declaration of the
// interface, as the editor does; to the undefined-behaviour checker that is
// a different type from the module's, so its type check is left out here.
__attribute__((no_sanitize("vptr"))) PluginCall callPlugin(quorhost::QuorPluginApi& object, const std::string& request)
{
    PluginCall call;
    call.returned = object.executeRequest(request.data(), request.size());
    call.reply.assign(object.getResultString(), object.getResultLength());
    return call;
}

// With viaEntry the entry function fills call.reply, which starts empty; otherwise a new plug-in
// object serves this one call and is released on return.
PluginCall callPlugin(quorhost::Module& module, const std::string& request, bool viaEntry)
{
    if (viaEntry) {
        PluginCall call;
        call.returned = module.entry()(request, call.reply);
        return call;
    }
    const boost::shared_ptr<quorhost::QuorPluginApi> object = module.factory()();
    return callPlugin(*object, request);
}

ModuleRun runModuleInChild(const std::string& modulePath, const std::string& home,
    const std::vector<std::string>& requests, const ModuleRunOptions& options)
{
    // The replies come back through a file: the child may write more than
    // a pipe holds before the parent reads.
    TempDir replies;
    // When the child runs as another user, the folder is opened to all users so the child can
    // still create the reply file.
    const std::string replyFile = replies.file("replies");
    if (options.asUser != 0)
        boost::filesystem::permissions(replies.path(), boost::filesystem::perms(0777));

    const ChildResult child = runInChildWithStatus([&]() -> int {
        // A request that blocks ends the child instead of the test run.
        ::alarm(options.timeLimitSeconds);
        ::setenv("HOME", home.c_str(), 1);
        // setgid must come before setuid, because once the user id is dropped the group can no
        // longer be changed; exit 80 marks that failure, and without root the option is ignored.
        if (options.asUser != 0 && ::geteuid() == 0) {
            if (::setgid(options.asUser) != 0 || ::setuid(options.asUser) != 0)
                return 80;
        }
        quorhost::Module module(modulePath);
        boost::shared_ptr<quorhost::QuorPluginApi> object = module.factory()();
        std::string text;
        for (const std::string& r : requests) {
            const PluginCall call = options.entryFunction ? callPlugin(module, r, true) : callPlugin(*object, r);
            // Each record is 1 or 0, a space, the reply's byte length, a newline, then the raw
            // reply, so replies may contain newlines: a true call replying {} gives "1 2\n{}".
            text += (call.returned ? "1 " : "0 ") + std::to_string(call.reply.size()) + "\n" + call.reply;
        }
        object.reset();
        std::ofstream f(replyFile, std::ios::binary);
        f << text;
        // 81 when writing the replies failed.
        return f ? 0 : 81;
    });
    EXPECT_EQ(child.exitCode, 0) << "module child failed (signal " << child.signal << "); stderr:\n" << child.err;

    ModuleRun run;
    run.out = child.out;
    run.err = child.err;
    std::istringstream in(readFile(replyFile));
    for (;;) {
        int returned;
        std::size_t size;
        if (!(in >> returned >> size))
            break;
        // Skips the newline after the length, so the read starts at the reply's first byte.
        in.get();
        PluginCall call;
        call.returned = returned == 1;
        call.reply.resize(size);
        in.read(call.reply.data(), static_cast<std::streamsize>(size));
        run.calls.push_back(std::move(call));
    }
    EXPECT_EQ(run.calls.size(), requests.size());
    // Pads with default calls (false, empty reply) or cuts the list short, so callers can index by
    // request even after the size mismatch has failed the test.
    run.calls.resize(requests.size());
    return run;
}

} // namespace quortest
