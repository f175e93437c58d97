#pragma once

// Test helpers: temporary folders, and running the built module in a child
// process (fresh logger, fresh settings object) with HOME pointing at a
// temporary home, as the editor would load it.

#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tt {

namespace fs = boost::filesystem;
using json = nlohmann::json;

// A folder below /tmp, removed with everything in it at the end.
class TempDir : public quortest::TempDir {
public:
    const fs::path& path() const { return path_; }

private:
    fs::path path_ = fsPath();
};

using quortest::readFile;
using quortest::writeFile;

struct Call {
    bool returned = false;
    std::string reply;
    json parsed() const { return json::parse(reply); }
};

struct RunOptions {
    // Send each request through a fresh result string via the entry
    // function instead of one plug-in object.
    bool entryFunction = false;
    // Run the child as this user (when running as root); 0 keeps root.
    uid_t asUser = 0;
    // The child is ended (SIGALRM) when its requests take longer.
    unsigned timeLimitSeconds = 60;
};

struct ModuleRun {
    std::vector<Call> calls;
    std::string out; // the child's standard output (console log copy)
    std::string err; // the child's standard error
};

// Loads the module in a child process with HOME=home, sends the requests
// in order and returns the replies. Fails the test when the child crashes.
ModuleRun runModule(const fs::path& home, const std::vector<std::string>& requests, const RunOptions& options = {});

// Runs `body` in a child process (stdout and stderr captured); returns its
// exit status. For tests of the classes themselves that set up logging.
int runInChild(const std::function<int()>& body, std::string* out = nullptr, std::string* err = nullptr);

std::string b64(const std::string& bytes);
std::string unb64(const std::string& text);

// Request text for a method and its arguments.
std::string request(const std::string& method, const json& args);

// The module's settings file and log file below a home folder.
fs::path settingsFile(const fs::path& home);
fs::path logFile(const fs::path& home);

} // namespace tt
