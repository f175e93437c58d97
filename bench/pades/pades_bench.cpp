// PDF requests of the signature module through its JSON entry, in process
// (the module loaded with the host's loader), on two large PDF shapes:
//
//   "sign" PAdES with a visible stamp   against the GOST hash of the file
//   "sign" co-signing the signed PDF    against the GOST hash of that file
//   the stamp alone                     against the GOST hash of the file
//   "verify" of the twice-signed PDF    against the GOST hash of the bytes
//                                       both signatures cover
//   "signature_report" of that PDF      against the same hash
//   quor-host signing, whole process    against podofosign on the same file
//
// The floors are measured in the same run the same way: in a child process
// of their own, reading the bytes with pread(2) in pieces. Every case runs
// in a fresh child; its preparation (copies of inputs, loading the module
// and the provider) is neither timed nor counted in its peak memory. Times
// are processor time (user + system) of the operation, best of several
// rounds; the ratios are taken on it.
//
//   bench_pades [MiB]   (default 200, or QUOR_BENCH_PDF_MIB; QUOR_BENCH_ROUNDS
//                        rounds, default 2; QUOR_BENCH_SHAPES "text",
//                        "images" or both, the default)
//
// The PDFs are made by make_pdf.py (untimed) and kept in QUOR_BENCH_WORK
// (default /tmp/quor-bench-pdf) for later runs. The provider must be at
// /opt/cprocsp (e.g. run through crypto/pdf/tests/support/with_provider.sh).
// The benchmark reports; it exits 0 unless it could not run at all.

#include "bench_support.h"
#include "module_bench.h"
#include "quor/core/base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Quor::Core::base64::encode;
using quorbench::Operation;
using quorbench::Run;
using quorbench::Span;

const std::string kModule = QUOR_CRYPTO_MODULE_PATH;
const std::string kHost = QUOR_HOST_PATH;

std::uint64_t fileSize(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The stamp of two Cyrillic lines near the bottom of the last page.
std::string stamp()
{
    return R"(,"watermark":{"strings":[{"text":")" + encode("Подписано <sign_date:%d.%m.%Y>") +
        R"(","font_size":11,"bold":true},{"text":")" + encode("Иванов Иван Иванович") +
        R"("}],"page":-1,"x":10,"y":80,"x2":60,"y2":95})";
}

std::string signRequest(const std::string& file, const std::string& output, const std::string& attach)
{
    return R"({"method":"sign","args":{"file":")" + encode(file) + R"(","output_file":")" + encode(output) +
        R"(","reason":")" + encode("Согласовано") + R"(","sign_info":{"provider":"CryptoPro","search_string":")" +
        encode("Иванов") + R"(","attach_type":")" + attach + "\"" + stamp() + "}}}";
}

std::string cosignRequest(const std::string& file)
{
    return R"({"method":"sign","args":{"file":")" + encode(file) +
        R"(","sign_info":{"provider":"CryptoPro","cosign":true,"attach_type":"Attached","search_string":")" +
        encode("Петров") + R"("}}})";
}

std::string verifyRequest(const std::string& file)
{
    return R"({"method":"verify","args":{"file":")" + encode(file) + R"(","provider":"CryptoPro"}})";
}

std::string reportRequest(const std::string& file)
{
    return R"({"method":"signature_report","args":{"file":")" + encode(file) + R"(","provider":"CryptoPro"}})";
}

std::string pathReply(const std::string& path) { return R"({"data":")" + encode(path) + R"(","error":null})"; }

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The module loaded and its provider opened (a certificate listing) before
// the request to measure, so that neither is charged to it.
Operation request(std::string text, std::function<bool(const std::string&)> accept)
{
    quorbench::moduleCall(kModule, R"({"method":"get_list","args":{"provider":"CryptoPro"}})", "")();
    return quorbench::moduleCall(kModule, std::move(text), std::move(accept));
}

Operation request(std::string text, const std::string& expect)
{
    return request(std::move(text), [expect](const std::string& reply) { return reply == expect; });
}

