// Internal interface between the dispatcher and the codec implementations.
#pragma once

#include <cstddef>

namespace Quor::Core::base64codec::detail {

// Portable implementation; handles every input, including the final padded
// quad and invalid text.
size_t encodeScalar(const unsigned char* src, size_t n, char* out);
size_t decodeScalar(const char* text, size_t n, unsigned char* out, bool* ok);

// Vector kernels: they process a prefix of the input in whole blocks and
// return how much of the input they consumed (a multiple of 3 bytes when
// encoding, of 4 valid characters when decoding; the output written is
// consumed/3*4 chars or consumed/4*3 bytes). The scalar code finishes the
// rest. A decode kernel stops before the first block holding anything but
// alphabet characters, so the scalar code finds the exact fault.
size_t encodeBlocksSsse3(const unsigned char* src, size_t n, char* out);
size_t decodeBlocksSsse3(const char* text, size_t n, unsigned char* out);
size_t encodeBlocksAvx2(const unsigned char* src, size_t n, char* out);
size_t decodeBlocksAvx2(const char* text, size_t n, unsigned char* out);

} // namespace Quor::Core::base64codec::detail
