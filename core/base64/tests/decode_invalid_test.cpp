// Lenient decoding: for invalid text the decoder returns the bytes of every
// complete quad before the fault plus those the fault's quad carries in full
// before it, and says the text was invalid. All implementations agree.
#include "support.h"

namespace {

class LenientDecode : public PerCodec { };
QUOR_FOR_EACH_CODEC(LenientDecode);

// Bytes carried in full by the first k alphabet characters of a quad.
constexpr size_t kPartialBytes[4] = {0, 0, 1, 2};

struct Case {
    const char* name;
    std::string text;
    std::string bytes;
    bool ok;
};

TEST_P(LenientDecode, Table)
{
    using namespace std::string_literals;
    const Case cases[] = {
        {"empty", "", "", true},
        {"one quad", "QUJD", "ABC", true},
        {"two pads", "QUJDQQ==", "ABCA", true},
        {"one pad", "QUJDQUI=", "ABCAB", true},
        {"spare bits ignored", "QR==", "A", true},
        {"bad first char", "QUJD*UJD", "ABC", false},
        {"bad second char", "QUJDQ*JD", "ABC", false},
        {"bad third char", "QUJDQU*D", "ABCA", false},
        {"bad fourth char", "QUJDQUJ*", "ABCAB", false},
        {"url-safe alphabet", "QUJD-_-_", "ABC", false},
        {"high byte", "QUJ\xff", "AB", false},
        {"embedded NUL", "QU\0DQUJD"s, "A", false},
        {"newline", "QUJD\nQUJD", "ABC", false},
        {"CRLF at end", "QUJD\r\n", "ABC", false},
        {"space", "QUJD QUJD", "ABC", false},
        {"unpadded two chars", "QUJDQQ", "ABCA", false},
        {"unpadded three chars", "QUJDQUI", "ABCAB", false},
        {"lone char", "QUJDQ", "ABC", false},
        {"one pad short", "QUJDQQ=", "ABCA", false},
        {"pad then char", "QUJDQQ=A", "ABCA", false},
        {"pad in first place", "=UJD", "", false},
        {"pad in second place", "Q=JD", "", false},
        {"three pads", "Q===", "", false},
        {"four pads", "====", "", false},
        {"too much padding", "QQ===", "A", false},
        {"text after two pads", "QQ==QUJD", "A", false},
        {"text after one pad", "QUI=QUJD", "AB", false},
        {"only pads after data", "QUJD====", "ABC", false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(decodeExact(c.text, &ok), c.bytes) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

// One bad character at every position of a text long enough for every
// vector block size, so that each kernel meets the fault at every offset.
TEST_P(LenientDecode, BadCharacterAtEveryPosition)
{
    const std::string data = randomBytes(150, 11); // 200 chars, no padding
    const std::string text = encodeExact(data);
    const char bad[] = {
        '\0', '\n', '\r', ' ', '\t', '=', '-', '_', '.', '@', '[', '`', '{', '\x7f', '\x80', '\xff', '*', ':'};
    for (char b : bad) {
        for (size_t p = 0; p < text.size(); ++p) {
            std::string t = text;
            t[p] = b;
            bool ok = false;
            const std::string got = decodeExact(t, &ok);
            // "xxx=" as the last quad is valid padding.
            const bool validPad = b == '=' && p == text.size() - 1;
            ASSERT_EQ(got, data.substr(0, p / 4 * 3 + kPartialBytes[p % 4]))
                << "char " << int(static_cast<unsigned char>(b)) << " at " << p;
            ASSERT_EQ(ok, validPad) << "char " << int(static_cast<unsigned char>(b)) << " at " << p;
        }
    }
}

TEST_P(LenientDecode, TruncatedAtEveryLength)
{
    const std::string data = randomBytes(150, 12);
    const std::string text = encodeExact(data);
    for (size_t m = 0; m <= text.size(); ++m) {
        bool ok = false;
        ASSERT_EQ(decodeExact(text.substr(0, m), &ok), data.substr(0, m / 4 * 3 + kPartialBytes[m % 4])) << m;
        ASSERT_EQ(ok, m % 4 == 0) << m;
    }
}

TEST_P(LenientDecode, LineBrokenTextStopsAtFirstBreak)
{
    const std::string data = randomBytes(1000, 13);
    const std::string text = encodeExact(data);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 76)
        wrapped += text.substr(i, 76) + "\n";
    bool ok = true;
    EXPECT_EQ(decodeExact(wrapped, &ok), data.substr(0, 57));
    EXPECT_FALSE(ok);
}

TEST_P(LenientDecode, GarbageAfterPaddedText)
{
    const std::string data = randomBytes(301, 14); // ends in "=="
    const std::string text = encodeExact(data);
    ASSERT_EQ(text.substr(text.size() - 2), "==");
    bool ok = true;
    EXPECT_EQ(decodeExact(text + "QUJD", &ok), data);
    EXPECT_FALSE(ok);
}

} // namespace
