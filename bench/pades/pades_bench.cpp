// PAdES signing of a large PDF against podofosign (PoDoFo's own signing tool)
// on the same file with the same GOST key, in the same run, and the peak
// memory of signing a 200 MB PDF. Each case runs in a child process; its
// processor time and peak memory come from the kernel's accounting.
//
//   bench_pades [ROUNDS]     (default 3; the PDFs are made by make_pdf.py)
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/pades/PAdESTypeSigner.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Quor::Crypto;

struct Usage {
    double cpu = 0; // user + system seconds
    double peakMiB = 0;
    int status = -1;
};

Usage inChild(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    struct rusage usage { };
    wait4(pid, &status, 0, &usage);
    Usage u;
    u.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    u.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

int shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double fileMiB(const std::string& path)
{
    struct stat st { };
    stat(path.c_str(), &st);
    return static_cast<double>(st.st_size) / (1024.0 * 1024.0);
}

int padesSign(const std::string& in, const std::string& out)
{
    SignOptions options;
    options.file = in;
    options.outputFile = out;
    options.searchString = "Иванов";
    options.attachType = SignAttachType::PAdES;
    options.provider = CryptoProvider::CryptoPro;
    auto signer = CryptoProviderFactory::getSigner(CryptoProvider::CryptoPro);
    if (!signer)
        return 2;
    PAdESTypeSigner pades(signer);
    InternalSignOptions internal;
    const auto result = pades.sign(options, internal);
    return result && result->success ? 0 : 1;
}

Usage best(int rounds, const std::function<int()>& body)
{
    Usage least;
    for (int i = 0; i < rounds; ++i) {
        const Usage u = inChild(body);
        if (u.status != 0)
            return u;
        if (i == 0 || u.cpu < least.cpu)
            least = u;
    }
    return least;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char pattern[] = "/tmp/bench_pades.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string store = dir + "/store", pki = dir + "/pki";
    setenv("DEVCSP_STORE_DIR", store.c_str(), 1);
    if (shell("/opt/cprocsp/bin/amd64/certmgr test-pki --install --dir " + pki + " > /dev/null") != 0) {
        std::fprintf(stderr, "certmgr test-pki failed (is the provider installed?)\n");
        return 1;
    }
    const std::string conf = dir + "/gost.cnf";
    shell("printf 'openssl_conf = init\\n[init]\\nengines = engines\\n[engines]\\ngost = gost\\n[gost]\\n"
          "engine_id = gost\\ndefault_algorithms = ALL\\n' > " +
        conf);

    const std::string small = dir + "/2000-pages.pdf", large = dir + "/200-mb.pdf";
    shell("python3 " PADES_BENCH_DIR "/make_pdf.py " + small + " 2000 16000");
    shell("python3 " PADES_BENCH_DIR "/make_pdf.py " + large + " 2000 104000");

    std::printf("PAdES signing, %d rounds each, best processor time (user + system)\n", rounds);
    const Usage pades = best(rounds, [&] { return padesSign(small, dir + "/pades.pdf"); });
    const Usage podofo = best(rounds, [&] {
        return shell("OPENSSL_CONF=" + conf + " podofosign -in " + small + " -out " + dir + "/podofo.pdf -cert " + pki +
            "/user256.pem -pkey " + pki + "/user256.key -digest md_gost12_256 -sigsize 16344" + " > /dev/null 2>&1");
    });
    if (pades.status != 0 || podofo.status != 0) {
        std::fprintf(stderr, "a signing failed (PAdES %d, podofosign %d)\n", pades.status, podofo.status);
        return 1;
    }
    // The shell's own accounting is in the child's; podofosign is its child.
    std::printf("  %.1f MiB, 2000 pages: PAdES %.3f s (%.0f MiB peak), podofosign %.3f s\n", fileMiB(small), pades.cpu,
        pades.peakMiB, podofo.cpu);
    std::printf("  PAdES / podofosign processor time: %.2f (target <= 1.00)\n", pades.cpu / podofo.cpu);

    const Usage big = inChild([&] { return padesSign(large, dir + "/pades-large.pdf"); });
    const double size = fileMiB(large);
    std::printf("  %.1f MiB PDF: PAdES peak memory %.0f MiB (target <= %.0f MiB = 64 + a tenth of the file)%s\n", size,
        big.peakMiB, 64 + size / 10, big.status == 0 ? "" : " [signing failed]");

    shell("rm -rf " + dir);
    return 0;
}
