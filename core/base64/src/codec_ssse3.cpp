// SSSE3 kernels: 12 bytes -> 16 chars and 16 chars -> 12 bytes per step.
//
// Encoding splits each 3-byte group into four 6-bit indices with a byte
// shuffle and two 16-bit multiplies, then maps indices to ASCII by adding a
// per-range offset looked up with pshufb. Decoding classifies every
// character by its high and low nibble with two pshufb lookups (a character
// is valid when the two class masks share no bit), maps it to its 6-bit
// value with a third lookup, and packs four values into three bytes with
// multiply-add instructions.
#include "kernels.h"

#include <immintrin.h>

#include "luts.h"

#define QUOR_SSSE3 __attribute__((target("ssse3")))

namespace Quor::Core::base64codec::detail {
namespace {

QUOR_SSSE3 inline __m128i table(const int8_t (&t)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }

QUOR_SSSE3 inline __m128i splitIndices(__m128i in)
{
    // in: bytes b,a,c,b per 32-bit lane for the source group a,b,c.
    const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    return _mm_or_si128(t1, t3);
}

QUOR_SSSE3 inline __m128i indicesToAscii(__m128i idx)
{
    const __m128i offsets = table(kEncodeOffsets);
    __m128i slot = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
    slot = _mm_or_si128(slot, _mm_and_si128(upper, _mm_set1_epi8(13)));
    return _mm_add_epi8(idx, _mm_shuffle_epi8(offsets, slot));
}

// Returns false when any of the 16 characters is outside the alphabet;
// otherwise replaces them by their 6-bit values.
QUOR_SSSE3 inline bool asciiToValues(__m128i& v)
{
    const __m128i lowClass = table(kLowNibbleClass);
    const __m128i highClass = table(kHighNibbleClass);
    const __m128i shift = table(kDecodeShift);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(v, 4), nibble);
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lowClass, lo), _mm_shuffle_epi8(highClass, hi));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF)
        return false;
    // '/' shares its high nibble with '+'; move it to slot 1.
    const __m128i isSlash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    v = _mm_add_epi8(v, _mm_shuffle_epi8(shift, _mm_add_epi8(hi, isSlash)));
    return true;
}

QUOR_SSSE3 inline __m128i packValues(__m128i v)
{
    // Pairs of 6-bit values -> 12 bits, pairs of those -> 24 bits per lane,
    // then the three bytes of each lane in big-endian order to the front.
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(quads, table(kDecodeGather));
}

} // namespace

QUOR_SSSE3 size_t encodeBlocksSsse3(const unsigned char* src, size_t n, char* out)
{
    const __m128i spread = table(kEncodeSpread);
    size_t i = 0;
    char* o = out;
    // Each step reads 16 bytes and uses 12 of them.
    for (; n - i >= 16; i += 12, o += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i text = indicesToAscii(splitIndices(_mm_shuffle_epi8(in, spread)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), text);
    }
    return i;
}

QUOR_SSSE3 size_t decodeBlocksSsse3(const char* text, size_t n, unsigned char* out)
{
    size_t i = 0;
    unsigned char* o = out;
    // Each step writes 16 bytes (12 of them final); with at least 20
    // characters left the caller's room of n/4*3+3 bytes covers that.
    for (; n - i >= 20; i += 16, o += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (!asciiToValues(v))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), packValues(v));
    }
    return i;
}

} // namespace Quor::Core::base64codec::detail
