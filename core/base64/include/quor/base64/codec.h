// Base64 codec (RFC 4648 standard alphabet, "=" padding, no line breaks).
//
// One-shot encode/decode plus a streaming encoder. The work is done by the
// fastest implementation the processor supports (AVX2, SSSE3 or portable
// scalar code), chosen once at run time; every implementation produces
// exactly the same output for the same input, valid or not.
//
// Decoding rules:
//  * The text is read in quads of four characters. A quad of four alphabet
//    characters gives three bytes.
//  * Padding is accepted only in the last quad of the text: "xx==" gives one
//    byte, "xxx=" gives two. Unused low bits of the last character before
//    the padding are ignored (as most decoders do).
//  * Anything else is invalid: a character outside the alphabet (whitespace
//    and line breaks included, NUL included), "=" anywhere else, text after
//    a padded quad, and a text whose length is not a multiple of four (an
//    unpadded final quad).
//  * Invalid text still yields a deterministic prefix of the data: all the
//    complete quads before the quad in which the first invalid character (or
//    the cut) appears, plus the bytes the leading alphabet characters of that
//    quad carry in full (two characters give one byte, three give two).
//    So "QUJDQQ" gives "ABC" + "A" and "QUJD\nQUJD" gives "ABC", both invalid.
#pragma once

#include <cstddef>
#include <string>

namespace Quor::Core::base64codec {

// Length of the Base64 text for n bytes (with "=" padding).
size_t encodedLength(size_t n);

// Room decode() needs for a text of n characters: n/4*3+3 bytes.
size_t decodedLengthBound(size_t n);

// Writes the Base64 text of src[0..n) to out (room for encodedLength(n)
// chars, no terminating NUL); returns the number of chars written.
size_t encode(const unsigned char* src, size_t n, char* out);

// Decodes text[0..n) into out (room for decodedLengthBound(n) bytes).
// Returns the number of bytes produced. *ok (when ok is not null) is set to
// true when the whole text is valid padded Base64, false otherwise; then the
// bytes produced are those described in the rules above.
size_t decode(const char* text, size_t n, unsigned char* out, bool* ok);

// Streaming encoder: feed chunks of any size, then finish(). The text is
// appended to `out`; the concatenation of all appended text equals the
// one-shot encode() of the concatenated chunks. After finish() the encoder
// is ready for a new stream.
class Encoder {
public:
    void update(const unsigned char* p, size_t n, std::string& out);
    void finish(std::string& out);

private:
    unsigned char pending_[2] = {0, 0}; // bytes waiting for a full triple
    size_t pendingLen_ = 0;
};

// Name of the implementation in use: "avx2", "ssse3" or "scalar".
const char* activeCodec();

// Selects an implementation by name ("avx2", "ssse3", "scalar"), or "auto"
// for the fastest the processor supports. Returns false, changing nothing,
// when the name is unknown or the processor lacks the instructions.
bool forceCodec(const char* name);

} // namespace Quor::Core::base64codec
