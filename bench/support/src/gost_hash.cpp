// The GOST hash comes from the GOST engine, through the engine interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "bench_support.h"

#include <openssl/engine.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace quorbench {

namespace {

// Whole-buffer hashing feeds the digest in calls of this size.
constexpr std::size_t kChunk = 64 * 1024;

// The GOST engine, loaded and initialised once; null when it is missing.
ENGINE* gostEngine()
{
    // Initialised once, on first use; a "gost" engine already known to OpenSSL is used first,
    // otherwise the dynamic engine loads the shared object from a fixed path.
    static ENGINE* const engine = []() -> ENGINE* {
        OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        ENGINE* e = ENGINE_by_id("gost");
        if (!e) {
            e = ENGINE_by_id("dynamic");
            if (!e || !ENGINE_ctrl_cmd_string(e, "SO_PATH", "/usr/lib/x86_64-linux-gnu/engines-3/gost.so", 0) ||
                !ENGINE_ctrl_cmd_string(e, "ID", "gost", 0) || !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0))
                return nullptr;
        }
        // When initialisation fails every later newDigest returns null.
        return ENGINE_init(e) ? e : nullptr;
    }();
    return engine;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Digest newDigest()
{
    ENGINE* e = gostEngine();
    const EVP_MD* md = e ? ENGINE_get_digest(e, NID_id_GostR3411_2012_256) : nullptr;
    Digest ctx(EVP_MD_CTX_new());
    // Null on any failure, which callers take as a failed hash.
    if (!md || !ctx || !EVP_DigestInit_ex(ctx.get(), md, e))
        return nullptr;
    return ctx;
}

bool update(EVP_MD_CTX* ctx, const std::uint8_t* data, std::size_t size)
{
    bool ok = true;
    for (std::size_t off = 0; ok && off < size; off += kChunk)
        ok = EVP_DigestUpdate(ctx, data + off, std::min(kChunk, size - off));
    return ok;
}

bool finish(EVP_MD_CTX* ctx)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Succeeds only with a 32-byte digest, the size of the 256-bit hash.
    return EVP_DigestFinal_ex(ctx, out, &len) && len == 32;
}

} // namespace

bool gostHash(const std::string& path)
{
    // An unreadable file gives an empty buffer, hashed as zero bytes.
    Buffer data = readFile(path);
    const Digest ctx = newDigest();
    return ctx && update(ctx.get(), data.data.get(), data.size) && finish(ctx.get());
}

bool gostHashSpans(const std::string& path, const std::vector<std::vector<Span>>& digests)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::size_t{1} << 20]);
    bool ok = true;
    for (const std::vector<Span>& spans : digests) {
        const Digest ctx = newDigest();
        // Once ok is false the remaining digests do no reading or hashing.
        ok = ok && ctx;
        for (const Span& span : spans) {
            for (std::uint64_t done = 0; ok && done < span.length;) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(span.length - done, 1 << 20));
                // Reads at most 1 MiB at the span's current offset; n of 0, the end of the file
                // before the span ends, or an error sets ok to false.
                const ssize_t n = pread(fd, buffer.get(), want, static_cast<off_t>(span.offset + done));
                ok = n > 0 && update(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
                done += ok ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        // Each digest is finalised separately; finish is skipped when ok is already false.
        ok = ok && finish(ctx.get());
    }
    close(fd);
    return ok;
}

} // namespace quorbench
