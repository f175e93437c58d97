// PAdES signing of a large PDF against podofosign (PoDoFo's own signing tool)
// on the same file with the same GOST key, in the same run, the peak memory
// of signing a 200 MB PDF (whose signature is then checked with the
// provider's verifier), and the verification of a PDF with two signatures
// against the GOST hash of the bytes both signatures cover. Each case runs in
// a child process; the signing cases' processor time and peak memory come
// from the kernel's accounting, the verification cases time the operation
// alone after one run that loads what it needs.
//
//   bench_pades [ROUNDS [verify]]   (default 3 rounds; the PDFs are made by make_pdf.py;
//                                   "verify": the verification cases only)
// The GOST digests come from the engine, which OpenSSL 3 marks as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/cp/CryptoProviderFactory.h"
#include "quor/crypto/pades/PAdESTypeSigner.h"

#include <boost/filesystem/operations.hpp>

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The byte ranges [a b c d] of every signature of a PDF, in file order.
std::vector<std::array<std::uint64_t, 4>> byteRanges(const std::string& bytes)
{
    const std::regex range("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*\\]");
    std::vector<std::array<std::uint64_t, 4>> out;
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), range); it != std::sregex_iterator(); ++it)
        out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), std::stoull((*it)[4])});
    return out;
}

// The last signature of a signed PDF, checked by the provider's verifier
// over the bytes its /ByteRange names.
bool lastSignatureVerifies(const std::string& pdf)
{
    const std::string bytes = readFile(pdf);
    const auto ranges = byteRanges(bytes);
    if (ranges.empty())
        return false;
    const auto [a, b, c, d] = ranges.back();
    if (a + b > c || c + d > bytes.size())
        return false;
    std::vector<unsigned char> data(
        bytes.begin() + static_cast<std::ptrdiff_t>(a), bytes.begin() + static_cast<std::ptrdiff_t>(a + b));
    data.insert(
        data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c), bytes.begin() + static_cast<std::ptrdiff_t>(c + d));
    std::vector<unsigned char> der;
    for (std::size_t i = a + b + 1; i + 1 < c - 1; i += 2)
        der.push_back(static_cast<unsigned char>(std::stoi(bytes.substr(i, 2), nullptr, 16)));
    const auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
    const auto result = verifier ? verifier->verifyDetachedSign(der, data) : nullptr;
    return result && result->signInfoList && result->signInfoList->size() == 1 &&
        result->signInfoList->front()->verified;
}

double cpuSeconds()
{
    struct rusage ru { };
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Processor time of `operation` in a child, run once untimed first (loading
// libraries, the engine and the file into the page cache) and then timed;
// status 0 when both runs succeed.
Usage timedInChild(const std::function<bool()>& operation)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const bool warm = operation();
        const double t0 = cpuSeconds();
        const bool ok = warm && operation();
        const double seconds = cpuSeconds() - t0;
        (void)!write(fds[1], &seconds, sizeof seconds);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Usage u;
    if (read(fds[0], &u.cpu, sizeof u.cpu) != static_cast<ssize_t>(sizeof u.cpu))
        u.cpu = 0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

// The floor of verification: the GOST R 34.11-2012 hash of the bytes each
// signature covers, read from the file in parts as a careful reader does.
bool hashSignedRanges(const std::string& pdf, const std::vector<std::array<std::uint64_t, 4>>& ranges)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_by_id("gost");
        return e && ENGINE_init(e) ? e : nullptr;
    }();
    const EVP_MD* md = engine ? ENGINE_get_digest(engine, NID_id_GostR3411_2012_256) : nullptr;
    const int fd = open(pdf.c_str(), O_RDONLY | O_CLOEXEC);
    if (!md || fd < 0)
        return false;
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr;
    for (const auto& r : ranges) {
        ok = ok && EVP_DigestInit_ex(ctx, md, engine);
        for (const auto& [start, length] : {std::pair{r[0], r[1]}, std::pair{r[2], r[3]}}) {
            for (std::uint64_t done = 0; ok && done < length;) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
                const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(start + done));
                ok = n > 0;
                for (ssize_t at = 0; ok && at < n; at += 65536)
                    ok = EVP_DigestUpdate(ctx, buffer.data() + at, std::min<ssize_t>(n - at, 65536));
                done += ok ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, out, &len);
    }
    EVP_MD_CTX_free(ctx);
    close(fd);
    return ok;
}

// The module's verification of every signature of the PDF; true when it
// finds `signers` signers and each verifies.
bool verifyPdf(const std::string& pdf, std::size_t signers)
{
    const auto verifier = CryptoProviderFactory::getVerifycator(CryptoProvider::CryptoPro);
    if (!verifier)
        return false;
    const auto result = PdfSignVerifycator(verifier).verify(pdf);
    if (!result || !result->signInfoList || result->signInfoList->size() != signers)
        return false;
    return std::all_of(result->signInfoList->begin(), result->signInfoList->end(),
        [](const SignInfoPtr& s) { return s && s->verified; });
}

