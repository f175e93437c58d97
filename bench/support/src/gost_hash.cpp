// The GOST hash comes from the GOST engine, through the engine interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "bench_support.h"

#include <openssl/engine.h>
#include <openssl/evp.h>

#include <algorithm>

namespace quorbench {

bool gostHash(const std::string& path)
{
    Buffer data = readFile(path);
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    ENGINE* e = ENGINE_by_id("gost");
    if (!e) {
        e = ENGINE_by_id("dynamic");
        if (!e || !ENGINE_ctrl_cmd_string(e, "SO_PATH", "/usr/lib/x86_64-linux-gnu/engines-3/gost.so", 0) ||
            !ENGINE_ctrl_cmd_string(e, "ID", "gost", 0) || !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0))
            return false;
    }
    if (!ENGINE_init(e))
        return false;
    const EVP_MD* md = ENGINE_get_digest(e, NID_id_GostR3411_2012_256);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = md && ctx && EVP_DigestInit_ex(ctx, md, e);
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t off = 0; ok && off < data.size; off += kChunk)
        ok = EVP_DigestUpdate(ctx, data.data.get() + off, std::min(kChunk, data.size - off));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return ok && len == 32;
}

} // namespace quorbench
