#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quortest {

TempDir::TempDir()
{
    const auto base = boost::filesystem::temp_directory_path() / "quor-test-XXXXXX";
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    boost::filesystem::path p(path);
    if (p.has_parent_path())
        boost::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

ChildResult runInChild(const std::function<std::string()>& body)
{
    TempDir scratch;
    const std::string valueFile = scratch.path() + "/value";
    const std::string outFile = scratch.path() + "/out";
    const std::string errFile = scratch.path() + "/err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        int code = 0;
        std::string value;
        try {
            value = body();
        } catch (const std::exception& e) {
            value = e.what();
            code = 3;
        }
        writeFile(valueFile, value);
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.value = readFile(valueFile);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

} // namespace quortest
