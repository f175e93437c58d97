// The signature module through its JSON entry, in process, on a 64 MiB file:
//   detached "sign" and "verify"   against the GOST hash of the file,
//   attached "sign"                against the provider's own attached call,
//   "get_file_on_base64"           against reading + Base64 encoding,
//   "save_file"                    against Base64 decoding + writing,
// all measured in the same run as processor time of the operation alone
// (the request text is prepared before the clock starts), each in a child
// process of its own, best of several rounds, with the child's peak memory.
//
//   bench_crypto [MiB]     (default 64; the provider must be at /opt/cprocsp,
//                           e.g. run through crypto/pdf/tests/support/with_provider.sh;
//                           QUOR_BENCH_ROUNDS sets the number of rounds)

#include "bench_support.h"
#include "module_bench.h"
#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/core/fstools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using quorbench::Run;
using quorbench::sh;

// Whole file in one read, as a careful caller reads it.
std::string readAll(const std::string& path)
{
    // Opening at the end makes tellg the file size, so the string is allocated once and filled by
    // one read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

void writeAll(const std::string& path, const std::string& data)
{
    // The temporary stream closes, and so flushes, at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// head + Base64 of `bytes` + tail, encoded in place.
std::string around(const std::string& head, const std::string& bytes, const std::string& tail)
{
    using namespace Quor::Core;
    // Reserves room for the full encoded length, then shrinks to the count encode actually
    // returns. The callers here pass an empty head and tail.
    std::string text(head.size() + base64codec::encodedLength(bytes.size()) + tail.size(), '\0');
    std::memcpy(text.data(), head.data(), head.size());
    const std::size_t n = base64codec::encode(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data() + head.size());
    std::memcpy(text.data() + head.size() + n, tail.data(), tail.size());
    text.resize(head.size() + n + tail.size());
    return text;
}

// One request through the module's JSON entry; `expect` must occur in the reply.
std::function<bool()> moduleCall(std::string request, std::string expect)
{
    // Binds the module path, so the cases below only supply the request and the text to find in
    // the reply.
    return quorbench::moduleCall(QUOR_CRYPTO_MODULE_PATH, std::move(request), std::move(expect));
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 64;
    char tmpl[] = "/tmp/quor-crypto-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, in = dir + "/input.bin";
    // Failure ends the program with status 1 before any input is written.
    if (!quorbench::prepareModuleHome(dir, DEVCSP_CERTMGR_PATH)) {
        std::fprintf(stderr, "certmgr test-pki failed (is the provider at /opt/cprocsp?)\n");
        return 1;
    }
    {
        std::string data(mib << 20, '\0');
        // Xorshift with shifts 13, 7 and 17 from a fixed seed gives the same input every run. The
        // file size is a multiple of 8, so every byte is filled.
        std::uint64_t x = 88172645463325252ULL;
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&data[i], &x, 8);
        }
        // The block scope frees the generated data before the cases are prepared and measured.
        writeAll(in, data);
    }
    // File paths travel in the requests Base64-encoded, the signer's search string too.
    const std::string b64in = Quor::Core::base64::encode(in);
    const std::string signer = Quor::Core::base64::encode("Иванов");
    auto signRequest = [&](const std::string& attach, const std::string& out) {
        return R"({"method":"sign","args":{"file":")" + b64in + R"(","output_file":")" +
            Quor::Core::base64::encode(out) + R"(","sign_info":{"provider":"CryptoPro","search_string":")" + signer +
            R"(","attach_type":")" + attach + R"("}}})";
    };
    // The module removes the input after attached signing: sign a copy.
    const std::string copy = dir + "/copy.bin";
    const std::string detachedSig = in + ".sgn";

    // prepare runs in the child before the clock starts and returns the operation that is timed.
    // run keeps the best result over the rounds.
    struct Case {
        const char* name;
        std::function<std::function<bool()>()> prepare;
        Run run;
    };
    // Order matters: the ratio and memory lines below refer to cases by index 0 to 9. Within a
    // round the cases run in this order.
    std::vector<Case> cases = {
        {"GOST hash of the file (floor)",
            [&] { return std::function<bool()>([&] { return quorbench::gostHash(in); }); }, {}},
        {"module sign detached", [&] { return moduleCall(signRequest("Detached", detachedSig), "\"error\":null"); },
            {}},
        {"module verify detached",
            [&] {
                return moduleCall(R"({"method":"verify","args":{"file":")" + b64in + R"(","provider":"CryptoPro"}})",
                    "\"Verifyed\":true");
            },
            {}},
        {"provider sign attached (floor)",
            [&] {
                // Loading the provider happens in preparation and is not timed. The shared_ptr
                // keeps the API alive in the copied operation.
                auto api = std::make_shared<quorbench::ProviderApi>(quorbench::loadProvider(DEVCSP_LIB_PATH));
                return std::function<bool()>(
                    [&, api] { return quorbench::providerSign(*api, in, dir + "/p.att", false); });
            },
            {}},
        {"module sign attached",
            [&] {
                // The copy is made in preparation, fresh in every round, so the cp is not timed.
                sh("cp " + in + " " + copy);
                return moduleCall(R"({"method":"sign","args":{"file":")" + Quor::Core::base64::encode(copy) +
                        R"(","output_file":")" + Quor::Core::base64::encode(dir + "/m.att") +
                        R"(","sign_info":{"provider":"CryptoPro","search_string":")" + signer +
                        R"(","attach_type":"Attached"}}})",
                    "\"error\":null");
            },
            {}},
        {"read + Base64 encode (floor)",
            [&] { return std::function<bool()>([&] { return !Quor::Core::base64::encode(readAll(in)).empty(); }); },
            {}},
        {"module get_file_on_base64",
            [&] {
                return moduleCall(
                    R"({"method":"get_file_on_base64","args":{"file":")" + b64in + R"("}})", "\"error\":null");
            },
            {}},
        {"Base64 decode + write (floor)",
            [&] {
                // The Base64 text is built before timing. The shared_ptr avoids copying about 85
                // MiB when the operation is copied.
                auto text = std::make_shared<std::string>(around("", readAll(in), ""));
                return std::function<bool()>([&, text] {
                    writeAll(dir + "/floor.out", Quor::Core::base64::decode(*text));
                    return true;
                });
            },
            {}},
        {"decode + replacing write (floor)",
            [&] {
                auto text = std::make_shared<std::string>(around("", readAll(in), ""));
                return std::function<bool()>([&, text] {
                    return Quor::Core::fstools::writeFileReplacing(
                        dir + "/floor2.out", Quor::Core::base64::decode(*text));
                });
            },
            {}},
        {"module save_file",
            [&] {
                // Both the path and the whole file are Base64-encoded in preparation, so only the
                // module's own work is timed.
                return moduleCall(R"({"method":"save_file","args":{"file":")" +
                        Quor::Core::base64::encode(dir + "/saved.out") + R"(","data":")" +
                        Quor::Core::base64::encode(readAll(in)) + R"("}})",
                    "{\"data\":true");
            },
            {}},
    };
    // Rounds (QUOR_BENCH_ROUNDS, default 5): on a shared, busy machine the
    // best round of each case is the one least disturbed by the others.
    const int rounds = quorbench::rounds(5);
    for (int r = 0; r < rounds; ++r) {
        // keepBest with r == 0 takes the first round's result outright. Later rounds replace it as
        // keepBest decides.
        for (Case& c : cases)
            quorbench::keepBest(c.run, quorbench::measureInChild(c.prepare), r == 0);
    }
    std::printf(
        "signature module benchmark: %zu MiB, best of %d rounds, processor time of the operation\n\n", mib, rounds);
    std::printf("%-34s %8s %10s\n", "case", "cpu s", "peak MiB");
    bool allOk = true;
    for (const Case& c : cases) {
        // One case whose kept run failed makes the exit status 1.
        allOk = allOk && c.run.ok;
        std::printf("%-34s %8.3f %10.1f%s\n", c.name, c.run.cpu, c.run.peakMiB, c.run.ok ? "" : "  FAILED");
    }
    // Processor-time ratio of case i to its floor case.
    auto ratio = [&](int i, int floor) { return cases[i].run.cpu / cases[floor].run.cpu; };
    // Base64 text is 4/3 of the binary: 64 MiB gives about 85.3 MiB, so the 3× target is 256 MiB.
    const double b64MiB = (mib << 20) * 4.0 / 3 / (1 << 20);
    std::printf("\nratio                                 measured   target\n");
    std::printf("sign detached / GOST hash             %8.2f   <= 1.15\n", ratio(1, 0));
    std::printf("verify detached / GOST hash           %8.2f   <= 1.15\n", ratio(2, 0));
    std::printf("sign attached / provider attached     %8.2f   <= 1.10\n", ratio(4, 3));
    std::printf("get_file_on_base64 / read + encode    %8.2f   <= 2.00\n", ratio(6, 5));
    std::printf("save_file / decode + write            %8.2f   <= 2.00\n", ratio(9, 7));
    std::printf("save_file / decode + replacing write  %8.2f   <= 2.00  (the module writes a new file, flushes it\n"
                "                                                       and renames it over the target)\n",
        ratio(9, 8));
    std::printf("\npeak memory                           measured   target\n");
    std::printf("sign detached                         %7.0f M   <= %.0f M (input + output + 16)\n",
        cases[1].run.peakMiB, mib + 16.0 + 1);
    std::printf("sign attached                         %7.0f M   <= %.0f M (input + output + 16)\n",
        cases[4].run.peakMiB, 2.0 * mib + 16 + 1);
    std::printf("get_file_on_base64                    %7.0f M   <= %.0f M (3 x Base64 text)\n", cases[6].run.peakMiB,
        3 * b64MiB);
    std::printf("save_file                             %7.0f M   <= %.0f M (3 x Base64 text)\n", cases[9].run.peakMiB,
        3 * b64MiB);
    // Setting QUOR_BENCH_KEEP leaves the temp directory, with its PKI and outputs, for inspection.
    if (!std::getenv("QUOR_BENCH_KEEP"))
        sh("rm -rf " + dir);
    return allOk ? 0 : 1;
}
