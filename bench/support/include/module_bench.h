#pragma once

// Shared by the benchmarks that measure a module through its JSON entry:
// one operation measured in a child process of its own (processor time,
// wall time and the child's peak memory during the operation), whole
// programs measured the same way from outside, and one request through a
// module loaded with the host's loader.

#include <functional>
#include <string>
#include <vector>

namespace quorbench {

struct Run {
    double cpu = 0;     // user + system seconds of the operation
    double wall = 0;    // elapsed seconds of the operation
    double peakMiB = 0; // peak resident memory while the operation ran
    bool ok = false;
};

using Operation = std::function<bool()>;

// Forks; in the child `prepare` runs first (neither timed nor counted in
// the peak, which is reset after it, with earlier writes flushed to disk)
// and returns the operation to measure. The peak includes what the child
// holds when the operation starts.
Run measureInChild(const std::function<Operation()>& prepare);

// Runs `argv` as a program of its own (output to /dev/null): its processor
// time, wall time and peak memory from the kernel's accounting of the child.
Run measureProgram(const std::vector<std::string>& argv);

// Keeps the better of two runs of one case: a failed run replaces any
// earlier one only when no run succeeded, a successful one replaces a
// failed or slower one.
void keepBest(Run& best, const Run& run, bool first);

// QUOR_BENCH_ROUNDS, or `fallback` when it is not set.
int rounds(int fallback);

// One request through the JSON entry of the module at `path` (loaded once
// per process through the host's loader); the operation succeeds when
// `accept` accepts the reply, otherwise it prints the start of the reply.
Operation moduleCall(const std::string& path, std::string request, std::function<bool(const std::string&)> accept);
// The same with `expect` to be found in the reply.
Operation moduleCall(const std::string& path, std::string request, std::string expect);

// A home folder for the module at `home`: settings that keep its log to
// fatal records (its console copy would fill the report); HOME points
// there from now on, and the provider's store (DEVCSP_STORE_DIR) is
// home/store. Installs the test PKI (certmgr at `certmgr`) into home/pki;
// false when that fails.
bool prepareModuleHome(const std::string& home, const std::string& certmgr);

// Runs a shell command with its output discarded; true on exit status 0.
bool sh(const std::string& command);

} // namespace quorbench
