/*
 * Converts between UTF-8 bytes and wide strings, one code point per wchar_t. Decoding reads a lead
 * byte to learn how many continuation bytes follow, gathers six bits from each, and puts U+FFFD
 * for any byte or sequence it cannot complete. Encoding picks the byte count from the code point's
 * size and drops negative values.
 */
#include "quor/core/utf8.h"

namespace Quor::Core {

namespace {
constexpr wchar_t kReplacement = 0xFFFD;
}

std::wstring utf8_decode(const std::string& bytes)
{
    std::wstring out;
    // One wide character per byte is the most the output can need, since every input byte ends up
    // in at most one output character.
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        int follow;
        std::uint32_t cp;
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            cp = lead & 0x07;
        } else {
            // Stray continuation byte or 0xF8-0xFF.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        // Stops at the first byte that is not 10xxxxxx or at the end of input. For example, E2 82
        // AC gives cp 0x2, then 0x82, then 0x20AC.
        while (got < follow && j < n && (static_cast<unsigned char>(bytes[j]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
            ++j;
            ++got;
        }
        // A sequence cut short gives one replacement; the byte that broke it
        // starts the next character.
        out.push_back(got == follow ? static_cast<wchar_t>(cp) : kReplacement);
        i = j;
    }
    return out;
}

std::string utf8_encode(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Negative wide values have no code point and produce no bytes at all.
        if (wc < 0)
            continue;
        const auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // For example, U+00E9 gives 0xC0|0x03 = C3 and 0x80|0x29 = A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x200000) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x4000000) {
            out.push_back(static_cast<char>(0xF8 | (c >> 24)));
            out.push_back(static_cast<char>(0x80 | ((c >> 18) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xFC | (c >> 30)));
            out.push_back(static_cast<char>(0x80 | ((c >> 24) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 18) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace Quor::Core
