#pragma once

// Test helpers: temporary folders, and running the built module in a child
// process (fresh logger, fresh settings object) with HOME pointing at a
// temporary home, as the editor would load it.

#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>
#include <string>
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

using Call = quortest::PluginCall;
using RunOptions = quortest::ModuleRunOptions;
using ModuleRun = quortest::ModuleRun;

// Loads the module in a child process with HOME=home, sends the requests
// in order and returns the replies. Fails the test when the child crashes.
ModuleRun runModule(const fs::path& home, const std::vector<std::string>& requests, const RunOptions& options = {});

std::string b64(const std::string& bytes);
std::string unb64(const std::string& text);

// Request text for a method and its arguments.
inline std::string request(const std::string& method, const json& args) { return quortest::requestText(method, args); }

// The module's settings file and log file below a home folder.
fs::path settingsFile(const fs::path& home);
fs::path logFile(const fs::path& home);

} // namespace tt
