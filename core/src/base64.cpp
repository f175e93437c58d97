/*
 * Adapts the buffer-based base64 codec to strings: each call sizes an output string up front, lets
 * the codec write into it, then trims it to the length the codec reports.
 */
#include "quor/core/base64.h"

#include "quor/base64/codec.h"

namespace Quor::Core::base64 {

std::string encode(const std::string& bytes)
{
    std::string text(base64codec::encodedLength(bytes.size()), '\0');
    const std::size_t n =
        base64codec::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
    text.resize(n);
    return text;
}

std::string decode(const std::string& text)
{
    // Room for three bytes per four characters plus three more, e.g. 10 characters: 10/4*3+3 = 9.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    bool ok = false;
    const std::size_t n =
        base64codec::decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(bytes.data()), &ok);
    bytes.resize(n);
    return bytes;
}

} // namespace Quor::Core::base64