// The byte ranges of the signatures a signed copy of a PDF of `original`
// bytes gained: its incremental updates follow the original bytes, so only
// they are read.
std::vector<std::vector<Span>> signedRanges(const std::string& path, std::uint64_t original)
{
    std::string tail;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    tail.resize(fileSize(path) - original);
    const ssize_t n = pread(fd, tail.data(), tail.size(), static_cast<off_t>(original));
    close(fd);
    if (n != static_cast<ssize_t>(tail.size()))
        return {};
    std::vector<std::vector<Span>> ranges;
    for (std::size_t at = tail.find("/ByteRange"); at != std::string::npos; at = tail.find("/ByteRange", at + 1)) {
        unsigned long long r[4];
        if (std::sscanf(tail.c_str() + at, "/ByteRange [ %llu %llu %llu %llu ]", &r[0], &r[1], &r[2], &r[3]) == 4 ||
            std::sscanf(tail.c_str() + at, "/ByteRange[%llu %llu %llu %llu]", &r[0], &r[1], &r[2], &r[3]) == 4)
            ranges.push_back({{r[0], r[1]}, {r[2], r[3]}});
    }
    return ranges;
}

// The number of pages of a PDF as qpdf counts them, as text.
std::string pageCount(const std::string& path)
{
    std::string pages;
    if (FILE* out = popen(("qpdf --show-npages " + path).c_str(), "r")) {
        char line[64] = "";
        if (std::fgets(line, sizeof line, out))
            pages = std::to_string(std::atoi(line));
        pclose(out);
    }
    return pages.empty() || pages == "0" ? "1" : pages;
}

std::vector<std::vector<Span>> wholeFile(const std::string& path) { return {{{0, fileSize(path)}}}; }

Operation hashOf(std::vector<std::vector<Span>> digests, const std::string& path)
{
    return [digests = std::move(digests), path] { return quorbench::gostHashSpans(path, digests); };
}

struct Row {
    std::string name;
    Run run;
    std::optional<std::size_t> floor; // index of the floor row
    double timeTarget = 0;            // ratio to the floor, 0 for none
    bool memoryTarget = false;
};

class Shape {
public:
    Shape(std::string name, std::string input, std::string dir)
        : name_(std::move(name))
        , input_(std::move(input))
        , dir_(std::move(dir) + "/" + name_)
    {
        quorbench::sh("mkdir -p " + dir_);
    }

    void run(int rounds, const std::string& podofoKey, const std::string& podofoCert, const std::string& podofoEnv);
    void print() const;

private:
    std::size_t add(
        const std::string& name, std::optional<std::size_t> floor = {}, double target = 0, bool memory = false)
    {
        rows_.push_back({name, {}, floor, target, memory});
        return rows_.size() - 1;
    }
    void measure(std::size_t row, bool first, const std::function<Operation()>& prepare)
    {
        quorbench::keepBest(rows_[row].run, quorbench::measureInChild(prepare), first);
    }

    std::string name_, input_, dir_;
    std::uint64_t size_ = 0;
    std::vector<Row> rows_;
    std::size_t podofo_ = 0, host_ = 0; // the whole-process rows
};