// The run with the least processor time of `rounds` runs, or the first run
// that fails.
Usage leastOf(int rounds, const std::function<Usage()>& run)
{
    Usage least;
    for (int i = 0; i < rounds; ++i) {
        const Usage u = run();
        if (u.status != 0)
            return u;
        if (i == 0 || u.cpu < least.cpu)
            least = u;
    }
    return least;
}

Usage bestTimed(int rounds, const std::function<bool()>& operation)
{
    return leastOf(rounds, [&] { return timedInChild(operation); });
}

Usage best(int rounds, const std::function<int()>& body)
{
    return leastOf(rounds, [&] { return inChild(body); });
}

} // namespace

// The signing cases; the first output is left at dir/pades.pdf.
bool signingCases(int rounds, const std::string& dir, const std::string& small, const std::string& large)
{
    const std::string pki = dir + "/pki", conf = dir + "/gost.cnf";
    std::printf("PAdES signing, %d rounds each, best processor time (user + system)\n", rounds);
    const Usage pades = best(rounds, [&] { return padesSign(small, dir + "/pades.pdf"); });
    const Usage podofo = best(rounds, [&] {
        return shell("OPENSSL_CONF=" + conf + " podofosign -in " + small + " -out " + dir + "/podofo.pdf -cert " + pki +
            "/user256.pem -pkey " + pki + "/user256.key -digest md_gost12_256 -sigsize 16344" + " > /dev/null 2>&1");
    });
    if (pades.status != 0 || podofo.status != 0) {
        std::fprintf(stderr, "a signing failed (PAdES %d, podofosign %d)\n", pades.status, podofo.status);
        return false;
    }
    // The shell's own accounting is in the child's; podofosign is its child.
    std::printf("  %.1f MiB, 2000 pages: PAdES %.3f s (%.0f MiB peak), podofosign %.3f s\n", fileMiB(small), pades.cpu,
        pades.peakMiB, podofo.cpu);
    std::printf("  PAdES / podofosign processor time: %.2f (target <= 1.00)\n", pades.cpu / podofo.cpu);

    const Usage big = inChild([&] { return padesSign(large, dir + "/pades-large.pdf"); });
    const double size = fileMiB(large);
    const bool verifies =
        big.status == 0 && inChild([&] { return lastSignatureVerifies(dir + "/pades-large.pdf") ? 0 : 1; }).status == 0;
    std::printf("  %.1f MiB PDF: PAdES peak memory %.0f MiB (target <= %.0f MiB = 64 + a tenth of the file)%s\n", size,
        big.peakMiB, 64 + size / 10,
        big.status != 0 ? " [signing failed]"
            : verifies  ? ", signature verifies"
                        : " [signature does not verify]");

    return big.status == 0 && verifies;
}

// The verification of the 2000-page PDF signed twice (the second signature
// covers the first) against the hash of the bytes both signatures cover.
bool verificationCases(int rounds, const std::string& dir, const std::string& small)
{
    const std::string once = dir + "/pades.pdf", twice = dir + "/pades-twice.pdf";
    if (!boost::filesystem::exists(once) && inChild([&] { return padesSign(small, once); }).status != 0) {
        std::fprintf(stderr, "the first signing failed\n");
        return false;
    }
    if (inChild([&] { return padesSign(once, twice); }).status != 0) {
        std::fprintf(stderr, "the second signing failed\n");
        return false;
    }
    const auto ranges = byteRanges(readFile(twice));
    std::uint64_t covered = 0;
    for (const auto& r : ranges)
        covered += r[1] + r[3];
    const Usage verify = bestTimed(rounds, [&] { return verifyPdf(twice, 2); });
    const Usage hash = bestTimed(rounds, [&] { return hashSignedRanges(twice, ranges); });
    std::printf("\nPAdES verification, %d rounds each, best processor time of the operation\n", rounds);
    if (ranges.size() != 2 || verify.status != 0 || hash.status != 0) {
        std::fprintf(stderr, "verification failed (%zu signatures, verify %d, hash %d)\n", ranges.size(), verify.status,
            hash.status);
        return false;
    }
    std::printf("  %.1f MiB, 2 signatures covering %.1f MiB: verify %.3f s, GOST hash of the signed bytes %.3f s\n",
        fileMiB(twice), static_cast<double>(covered) / (1024.0 * 1024.0), verify.cpu, hash.cpu);
    std::printf("  verify / GOST hash processor time: %.2f (target <= 1.20)\n", verify.cpu / hash.cpu);

    return true;
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool verifyOnly = argc > 2 && std::string(argv[2]) == "verify";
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
    if (!verifyOnly)
        shell("python3 " PADES_BENCH_DIR "/make_pdf.py " + large + " 2000 104000");

    const bool ok = (verifyOnly || signingCases(rounds, dir, small, large)) && verificationCases(rounds, dir, small);
    shell("rm -rf " + dir);
    return ok ? 0 : 1;
}
