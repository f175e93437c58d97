// One-shot encode/decode and the run-time choice of implementation.
#include "quor/base64/codec.h"

#include <atomic>
#include <cstring>

#include "kernels.h"

namespace Quor::Core::base64codec {
namespace {

// One implementation: null block functions mean the scalar code handles the whole input, as if
// zero had been consumed, and `supported` is checked before the entry is chosen.
struct Codec {
    const char* name;
    size_t (*encodeBlocks)(const unsigned char*, size_t, char*); // null: scalar only
    size_t (*decodeBlocks)(const char*, size_t, unsigned char*);
    bool (*supported)();
};

bool hasAvx2()
{
    // `__builtin_cpu_init` must run before `__builtin_cpu_supports` so that the check works even
    // if it is reached before static constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool hasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool always() { return true; }

// Fastest first.
constexpr Codec kCodecs[] = {
    {"avx2", detail::encodeBlocksAvx2, detail::decodeBlocksAvx2, hasAvx2},
    {"ssse3", detail::encodeBlocksSsse3, detail::decodeBlocksSsse3, hasSsse3},
    {"scalar", nullptr, nullptr, always},
};

// Returns the first entry in table order whose check passes. The scalar entry always passes, so
// the loop returns before the final line, which also names the scalar entry.
const Codec* fastest()
{
    for (const Codec& c : kCodecs)
        if (c.supported())
            return &c;
    return &kCodecs[sizeof kCodecs / sizeof kCodecs[0] - 1];
}

// Stays null until the first `active()` call or a `forceCodec` call sets it.
std::atomic<const Codec*> g_active{nullptr};

const Codec& active()
{
    const Codec* c = g_active.load(std::memory_order_acquire);
    if (!c) {
        // Concurrent first calls all compute the same answer.
        c = fastest();
        g_active.store(c, std::memory_order_release);
    }
    return *c;
}

} // namespace

// Rounds up to whole quads: 4 bytes give (4+2)/3*4 = 8 characters.
size_t encodedLength(size_t n) { return (n + 2) / 3 * 4; }

// The +3 leaves room for a trailing partial quad, so 0 characters still give 3 and 7 characters
// give 7/4*3+3 = 6.
size_t decodedLengthBound(size_t n) { return n / 4 * 3 + 3; }

size_t encode(const unsigned char* src, size_t n, char* out)
{
    const Codec& c = active();
    size_t done = c.encodeBlocks ? c.encodeBlocks(src, n, out) : 0;
    // The kernel consumes whole 3-byte groups, so 48 bytes consumed means 64 characters written;
    // the scalar code encodes the rest and adds any padding.
    const size_t written = done / 3 * 4;
    return written + detail::encodeScalar(src + done, n - done, out + written);
}

size_t decode(const char* text, size_t n, unsigned char* out, bool* ok)
{
    const Codec& c = active();
    size_t done = c.decodeBlocks ? c.decodeBlocks(text, n, out) : 0;
    // Each 4 characters consumed yield 3 bytes: 64 characters give 48 bytes. The scalar code
    // decodes the rest and reports validity.
    const size_t written = done / 4 * 3;
    return written + detail::decodeScalar(text + done, n - done, out + written, ok);
}

const char* activeCodec() { return active().name; }

// "auto" runs detection again. An unknown name, or one this processor cannot run, returns false
// and leaves the active choice unchanged.
bool forceCodec(const char* name)
{
    if (!name)
        return false;
    if (std::strcmp(name, "auto") == 0) {
        g_active.store(fastest(), std::memory_order_release);
        return true;
    }
    for (const Codec& c : kCodecs) {
        if (std::strcmp(name, c.name) == 0) {
            if (!c.supported())
                return false;
            g_active.store(&c, std::memory_order_release);
            return true;
        }
    }
    return false;
}

} // namespace Quor::Core::base64codec
