// Signing and verifying 64 MiB through the development provider, against the
// GOST hash alone (the floor: the same file read and hashed in-process with
// GOST R 34.11-2012 256 in 64 KiB steps) and, for reference, the openssl
// command-line tool with the same key and hash, measured in the same run and
// printed as ratios to the floor. Every case runs in a child process that
// reads the input file and writes its output file; the peak memory of the
// provider's children is reported against input plus output.
//
// Signing: load the key, hash, sign the attributes, encode; attached signing
// also copies the content into the message. Verification: decode, hash,
// check the signature, the signer's identifiers and the chain to the root;
// attached verification also hands the content back (a copy) and writes it.
//
//   bench_devcsp [MiB]        (default 64; DEVCSP_LIB / DEVCSP_CERTMGR override the paths,
//                              DEVCSP_BENCH_ROUNDS the number of rounds)
#include "bench_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
using namespace quorbench;
using Bytes = std::vector<uint8_t>;

struct Run {
    double seconds = 0; // processor time (user + system) of the child and what it waited for
    double wall = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs fn in a child process; time from fork to exit, peak resident memory of the child.
Run inChild(const std::function<bool()>& fn)
{
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn() ? 0 : 1);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.seconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    r.peakKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return r;
}

bool sh(const std::string& cmd)
{
    if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0)
        return true;
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return false;
}

bool providerVerify(const ProviderApi& a, const std::string& sig, const std::string& data, bool detached)
{
    Buffer s = readFile(sig);
    CRYPT_VERIFY_MESSAGE_PARA vp{};
    vp.cbSize = sizeof vp;
    vp.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    CADES_VERIFICATION_PARA cv{};
    cv.dwSize = sizeof cv;
    cv.dwCadesType = CADES_BES;
    CADES_VERIFY_MESSAGE_PARA p{sizeof p, &vp, &cv};
    PCADES_VERIFICATION_INFO info = nullptr;
    bool ok;
    if (detached) {
        Buffer d = readFile(data);
        const BYTE* pb[] = {d.data.get()};
        DWORD cb[] = {static_cast<DWORD>(d.size)};
        ok = a.CadesVerifyDetachedMessage(&p, 0, s.data.get(), static_cast<DWORD>(s.size), 1, pb, cb, &info);
    } else {
        PCRYPT_DATA_BLOB content = nullptr;
        ok = a.CadesVerifyMessage(&p, 0, s.data.get(), static_cast<DWORD>(s.size), &content, &info);
        if (ok && content) {
            writeFile(data, content->pbData, content->cbData);
            a.CadesFreeBlob(content);
        }
    }
    ok = ok && info && info->dwStatus == 0;
    if (info)
        a.CadesFreeVerificationInfo(info);
    return ok;
}

long fileKiB(const std::string& p)
{
    struct stat st { };
    return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : 0;
}
} // namespace

