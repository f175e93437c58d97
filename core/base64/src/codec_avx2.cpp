// AVX2 kernels: 24 bytes -> 32 chars and 32 chars -> 24 bytes per step.
// The same method as the SSSE3 kernels on two 128-bit lanes at once.
#include "kernels.h"

#include <immintrin.h>

#include "luts.h"

#define QUOR_AVX2 __attribute__((target("avx2")))

namespace Quor::Core::base64codec::detail {
namespace {

// The 16-byte table in both lanes.
QUOR_AVX2 inline __m256i table(const int8_t (&t)[16])
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

QUOR_AVX2 inline __m256i splitIndices(__m256i in)
{
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(t1, t3);
}

QUOR_AVX2 inline __m256i indicesToAscii(__m256i idx)
{
    const __m256i offsets = table(kEncodeOffsets);
    __m256i slot = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    slot = _mm256_or_si256(slot, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(idx, _mm256_shuffle_epi8(offsets, slot));
}

QUOR_AVX2 inline __m256i encodeStep(__m256i in, __m256i spread)
{
    return indicesToAscii(splitIndices(_mm256_shuffle_epi8(in, spread)));
}

// Nonzero bytes mark characters outside the alphabet.
QUOR_AVX2 inline __m256i invalidMask(__m256i v)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    const __m256i lo = _mm256_and_si256(v, nibble);
    return _mm256_and_si256(
        _mm256_shuffle_epi8(table(kLowNibbleClass), lo), _mm256_shuffle_epi8(table(kHighNibbleClass), hi));
}

// 6-bit values of 32 alphabet characters.
QUOR_AVX2 inline __m256i asciiToValues(__m256i v)
{
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0f));
    // '/' shares its high nibble with '+'; move it to slot 1.
    const __m256i isSlash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    return _mm256_add_epi8(v, _mm256_shuffle_epi8(table(kDecodeShift), _mm256_add_epi8(hi, isSlash)));
}

QUOR_AVX2 inline __m256i packValues(__m256i v)
{
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i lanes = _mm256_shuffle_epi8(quads, table(kDecodeGather));
    // 12 bytes at the front of each lane -> 24 contiguous bytes.
    return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

} // namespace

QUOR_AVX2 size_t encodeBlocksAvx2(const unsigned char* src, size_t n, char* out)
{
    if (n < 28)
        return 0;
    // First step: two 12-byte groups from two 16-byte loads.
    const __m256i spreadFirst = table(kEncodeSpread);
    const __m256i first =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encodeStep(first, spreadFirst));
    // Later steps load 32 bytes starting 4 bytes before the group, so the
    // low lane holds bytes 0..11 at 4..15 and the high lane 12..23 at 0..11.
    const __m256i spread = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, //
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    size_t i = 24;
    char* o = out + 32;
    for (; n - i >= 28 + 24; i += 48, o += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i - 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), encodeStep(a, spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), encodeStep(b, spread));
    }
    for (; n - i >= 28; i += 24, o += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i - 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), encodeStep(a, spread));
    }
    return i;
}

QUOR_AVX2 size_t decodeBlocksAvx2(const char* text, size_t n, unsigned char* out)
{
    size_t i = 0;
    unsigned char* o = out;
    // Each step writes 32 bytes (24 of them final); with at least 40
    // characters left after a step's start the caller's room of n/4*3+3
    // bytes covers that. A pair of steps with any invalid character is left
    // whole to the scalar code.
    for (; n - i >= 32 + 40; i += 64, o += 48) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
        const __m256i bad = _mm256_or_si256(invalidMask(a), invalidMask(b));
        if (!_mm256_testz_si256(bad, bad))
            return i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packValues(asciiToValues(a)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 24), packValues(asciiToValues(b)));
    }
    for (; n - i >= 40; i += 32, o += 24) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i bad = invalidMask(a);
        if (!_mm256_testz_si256(bad, bad))
            return i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packValues(asciiToValues(a)));
    }
    return i;
}

} // namespace Quor::Core::base64codec::detail
