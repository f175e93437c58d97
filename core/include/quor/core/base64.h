#pragma once

#include <string>

namespace Quor::Core::base64 {

// Base64 text (RFC 4648 alphabet, "=" padding, no line breaks) of the bytes.
std::string encode(const std::string& bytes);

// Decoded bytes. Invalid text is not reported: the result holds the bytes
// decoded before the first invalid character.
std::string decode(const std::string& text);

} // namespace Quor::Core::base64
