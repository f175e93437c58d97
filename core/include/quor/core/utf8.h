#pragma once

#include <string>

namespace Quor::Core {

// UTF-8 bytes to wide characters. Malformed input (a stray continuation
// byte, a lead byte 0xF8-0xFF, a sequence cut short or broken by a
// non-continuation byte) yields U+FFFD for the offending bytes; decoding
// never reads past the text and always advances.
std::wstring utf8_decode(const std::string& bytes);

// Wide characters to UTF-8 (up to six-byte forms); negative values are dropped.
std::string utf8_encode(const std::wstring& text);

} // namespace Quor::Core
