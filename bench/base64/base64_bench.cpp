// Base64 throughput on 64 MiB held in memory: our codec (every
// implementation the CPU supports), OpenSSL's EVP_EncodeBlock/DecodeBlock
// and the coreutils base64 program, against a plain memcpy of the same
// buffer. Rates are in MB/s of binary data (64 MiB for every row, encode and
// decode alike). The in-process rows run in interleaved rounds and keep
// their best time; the coreutils rows time the whole process on files.
//
// Usage: base64_bench [MiB]   (default 64)
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quor/base64/codec.h"

// Passed to posix_spawnp below so the spawned base64 program gets this process's environment.
extern char** environ;

namespace {

namespace b64 = Quor::Core::base64codec;
using Clock = std::chrono::steady_clock;

// Wall time of one call on the steady clock, which system clock adjustments do not move.
double seconds(const std::function<void()>& fn)
{
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One measured operation; rounds run every operation once in turn, so a
// busy spell on the machine hits them all alike, and each keeps its best.
struct Row {
    std::string name;
    std::function<void()> run;
    // Called right after run, because the rows share their output buffers and result variables,
    // and a later row overwrites them.
    std::function<bool()> check; // output right after the last run?
    // Starts huge so the first std::min in the timing loop always takes the measured time. The
    // coreutils rows set it directly and have no run or check.
    double seconds = 1e30;
};

// Runs argv with stdin and stdout redirected to files; returns the wall time
// of the process, or a negative value when it could not run or failed.
double timeProcess(const std::vector<std::string>& args, const std::string& in, const std::string& out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The file actions are applied in the child before exec: stdin reads `in`, and stdout creates
    // or truncates `out` with mode 0600.
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers point into `args`, so `args` must outlive the spawn. exec needs the trailing
    // nullptr.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The clock starts before the spawn, so process creation, exec and program start-up count in
    // the time.
    const auto t0 = Clock::now();
    pid_t pid;
    // posix_spawnp looks argv[0] up in PATH. rc is an error number, and any nonzero value means no
    // child to wait for.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    // A failed wait, death by a signal or a nonzero exit status all count as a failed run.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool writeFile(const std::string& path, const void* p, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(p, 1, n, f) == n;
    // fclose is checked as well, since buffered data is only written when the file closes.
    return std::fclose(f) == 0 && ok;
}

bool fileEquals(const std::string& path, const void* p, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Reads up to n + 1 bytes so a longer file is caught: a file of n + 5 bytes gives got == n +
    // 1, not n, and the result is false.
    std::vector<char> buf(n + 1);
    const size_t got = std::fread(buf.data(), 1, n + 1, f);
    std::fclose(f);
    return got == n && std::memcmp(buf.data(), p, n) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0 and is then rejected by the range check.
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    if (mib == 0 || mib > 1024) {
        std::fprintf(stderr, "usage: base64_bench [MiB, 1..1024]\n");
        return 2;
    }
    // MiB to bytes: 64 << 20 = 67108864.
    const size_t n = mib << 20;
    const int runs = 7;

    std::vector<unsigned char> data(n);
    // A fixed seed gives the same data on every run, so results compare across machines and
    // builds.
    std::mt19937_64 gen(42);
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t v = gen();
        std::memcpy(&data[i], &v, std::min<size_t>(8, n - i));
    }
    // Output buffers are touched once before timing so page faults are not measured.
    std::vector<unsigned char> copy(n, 1);
    // Filling with 1 touches every page before timing, as the comment above says for all output
    // buffers.
    std::vector<char> text(b64::encodedLength(n) + 1, 1); // +1: EVP_EncodeBlock adds a NUL
    // Sized from the padded text length, so EVP_DecodeBlock's padding bytes also fit.
    std::vector<unsigned char> decoded(b64::decodedLengthBound(text.size()), 1);

    // Also used to find the "quor <name> encode/decode" rows for the target. If no row has that
    // name, the ratios become 0 and the target reads NOT MET.
    const std::string best = b64::activeCodec();
    std::printf("Base64 benchmark: %zu MiB random data, best of %d runs; rates in MB/s of binary data\n", mib, runs);
    std::printf("CPU dispatch picks: %s\n", best.c_str());

    // Reference text for checking every implementation.
    b64::forceCodec("scalar");
    // The scalar codec's text is the reference for every other implementation. It is copied into
    // `expected` because the timed runs overwrite `text`.
    const size_t textLen = b64::encode(data.data(), n, text.data());
    const std::string expected(text.data(), textLen);
    // Restores run-time dispatch after the reference encode.
    b64::forceCodec("auto");

    std::vector<Row> rows;
    // Must stay the first row: memcpySec is read from rows.front().
    rows.push_back({"memcpy (ceiling)", [&] { std::memcpy(copy.data(), data.data(), n); },
        [&] { return std::memcmp(copy.data(), data.data(), n) == 0; }});
    // Shared by all decode rows and read by their checks, so each check is valid only right after
    // its own row's run.
    size_t got = 0;
    bool ok = false;
    for (const char* codec : {"avx2", "ssse3", "scalar"}) {
        // Returns false when the CPU lacks the instructions, and the codec's rows are then never
        // added.
        if (!b64::forceCodec(codec)) {
            std::printf("(%s not supported by this CPU)\n", codec);
            continue;
        }
        rows.push_back({std::string("quor ") + codec + " encode",
            [&, codec] {
                // The codec is forced again on every run because the rounds interleave rows, and
                // each row changes the one global choice.
                b64::forceCodec(codec);
                b64::encode(data.data(), n, text.data());
            },
            [&] { return std::memcmp(text.data(), expected.data(), textLen) == 0; }});
        rows.push_back({std::string("quor ") + codec + " decode",
            [&, codec] {
                b64::forceCodec(codec);
                // Decodes from `expected` rather than `text`, which the encode and OpenSSL rows
                // keep overwriting.
                got = b64::decode(expected.data(), textLen, decoded.data(), &ok);
            },
            [&] { return ok && got == n && std::memcmp(decoded.data(), data.data(), n) == 0; }});
    }
    // Leaves dispatch on "auto" after the per-codec setup.
    b64::forceCodec("auto");
    int len = 0;
    rows.push_back({"OpenSSL EVP_EncodeBlock",
        [&] { len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), static_cast<int>(n)); },
        [&] {
            return static_cast<size_t>(len) == textLen && std::memcmp(text.data(), expected.data(), textLen) == 0;
        }});
    rows.push_back({"OpenSSL EVP_DecodeBlock",
        [&] {
            // The result counts the padding as bytes, so it is a multiple of 3. For 64 MiB,
            // 67108864 mod 3 = 1, so the text ends in "==" and 67108866 comes back. That is why
            // the check accepts len >= n.
            len = EVP_DecodeBlock(
                decoded.data(), reinterpret_cast<const unsigned char*>(expected.data()), static_cast<int>(textLen));
        },
        // EVP_DecodeBlock counts the padding as zero bytes.
        [&] { return len >= static_cast<int>(n) && std::memcmp(decoded.data(), data.data(), n) == 0; }});

    // Every round runs each row once in turn, and each row keeps its fastest time.
    for (int r = 0; r < runs; ++r)
        for (Row& row : rows)
            row.seconds = std::min(row.seconds, seconds(row.run));
    bool allCorrect = true;
    for (Row& row : rows) {
        // Each row runs once more, untimed, just before its check, because later rows overwrite
        // the shared outputs.
        row.run();
        if (!row.check()) {
            std::printf("!! %s: wrong output\n", row.name.c_str());
            allCorrect = false;
        }
    }

    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char dirTemplate[] = "/tmp/base64_bench.XXXXXX";
        const char* dir = mkdtemp(dirTemplate);
        if (!dir) {
            std::printf("(coreutils base64 skipped: no temp dir)\n");
        } else {
            const std::string raw = std::string(dir) + "/data.bin", textFile = std::string(dir) + "/data.b64",
                              back = std::string(dir) + "/back.bin";
            double enc = 1e30, dec = 1e30;
            bool ran = writeFile(raw, data.data(), n);
            for (int r = 0; ran && r < 3; ++r) {
                // `-w 0` turns off line wrapping, so the file can be compared with `expected` byte
                // for byte.
                const double e = timeProcess({"base64", "-w", "0"}, raw, textFile);
                const double d = timeProcess({"base64", "-d"}, textFile, back);
                // A failure in any round stops the loop. The -1 it fed into std::min is never
                // used, because `ran` is false.
                ran = e >= 0 && d >= 0;
                enc = std::min(enc, e);
                dec = std::min(dec, d);
            }
            if (ran) {
                if (!fileEquals(textFile, expected.data(), textLen) || !fileEquals(back, data.data(), n))
                    std::printf("!! coreutils base64 output differs\n");
                // Added after the check loop with no run or check, so only their process times
                // appear in the table.
                rows.push_back({"coreutils base64 (process)", nullptr, nullptr, enc});
                rows.push_back({"coreutils base64 -d (process)", nullptr, nullptr, dec});
            } else {
                std::printf("(coreutils base64 could not be run)\n");
            }
            std::remove(raw.c_str());
            std::remove(textFile.c_str());
            std::remove(back.c_str());
            rmdir(dir);
        }
    }

    // Decimal megabytes: 64 MiB gives 67.108864 MB.
    const double mb = static_cast<double>(n) / 1e6;
    const double memcpySec = rows.front().seconds;
    // Returns 0 when no row has the name.
    auto secondsOf = [&](const std::string& name) {
        for (const Row& r : rows)
            if (r.name == name)
                return r.seconds;
        return 0.0;
    };
    const double bestEncode = secondsOf("quor " + best + " encode");
    const double bestDecode = secondsOf("quor " + best + " decode");
    std::printf("\n%-32s %10s %10s\n", "", "MB/s", "x memcpy");
    for (const Row& r : rows)
        std::printf("%-32s %10.0f %10.2f\n", r.name.c_str(), mb / r.seconds, memcpySec / r.seconds);

    // Ratio of memcpy time to codec time. 0.5 means half the speed of copying the buffer.
    const double encRatio = bestEncode > 0 ? memcpySec / bestEncode : 0;
    const double decRatio = bestDecode > 0 ? memcpySec / bestDecode : 0;
    const bool met = encRatio >= 0.5 && decRatio >= 0.5;
    std::printf("\nTarget (encode and decode each >= 0.50 x memcpy with the run-time choice \"%s\"): "
                "encode %.2f, decode %.2f -> %s\n",
        best.c_str(), encRatio, decRatio, met ? "MET" : "NOT MET");
    if (!allCorrect)
        std::printf("Some implementation produced wrong output.\n");
    // The exit status reflects only the in-process checks. A coreutils mismatch and an unmet
    // target are only printed.
    return allCorrect ? 0 : 1;
}
