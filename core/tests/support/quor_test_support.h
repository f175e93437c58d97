#pragma once

// Helpers shared by the module tests: throwaway folders, and running a piece
// of a test in a fresh child process (the logger and the settings objects of
// a module live for the whole process, so first-use behaviour needs one).

#include <boost/filesystem/path.hpp>
#include <functional>
#include <string>

namespace quortest {

// A fresh folder under the system's temporary folder (mode 0755, so that a
// child running as another user can read it), removed with its content when
// the object goes, sub-folders a test made unreadable included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    boost::filesystem::path fsPath() const { return path_; }

private:
    std::string path_;
};

struct ChildResult {
    int exitCode = -1;  // the child's exit status; -1 when it died of a signal
    int signal = 0;     // the signal that ended the child, if one did
    std::string value;  // what the body returned
    std::string out;    // everything the child wrote to standard output
    std::string err;    // everything the child wrote to standard error
};

// Forks; the child runs `body` and passes its return value back. A body that
// throws ends the child with status 3 and the exception text in `value`.
ChildResult runInChild(const std::function<std::string()>& body);

// Forks; the child runs `body` and exits with the status it returns (99 when
// it throws, with the exception text on its standard error).
ChildResult runInChildWithStatus(const std::function<int()>& body);

std::string readFile(const boost::filesystem::path& path);
// Writes the file, making its folder first when needed.
void writeFile(const boost::filesystem::path& path, const std::string& content);

} // namespace quortest
