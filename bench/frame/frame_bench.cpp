// Cost of one "version" request through the directory module's plug-in
// object, with logging at "info" to its file, against the floor of one JSON
// parse and compact dump of the same request in the same process.

#include "module_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double bestMicrosPerCall(F&& f, int calls, int rounds)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i)
            f();
        const std::chrono::duration<double, std::micro> dt = Clock::now() - t0;
        best = std::min(best, dt.count() / calls);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const char* module = argc > 1 ? argv[1] : LDAP_MODULE_PATH;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
    char home[] = "/tmp/quor-frame-bench-XXXXXX";
    if (!::mkdtemp(home))
        return 2;
    ::setenv("HOME", home, 1);

    // The steady state of an editor session: a settings file written long
    // ago, which each request checks but need not parse again.
    const std::string editor = std::string(home) + "/.Quor/editor";
    std::system(("mkdir -p '" + editor + "'").c_str());
    const std::string settings = editor + "/QuorLDAPClient.json";
    if (FILE* f = std::fopen(settings.c_str(), "w")) {
        std::fputs("{\n  \"logLevel\": \"info\",\n  \"pass\": \"\",\n  \"user\": \"\"\n}", f);
        std::fclose(f);
    }
    const struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ::utimes(settings.c_str(), old);

    // Records also go to standard output (the console copy): keep them off
    // the report.
    const int report = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);

    quorhost::Module m(module);
    auto plugin = m.factory()();
    const std::string request = R"({"method":"version","args":null})";
    std::size_t sink = 0;
    plugin->executeRequest(request.data(), request.size()); // first call sets up logging

    const double floor = bestMicrosPerCall(
        [&] {
            const auto doc = nlohmann::json::parse(request);
            sink += doc.dump().size();
        },
        calls, 5);
    const double full = bestMicrosPerCall(
        [&] {
            plugin->executeRequest(request.data(), request.size());
            sink += plugin->getResultLength();
        },
        calls, 5);

    std::fflush(stdout);
    ::dup2(report, 1);
    const double ratio = full / floor;
    std::printf("frame: %d calls per round, best of 5 rounds (checksum %zu)\n", calls, sink);
    std::printf("  json parse + dump (floor)      %8.3f us/request\n", floor);
    std::printf("  \"version\" through the object   %8.3f us/request  (log at info to %s/.Quor/logs)\n", full, home);
    std::printf("  ratio                          %8.2fx  target <= 4x: %s\n", ratio, ratio <= 4.0 ? "MET" : "NOT MET");
    std::string cleanup = std::string("rm -rf '") + home + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
