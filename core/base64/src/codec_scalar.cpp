// Portable table-driven Base64 codec; also finishes what the vector kernels
// leave (tails, padding, invalid text).
#include "kernels.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Quor::Core::base64codec::detail {
namespace {

// A character's position in this string is its 6-bit value; all the tables below are built from it
// at compile time.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kInvalid = 0xFF;

// Maps each byte to its 6-bit value, or to kInvalid for the 192 bytes outside the alphabet, '='
// among them.
constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Two output characters for every 12-bit value.
constexpr std::array<char, 8192> makePairTable()
{
    std::array<char, 8192> t{};
    // Entry 2*v holds the characters for v's high and low six bits, so v = 0x414 gives 'Q','U'.
    for (int v = 0; v < 4096; ++v) {
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
}

constexpr std::array<char, 8192> kPairs = makePairTable();

// A character's value already moved to its place in the 24-bit group, one
// table per place; characters outside the alphabet set bit 24.
constexpr uint32_t kBadBit = 1u << 24;

// Valid values fill at most bits 0..23, so only a non-alphabet character can set kBadBit; 'B'
// (value 1) becomes 1<<18 in kPlaced0.
constexpr std::array<uint32_t, 256> makePlacedTable(int shift)
{
    std::array<uint32_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = kDecode[c] == kInvalid ? kBadBit : uint32_t{kDecode[c]} << shift;
    return t;
}

constexpr std::array<uint32_t, 256> kPlaced0 = makePlacedTable(18);
constexpr std::array<uint32_t, 256> kPlaced1 = makePlacedTable(12);
constexpr std::array<uint32_t, 256> kPlaced2 = makePlacedTable(6);
constexpr std::array<uint32_t, 256> kPlaced3 = makePlacedTable(0);

inline uint8_t value(char c) { return kDecode[static_cast<unsigned char>(c)]; }

} // namespace

size_t encodeScalar(const unsigned char* src, size_t n, char* out)
{
    char* o = out;
    size_t i = 0;
    // Each full triple becomes four characters from two 12-bit lookups: "ABC" is 0x414243, split
    // as 0x414 and 0x243, giving "QU" and "JD".
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
        std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
        o += 4;
    }
    const size_t rest = n - i;
    // One leftover byte gives two characters and "==", two give three and "=", so "A" yields
    // "QQ==".
    if (rest > 0) {
        const uint32_t v = (uint32_t{src[i]} << 16) | (rest == 2 ? uint32_t{src[i + 1]} << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return static_cast<size_t>(o - out);
}

size_t decodeScalar(const char* text, size_t n, unsigned char* out, bool* ok)
{
    unsigned char* o = out;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = kPlaced0[static_cast<unsigned char>(text[i])] |
            kPlaced1[static_cast<unsigned char>(text[i + 1])] | kPlaced2[static_cast<unsigned char>(text[i + 2])] |
            kPlaced3[static_cast<unsigned char>(text[i + 3])];
        // '=' sets kBadBit like any other non-alphabet character, so padded and invalid quads both
        // leave the loop here with nothing written for them.
        if (v & kBadBit)
            break;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
    }
    // Every quad decoded in full, the empty text included, so the text is valid.
    if (i == n) {
        if (ok)
            *ok = true;
        return static_cast<size_t>(o - out);
    }
    // The quad at i is the last one, padded, short or invalid: decode its
    // leading alphabet characters, then judge what follows them.
    const size_t avail = n - i < 4 ? n - i : 4;
    uint32_t v = 0;
    size_t k = 0;
    // Stops at the first non-alphabet character or the end of the quad; k counts the leading valid
    // characters.
    while (k < avail && value(text[i + k]) != kInvalid) {
        v |= uint32_t{value(text[i + k])} << (18 - 6 * k);
        ++k;
    }
    // Two characters carry the first byte in full and three carry the second; for "QUJDQQ" the
    // loop stops at i=4 with avail 2, so k=2 adds 'A'.
    if (k >= 2)
        *o++ = static_cast<unsigned char>(v >> 16);
    if (k >= 3)
        *o++ = static_cast<unsigned char>(v >> 8);
    bool valid = false;
    // Only a full quad that ends the text can be valid, and only as "xxx=" or "xx=="; "Q==="
    // (k=1), a short final quad and a bad quad before the end are all invalid.
    if (avail == 4 && i + 4 == n) {
        valid = (k == 3 && text[i + 3] == '=') || (k == 2 && text[i + 2] == '=' && text[i + 3] == '=');
    }
    if (ok)
        *ok = valid;
    return static_cast<size_t>(o - out);
}

} // namespace Quor::Core::base64codec::detail
