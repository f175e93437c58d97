/*
 * Runs benchmark operations and external programs in separate processes and returns their CPU
 * seconds, wall seconds, peak resident MiB and success as a Run. measureInChild forks and lets the
 * child build and time an Operation. The child sends the three figures back through a pipe, while
 * measureProgram execs a command and takes its figures from wait4. keepBest folds repeated runs
 * into one and rounds picks how many to do. moduleCall wraps a cached module's entry function as
 * an Operation, and prepareModuleHome points HOME at a scratch tree first.
 */
#include "module_bench.h"

#include "module_loader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

namespace quorbench {

namespace {

double cpuSeconds(const rusage& ru)
{
    // User plus system time; the microsecond fields are summed before dividing, so 1 s + 500000 µs
    // and 0 s + 250000 µs give 1.75.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return cpuSeconds(ru);
}

double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Peak resident memory of this process since the last reset, in MiB.
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

} // namespace

Run measureInChild(const std::function<Operation()>& prepare)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Operation op = prepare();
        // Files written by earlier cases and by `prepare` are flushed first:
        // their write-back is not charged to the operation measured.
        sync();
        // Writing 5 to clear_refs resets the kernel's peak RSS (VmHWM), so peakMiB covers only the
        // timed operation and not prepare.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double c0 = cpuSeconds(), w0 = wallSeconds();
        // An empty Operation counts as a failure without being called.
        const bool ok = op && op();
        const double figures[3] = {cpuSeconds() - c0, wallSeconds() - w0, peakMiB()};
        (void)!write(fds[1], figures, sizeof figures);
        std::fflush(nullptr);
        // _exit skips the static destructors and atexit handlers inherited from the parent; the
        // exit status alone carries success.
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Run r;
    double figures[3] = {0, 0, 0};
    // A short read, as when the child dies before writing, leaves the figures at zero; ok still
    // comes from the exit status.
    if (read(fds[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures)) {
        r.cpu = figures[0];
        r.wall = figures[1];
        r.peakMiB = figures[2];
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

Run measureProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // argv must not be empty: args[0] is the program execvp looks up on PATH.
    args.push_back(nullptr);
    sync();
    std::fflush(nullptr);
    const double w0 = wallSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(args[0], args.data());
        // 127 marks a failed exec, as the shell does, and makes ok false.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.wall = wallSeconds() - w0;
    r.cpu = cpuSeconds(ru);
    // ru_maxrss is reported in KiB on Linux, hence the division by 1024.
    r.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void keepBest(Run& best, const Run& run, bool first)
{
    // The first run is always kept; after that a failed run never replaces the best, and a
    // successful one replaces a failed best or one with more CPU, so ok 2.0 s then ok 1.5 s keeps
    // 1.5 s.
    if (first || (run.ok && (!best.ok || run.cpu < best.cpu)))
        best = run;
}

int rounds(int fallback)
{
    const char* text = std::getenv("QUOR_BENCH_ROUNDS");
    // A value below 1 or not a number (atoi gives 0) becomes 1.
    return text ? std::max(1, std::atoi(text)) : fallback;
}

Operation moduleCall(const std::string& path, std::string request, std::function<bool(const std::string&)> accept)
{
    // Modules are cached by path and never unloaded, so the captured entry stays callable for the
    // whole process; only the first call for a path pays the load.
    static std::map<std::string, std::unique_ptr<quorhost::Module>> loaded;
    std::unique_ptr<quorhost::Module>& module = loaded[path];
    if (!module)
        module = std::make_unique<quorhost::Module>(path);
    const quorhost::EntryFunction entry = module->entry();
    return [entry, request = std::move(request), accept = std::move(accept)] {
        std::string result;
        const bool ok = entry(request, result);
        if (!ok || !accept(result)) {
            std::fprintf(stderr, "unexpected reply: %.300s\n", result.c_str());
            return false;
        }
        return true;
    };
}

Operation moduleCall(const std::string& path, std::string request, std::string expect)
{
    return moduleCall(path, std::move(request),
        [expect = std::move(expect)](const std::string& reply) { return reply.find(expect) != std::string::npos; });
}

// The command runs in a subshell with all output discarded; the result is true only when system
// returns 0.
bool sh(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool prepareModuleHome(const std::string& home, const std::string& certmgr)
{
    // Set in this process, so children started later inherit them.
    setenv("HOME", home.c_str(), 1);
    setenv("DEVCSP_STORE_DIR", (home + "/store").c_str(), 1);
    return sh("mkdir -p " + home + "/.Quor/editor && echo '{\"logLevel\":\"fatal\"}' > " + home +
               "/.Quor/editor/settings.json") &&
        sh(certmgr + " test-pki --install --dir " + home + "/pki");
}

} // namespace quorbench
