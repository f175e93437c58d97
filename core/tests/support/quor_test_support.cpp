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
    boost::filesystem::permissions(path_, boost::filesystem::perms(0755));
}

TempDir::~TempDir()
{
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms(0755) | fs::add_perms, ec);
    fs::remove_all(path_, ec);
}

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

ChildResult runInChildWithStatus(const std::function<int()>& body)
{
    TempDir scratch;
    const std::string outFile = scratch.path() + "/out";
    const std::string errFile = scratch.path() + "/err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, 1);
        ::dup2(err, 2);
        int code = 99;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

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

} // namespace quortest
