// Lookup tables shared by the SSSE3 and AVX2 kernels (16 bytes each; the
// AVX2 kernels use the same table in both 128-bit lanes).
#pragma once

#include <cstdint>

namespace Quor::Core::base64codec::detail {

// Encoding: ASCII offset added to a 6-bit index, selected by the slot
// 13 for 0..25 ('A'), 0 for 26..51 ('a'-26), 1..10 for 52..61 ('0'-52),
// 11 for 62 ('+'), 12 for 63 ('/').
alignas(16) constexpr int8_t kEncodeOffsets[16] = {'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
    '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0};

// Encoding: spreads source bytes a,b,c of each 3-byte group to b,a,c,b in
// a 32-bit lane (12 source bytes at the start of the register).
alignas(16) constexpr int8_t kEncodeSpread[16] = {1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10};

// Decoding: class bits by low nibble and by high nibble of a character; the
// character is in the alphabet exactly when the two share no bit.
alignas(16) constexpr int8_t kLowNibbleClass[16] = {
    0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A};
alignas(16) constexpr int8_t kHighNibbleClass[16] = {
    0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};

// Decoding: value - character by high nibble; '/' (high nibble 2, like
// '+') is moved to slot 1 before the lookup.
alignas(16) constexpr int8_t kDecodeShift[16] = {0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0};

// Decoding: the three bytes of each 32-bit lane, most significant first, to
// the front of the register.
alignas(16) constexpr int8_t kDecodeGather[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1};

} // namespace Quor::Core::base64codec::detail