int main(int argc, char** argv)
{
    size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    const char* lib = std::getenv("DEVCSP_LIB") ? std::getenv("DEVCSP_LIB") : DEVCSP_LIB_PATH;
    const char* certmgr = std::getenv("DEVCSP_CERTMGR") ? std::getenv("DEVCSP_CERTMGR") : DEVCSP_CERTMGR_PATH;
    char tmpl[] = "/tmp/devcsp-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, pki = dir + "/pki", in = dir + "/input";
    setenv("DEVCSP_STORE_DIR", (dir + "/store").c_str(), 1);
    if (!sh(std::string(certmgr) + " test-pki --install --dir " + pki)) {
        std::fprintf(stderr, "certmgr test-pki failed\n");
        return 1;
    }
    sh("cat " + pki + "/root.pem " + pki + "/ca.pem > " + dir + "/chain.pem");
    {
        Bytes data(mib << 20);
        uint64_t x = 88172645463325252ULL;
        for (size_t i = 0; i < data.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&data[i], &x, std::min<size_t>(8, data.size() - i));
        }
        writeFile(in, data.data(), data.size());
    }
    ProviderApi a = loadProvider(lib);
    // Rounds (DEVCSP_BENCH_ROUNDS, default 7): on a shared, busy machine the
    // best round of each case is the one least disturbed by the others.
    const int reps =
        std::getenv("DEVCSP_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("DEVCSP_BENCH_ROUNDS"))) : 7;
    const std::string key = " -signer " + pki + "/user256.pem -inkey " + pki + "/user256.key";
    std::printf("devcsp benchmark: %zu MiB, GOST R 34.11-2012 256, best of %d rounds, processor time\n\n", mib, reps);

    struct Case {
        const char* name;
        bool provider;
        std::string out;
        std::function<bool()> fn;
        Run run;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, bool provider, const std::string& out, std::function<bool()> fn) {
        cases.push_back({name, provider, out, std::move(fn), {}});
    };
    add("GOST hash (the floor)", false, "", [&] { return gostHash(in); });
    add("openssl dgst", false, "", [&] { return sh("openssl dgst -engine gost -md_gost12_256 " + in); });
    add("openssl cms sign detached", false, dir + "/o.det", [&] {
        return sh("openssl cms -sign -engine gost -binary -md md_gost12_256 -cades" + key + " -in " + in +
            " -outform DER -out " + dir + "/o.det");
    });
    add("openssl cms sign attached", false, dir + "/o.att", [&] {
        return sh("openssl cms -sign -engine gost -binary -nodetach -md md_gost12_256 -cades" + key + " -in " + in +
            " -outform DER -out " + dir + "/o.att");
    });
    add("provider sign detached", true, dir + "/p.det", [&] { return providerSign(a, in, dir + "/p.det", true); });
    add("provider sign attached", true, dir + "/p.att", [&] { return providerSign(a, in, dir + "/p.att", false); });
    add("openssl cms verify detached", false, "", [&] {
        return sh("openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/o.det -content " + in +
            " -CAfile " + dir + "/chain.pem -out /dev/null");
    });
    add("openssl cms verify attached", false, dir + "/o.out", [&] {
        return sh("openssl cms -verify -engine gost -binary -inform DER -in " + dir + "/o.att -CAfile " + dir +
            "/chain.pem -out " + dir + "/o.out");
    });
    add("provider verify detached", true, "", [&] { return providerVerify(a, dir + "/p.det", in, true); });
    add("provider verify attached", true, dir + "/p.out",
        [&] { return providerVerify(a, dir + "/p.att", dir + "/p.out", false); });
    // Rounds over all cases, keeping each case's best: load from other processes
    // spreads over the cases instead of hitting one of them.
    for (int rep = 0; rep < reps; ++rep)
        for (auto& c : cases) {
            Run r = inChild(c.fn);
            if (rep == 0 || !r.ok || (c.run.ok && r.seconds < c.run.seconds))
                c.run = r;
        }
    const Run& hash = cases[0].run;
    std::printf("%-30s %9s %8s %9s %10s\n", "case", "cpu s", "x hash", "wall s", "peak MiB");
    bool allOk = true;
    for (const auto& c : cases) {
        allOk = allOk && c.run.ok;
        std::printf("%-30s %9.3f %8.2f %9.3f %10.1f%s\n", c.name, c.run.seconds, c.run.seconds / hash.seconds,
            c.run.wall, c.run.peakKiB / 1024.0, c.run.ok ? "" : "  FAILED");
    }
    std::printf("\nPeak memory of the provider cases against input + output:\n");
    long inKiB = fileKiB(in);
    for (const auto& c : cases) {
        if (!c.provider)
            continue;
        long outKiB = c.out.empty() ? 0 : fileKiB(c.out);
        std::printf("  %-28s peak %7.1f MiB, input + output %7.1f MiB, excess %6.1f MiB\n", c.name,
            c.run.peakKiB / 1024.0, (inKiB + outKiB) / 1024.0, (c.run.peakKiB - inKiB - outKiB) / 1024.0);
    }
    std::printf("\nTargets: detached signing <= 1.05 x hash, attached signing <= 1.20 x hash.\n"
                "Verification checks the signature, the signer's identifiers and the chain to the root; attached\n"
                "verification also returns the content (a copy) and writes it to a file.\n");
    if (!std::getenv("DEVCSP_BENCH_KEEP"))
        sh("rm -rf " + dir);
    return allOk ? 0 : 1;
}