void Shape::run(int rounds, const std::string& podofoKey, const std::string& podofoCert, const std::string& podofoEnv)
{
    size_ = fileSize(input_);
    const std::string signedPdf = dir_ + "/signed.pdf", twice = dir_ + "/twice.pdf", stamped = dir_ + "/stamped.pdf";
    const std::string hostOut = dir_ + "/host.pdf", podofoOut = dir_ + "/podofosign.pdf";
    const std::size_t hashInput = add("GOST hash of the file (floor)");
    const std::size_t sign = add("sign PAdES with stamp", hashInput, 1.25, true);
    const std::size_t hashSigned = add("GOST hash of the signed file (floor)");
    const std::size_t cosign = add("co-sign (checks the first)", hashSigned, 1.30, true);
    const std::size_t hashRanges = add("GOST hash of both ranges (floor)");
    const std::size_t verify = add("verify twice-signed", hashRanges, 1.15, true);
    const std::size_t report = add("signature_report twice-signed", hashRanges, 1.20, true);
    const std::size_t stampOnly = add("stamp only (+ detached CAdES)", hashInput, 0, true);
    const std::size_t podofo = podofo_ = add("podofosign, whole process");
    const std::size_t host = host_ = add("quor-host sign, whole process", podofo, 0.80);

    // podofosign draws its annotation on the page the module stamps: the last.
    const std::string lastPage = pageCount(input_);
    std::vector<std::vector<Span>> ranges;
    for (int r = 0; r < rounds; ++r) {
        const bool first = r == 0;
        measure(hashInput, first, [&] { return hashOf(wholeFile(input_), input_); });
        measure(sign, first, [&] { return request(signRequest(input_, signedPdf, "PAdES"), pathReply(signedPdf)); });
        measure(hashSigned, first, [&] { return hashOf(wholeFile(signedPdf), signedPdf); });
        measure(cosign, first, [&] {
            quorbench::sh("cp " + signedPdf + " " + twice);
            return request(cosignRequest(twice), R"({"data":null,"error":null})");
        });
        if (ranges.empty())
            ranges = signedRanges(twice, size_);
        measure(hashRanges, first, [&] { return hashOf(ranges, twice); });
        measure(verify, first, [&] {
            return request(verifyRequest(twice), [](const std::string& reply) {
                return count(reply, "\"Verifyed\":true") == 2 && count(reply, "\"Verifyed\"") == 2;
            });
        });
        measure(report, first, [&] {
            // The first signature's one change, the second signature, is
            // covered by it; nothing follows the second.
            return request(reportRequest(twice), [](const std::string& reply) {
                return count(reply, "\"Level\":\"signatures\"") == 1 && count(reply, "\"Level\":\"none\"") == 1 &&
                    count(reply, "\"CoveredBy\":null") == 0;
            });
        });
        measure(stampOnly, first, [&] {
            quorbench::sh("cp " + input_ + " " + stamped);
            return request(signRequest(stamped, stamped + ".sgn", "Detached"), pathReply(stamped + ".sgn"));
        });
        // Whole programs: each output is removed first and must be there,
        // larger than the input, afterwards.
        const auto program = [&](const std::string& out, const std::vector<std::string>& argv) {
            std::remove(out.c_str());
            Run run = quorbench::measureProgram(argv);
            run.ok = run.ok && fileSize(out) > size_;
            return run;
        };
        quorbench::keepBest(rows_[podofo].run,
            program(podofoOut,
                {"env", podofoEnv.empty() ? "QUOR_BENCH=1" : podofoEnv, "podofosign", "-in", input_, "-out", podofoOut,
                    "-cert", podofoCert, "-pkey", podofoKey, "-digest", podofoEnv.empty() ? "SHA256" : "md_gost12_256",
                    "-sigsize", "16344", "-reason", "Согласовано", "-annot-position", lastPage + ",10,250,120,30",
                    "-annot-font", "4,000000,DejaVu Sans", "-annot-text", "2,5,Подписано", "-annot-text",
                    "2,12,Иванов Иван Иванович"}),
            first);
        quorbench::keepBest(rows_[host].run,
            program(hostOut, {kHost, "--entry", kModule, signRequest(input_, hostOut, "PAdES")}), first);
    }
    if (ranges.size() != 2)
        std::fprintf(stderr, "%s: the twice-signed PDF shows %zu byte ranges\n", name_.c_str(), ranges.size());
}

void Shape::print() const
{
    std::printf("\n%s: %.1f MiB, memory target %.0f MiB (64 + a tenth of the file)\n", name_.c_str(), mebibytes(size_),
        64 + mebibytes(size_) / 10);
    std::printf("%-38s %8s %8s %8s %7s %7s %9s %7s\n", "case", "cpu s", "wall s", "floor s", "ratio", "target",
        "peak MiB", "target");
    for (const Row& row : rows_) {
        std::string floorTime, ratio, target;
        if (row.floor) {
            const Run& floor = rows_[*row.floor].run;
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", floor.cpu);
            floorTime = text;
            std::snprintf(text, sizeof text, "%.2f", floor.cpu > 0 ? row.run.cpu / floor.cpu : 0.0);
            ratio = text;
            if (row.timeTarget > 0) {
                std::snprintf(text, sizeof text, "<= %.2f", row.timeTarget);
                target = text;
            }
        }
        std::printf("%-38s %8.3f %8.3f %8s", row.name.c_str(), row.run.cpu, row.run.wall, floorTime.c_str());
        std::printf(" %7s %7s %9.1f", ratio.c_str(), target.c_str(), row.run.peakMiB);
        if (row.memoryTarget)
            std::printf("  <= %3.0f", 64 + mebibytes(size_) / 10);
        else
            std::printf(" %7s", "");
        const bool over =
            (row.timeTarget > 0 && row.floor && row.run.cpu > row.timeTarget * rows_[*row.floor].run.cpu) ||
            (row.memoryTarget && row.run.peakMiB > 64 + mebibytes(size_) / 10);
        std::printf("%s\n", !row.run.ok ? "  FAILED" : over ? "  over" : "");
    }
    const Run& host = rows_[host_].run;
    const Run& podofo = rows_[podofo_].run;
    if (podofo.wall > 0)
        std::printf("%-38s %8s %8s %8s %7.2f %7s\n", "quor-host / podofosign, wall time", "", "", "",
            host.wall / podofo.wall, "<= 0.80");
}

} // namespace

