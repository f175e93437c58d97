#pragma once

// Helpers shared by the module tests: throwaway folders, and running a piece
// of a test in a fresh child process (the logger and the settings objects of
// a module live for the whole process, so first-use behaviour needs one).

#include <functional>
#include <string>

namespace quortest {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ChildResult {
    int exitCode = -1;  // the child's exit status; -1 when it died of a signal
    std::string value;  // what the body returned
    std::string out;    // everything the child wrote to standard output
    std::string err;    // everything the child wrote to standard error
};

// Forks; the child runs `body` and passes its return value back. A body that
// throws ends the child with status 3 and the exception text in `value`.
ChildResult runInChild(const std::function<std::string()>& body);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

} // namespace quortest
