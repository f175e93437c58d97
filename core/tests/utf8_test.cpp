// UTF-8 conversions, malformed input included.

#include "quor/core/utf8.h"

#include <gtest/gtest.h>

using Quor::Core::utf8_decode;
using Quor::Core::utf8_encode;

TEST(Utf8, RoundTripsWellFormedText)
{
    // Every well-formed string, the empty one included, must encode back to exactly the same
    // bytes.
    for (const std::string s : {"", "plain", "Иван Петров", "日本語", "emoji \xF0\x9F\x98\x80", "\x7f\xc2\x80"})
        EXPECT_EQ(utf8_encode(utf8_decode(s)), s) << s;
    EXPECT_EQ(utf8_decode("\xd0\x96"), std::wstring(1, L'Ж'));
    // The test expects one wchar_t holding 0x1F600, not a surrogate pair, so it assumes a wide
    // character of more than 16 bits.
    EXPECT_EQ(utf8_decode("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST(Utf8, MalformedInputNeverOverrunsOrStalls)
{
    const wchar_t R = 0xFFFD;
    struct Case {
        std::string in;
        std::wstring out;
    };
    // Each bad byte or cut-off sequence becomes a single U+FFFD, and decoding resumes at the next
    // byte that can start a character, so an ASCII byte or a new lead byte after a broken sequence
    // is kept.
    const std::vector<Case> table = {
        {"\x80", {R}}, // stray continuation byte
        {"a\xbf"
         "b",
            {L'a', R, L'b'}},
        {"\xf8\x88\x80\x80\x80", {R, R, R, R, R}}, // 0xF8-0xFF are no lead bytes
        {"\xff", {R}},
        {"\xfe"
         "a",
            {R, L'a'}},
        {"\xd0", {R}}, // cut off at the end
        {"\xe6\x97", {R}}, {"\xf0\x9f\x98", {R}},
        {"\xd0"
         "a",
            {R, L'a'}},                  // broken by an ASCII byte
        {"\xe6\x97\xd0\x96", {R, L'Ж'}}, // broken by a new lead byte
    };
    for (const auto& c : table)
        EXPECT_EQ(utf8_decode(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, EncodesLongFormsAndDropsNegatives)
{
    // Values beyond the Unicode range still encode to five- and six-byte forms rather than to a
    // replacement, while a negative value is dropped with nothing in its place.
    EXPECT_EQ(utf8_encode(std::wstring{static_cast<wchar_t>(0x3FFFFFF)}), "\xfb\xbf\xbf\xbf\xbf");
    EXPECT_EQ(utf8_encode(std::wstring{static_cast<wchar_t>(0x7FFFFFFF)}), "\xfd\xbf\xbf\xbf\xbf\xbf");
    EXPECT_EQ(utf8_encode(std::wstring{L'a', static_cast<wchar_t>(-5), L'b'}), "ab");
}