int main(int argc, char** argv)
{
    const char* sizeText = argc > 1 ? argv[1] : std::getenv("QUOR_BENCH_PDF_MIB");
    const double mib = sizeText ? std::atof(sizeText) : 200;
    const int rounds = quorbench::rounds(2);
    const char* work = std::getenv("QUOR_BENCH_WORK");
    const std::string cache = work ? work : "/tmp/quor-bench-pdf";
    const char* shapesText = std::getenv("QUOR_BENCH_SHAPES");
    const std::string shapes = shapesText ? shapesText : "text images";

    char pattern[] = "/tmp/quor-pades-bench-XXXXXX";
    if (mib <= 0 || !mkdtemp(pattern)) {
        std::fprintf(stderr, "usage: bench_pades [MiB]\n");
        return 2;
    }
    const std::string dir = pattern;
    if (!quorbench::prepareModuleHome(dir, "/opt/cprocsp/bin/amd64/certmgr")) {
        std::fprintf(stderr, "certmgr test-pki failed (is the provider at /opt/cprocsp?)\n");
        return 2;
    }
    // podofosign signs through OpenSSL: with the GOST engine configured it
    // uses the same GOST key as the module; without it, an RSA key of its own.
    const std::string gostConf = dir + "/gost.cnf";
    quorbench::sh("printf 'openssl_conf = init\\n[init]\\nengines = engines\\n[engines]\\ngost = gost\\n[gost]\\n"
                  "engine_id = gost\\ndefault_algorithms = ALL\\n' > " +
        gostConf);
    std::string podofoKey = dir + "/pki/user256.key", podofoCert = dir + "/pki/user256.pem";
    std::string podofoEnv = "OPENSSL_CONF=" + gostConf, podofoNote = "the module's GOST 2012-256 key, GOST digest";
    {
        const std::string probe = dir + "/probe.pdf";
        quorbench::sh("python3 " PADES_BENCH_DIR "/make_pdf.py " + probe + " text 0.1");
        if (!quorbench::sh(podofoEnv + " podofosign -in " + probe + " -out " + probe + ".signed -cert " + podofoCert +
                " -pkey " + podofoKey + " -digest md_gost12_256 -sigsize 16344")) {
            podofoKey = dir + "/rsa.key", podofoCert = dir + "/rsa.pem", podofoEnv = "";
            podofoNote = "an RSA 2048 test key, SHA-256 (podofosign cannot sign with the GOST key here)";
            quorbench::sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=bench -keyout " + podofoKey +
                " -out " + podofoCert);
        }
    }

    std::vector<Shape> runs;
    for (const std::string shape : {"text", "images"}) {
        if (shapes.find(shape) == std::string::npos)
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "%s-%g-MiB.pdf", shape.c_str(), mib);
        const std::string input = cache + "/" + name;
        if (fileSize(input) == 0) {
            std::printf("making %s ...\n", input.c_str());
            std::fflush(stdout);
            if (!quorbench::sh("mkdir -p " + cache + " && python3 " PADES_BENCH_DIR "/make_pdf.py " + input + ".part " +
                    shape + " " + std::to_string(mib) + " && mv " + input + ".part " + input)) {
                std::fprintf(stderr, "make_pdf.py failed for %s\n", input.c_str());
                return 2;
            }
        }
        runs.emplace_back(shape, input, dir);
        runs.back().run(rounds, podofoKey, podofoCert, podofoEnv);
    }

    std::printf("\nPDF requests through the signature module's JSON entry, best of %d rounds; processor time of the\n"
                "operation in process, whole processes for quor-host and podofosign (%s)\n",
        rounds, podofoNote.c_str());
    for (const Shape& s : runs)
        s.print();
    std::printf("\nstamp only: a \"Detached\" request on a .pdf draws the stamp into the file as an incremental\n"
                "update, then writes a detached signature of the stamped file (no request stamps alone).\n");
    if (!std::getenv("QUOR_BENCH_KEEP"))
        quorbench::sh("rm -rf " + dir);
    return 0;
}
