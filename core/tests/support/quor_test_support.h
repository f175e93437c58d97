#pragma once

// Helpers shared by every folder's tests: throwaway folders, child
// processes with their output, running a piece of a test in a fresh child
// process (the logger and the settings objects of a module live for the whole
// process, so first-use behaviour needs one), and driving a built module the
// way the editor does, in this process or in a child with its own HOME.

#include "module_loader.h"

#include <boost/filesystem/path.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quortest {

// A fresh folder under the system's temporary folder (mode 0755, so that a
// child running as another user can read it), removed with its content when
// the object goes, sub-folders a test made unreadable included. A folder
// that is kept stays with its content, and its path goes to standard error.
class TempDir {
public:
    TempDir();
    // Kept for inspection when the environment variable `keepVariable` is set
    // (to anything but an empty text) at the folder's end.
    explicit TempDir(std::string keepVariable);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    boost::filesystem::path fsPath() const { return path_; }
    // A path inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Keeps the folder whatever the environment says.
    void keep() { keep_ = true; }

private:
    bool kept() const;

    std::string path_;
    std::string keepVariable_;
    bool keep_ = false;
};

struct ChildResult {
    int exitCode = -1; // the child's exit status; -1 when it died of a signal
    int signal = 0;    // the signal that ended the child, if one did
    std::string value; // what the body returned
    std::string out;   // everything the child wrote to standard output
    std::string err;   // everything the child wrote to standard error
};

// Forks; the child runs `body` and passes its return value back. A body that
// throws ends the child with status 3 and the exception text in `value`.
ChildResult runInChild(const std::function<std::string()>& body);

// Forks; the child runs `body` and exits with the status it returns (99 when
// it throws, with the exception text on its standard error).
ChildResult runInChildWithStatus(const std::function<int()>& body);

// Makes `path` the current folder for the object's lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    boost::filesystem::path previous_;
};

// A program started with `argv` (argv[0] a path) in `cwd`, in a process group
// of its own, standard input from /dev/null, standard output and error going
// to files. Killed (signal 9) and reaped on destruction if still running.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile,
        const std::string& errFile);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end (up to `seconds`, then kills it); the exit status, or
    // -1 when it died of a signal.
    int wait(int seconds = 60);
    // Still running (not ended, not reaped).
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

struct CommandResult {
    int status = -1; // exit status; -1 when it died of a signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a shell command line (sh -c) in `cwd` (empty: the current folder) and
// waits for it (at most `seconds`). Quote what the line takes as words.
CommandResult runCommand(const std::string& commandLine, const std::string& cwd = "", int seconds = 120);

// `text` as one shell word.
std::string shellQuote(const std::string& text);

// One request's outcome.
struct PluginCall {
    bool returned = false; // what the entry function or executeRequest returned
    std::string reply;     // the reply text
    nlohmann::json parsed() const { return nlohmann::json::parse(reply); }
};

// {"method":method,"args":args}
std::string requestText(const std::string& method, const nlohmann::json& args);

// One request to a loaded module: through a fresh plug-in object, or with
// `viaEntry` through the JSON entry function with an empty result string.
PluginCall callPlugin(quorhost::Module& module, const std::string& request, bool viaEntry = false);
// One request on a plug-in object the test keeps.
PluginCall callPlugin(quorhost::QuorPluginApi& object, const std::string& request);

struct ModuleRunOptions {
    // Send each request through the entry function (a fresh result string
    // each) instead of one plug-in object.
    bool entryFunction = false;
    // Run the child as this user and group id (when running as root); 0
    // keeps the test's user.
    uid_t asUser = 0;
    // The child is ended (SIGALRM) when its requests take longer.
    unsigned timeLimitSeconds = 60;
};

struct ModuleRun {
    std::vector<PluginCall> calls; // one per request, in order
    std::string out;               // the child's standard output (console log copy)
    std::string err;               // the child's standard error
};

// Loads the module at `modulePath` in a child process with HOME=home, sends
// the requests in order and returns the replies. A child that fails or
// crashes fails the test.
ModuleRun runModuleInChild(const std::string& modulePath, const std::string& home,
    const std::vector<std::string>& requests, const ModuleRunOptions& options = {});

std::string readFile(const boost::filesystem::path& path);
// Writes the file, making its folder first when needed.
void writeFile(const boost::filesystem::path& path, const std::string& content);

// The names in a folder, sorted: what a request left there.
std::vector<std::string> namesIn(const boost::filesystem::path& folder);

} // namespace quortest
