/*
 * Checks one-shot encode and decode under each implementation against published vectors, a
 * bit-at-a-time reference encoder, every short length and multi-megabyte inputs. Verdicts are read
 * through `ok`, which starts false so that a successful decode has to set it. Two plain tests, not
 * run per implementation, cover switching the active implementation and the length formulas.
 */
#include "support.h"

namespace {

class RoundTrip : public PerCodec { };
QUOR_FOR_EACH_CODEC(RoundTrip);

TEST_P(RoundTrip, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [data, text] : vectors) {
        EXPECT_EQ(encodeExact(data), text) << data;
        bool ok = false;
        EXPECT_EQ(decodeExact(text, &ok), data) << text;
        EXPECT_TRUE(ok) << text;
    }
}

TEST_P(RoundTrip, AllAlphabetCharacters)
{
    // 0x00 0x10 0x83 ... walks every 6-bit value once.
    std::string data;
    for (int i = 0; i < 64; i += 4) {
        // Packs four consecutive 6-bit values into 24 bits, top byte first; 16 rounds give 48
        // bytes that encode to all 64 characters in alphabet order.
        const uint32_t v = (uint32_t(i) << 18) | (uint32_t(i + 1) << 12) | (uint32_t(i + 2) << 6) | uint32_t(i + 3);
        data += static_cast<char>(v >> 16);
        data += static_cast<char>(v >> 8);
        data += static_cast<char>(v);
    }
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_EQ(encodeExact(data), text);
    bool ok = false;
    EXPECT_EQ(decodeExact(text, &ok), data);
    EXPECT_TRUE(ok);
}

TEST_P(RoundTrip, EveryLengthUpTo300)
{
    const std::string pool = randomBytes(300, 7);
    // Every length from 0 to 300 meets all three padding cases and many points where block
    // processing hands over to the scalar tail.
    for (size_t n = 0; n <= 300; ++n) {
        const std::string data = pool.substr(0, n);
        const std::string text = encodeExact(data);
        ASSERT_EQ(text, referenceEncode(data)) << "length " << n;
        bool ok = false;
        ASSERT_EQ(decodeExact(text, &ok), data) << "length " << n;
        ASSERT_TRUE(ok) << "length " << n;
    }
}

TEST_P(RoundTrip, RandomMegabytes)
{
    // Lengths modulo 3 are 1, 2, 0 and 0, so the output ends in two pads, one pad and none.
    for (size_t n : {size_t(1) << 20, (size_t(1) << 20) + 1, (size_t(1) << 20) + 2, size_t(3) << 20}) {
        const std::string data = randomBytes(n, static_cast<uint32_t>(n));
        const std::string text = encodeExact(data);
        ASSERT_EQ(text, referenceEncode(data)) << "length " << n;
        bool ok = false;
        ASSERT_EQ(decodeExact(text, &ok), data) << "length " << n;
        ASSERT_TRUE(ok);
    }
}

TEST_P(RoundTrip, NullVerdictPointerAccepted)
{
    unsigned char out[8];
    // A null `ok` is allowed; the unpadded "Zm9" still yields its two whole bytes.
    EXPECT_EQ(b64::decode("Zm9v", 4, out, nullptr), 3u);
    EXPECT_EQ(b64::decode("Zm9", 3, out, nullptr), 2u);
}

// The active choice is remembered first. Unknown and null names fail without changing it, and a
// vector implementation can be forced only where the processor has it. "auto" must restore the
// avx2, ssse3, scalar priority.
TEST(CodecChoice, ForceAndRestore)
{
    const std::string best = b64::activeCodec();
    EXPECT_TRUE(b64::forceCodec("scalar"));
    EXPECT_STREQ(b64::activeCodec(), "scalar");
    EXPECT_FALSE(b64::forceCodec("neon"));
    EXPECT_FALSE(b64::forceCodec(nullptr));
    EXPECT_STREQ(b64::activeCodec(), "scalar");
    __builtin_cpu_init();
    EXPECT_EQ(b64::forceCodec("avx2"), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(b64::forceCodec("ssse3"), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_TRUE(b64::forceCodec("auto"));
    EXPECT_EQ(best, b64::activeCodec());
    EXPECT_STREQ(best.c_str(),
        __builtin_cpu_supports("avx2")        ? "avx2"
            : __builtin_cpu_supports("ssse3") ? "ssse3"
                                              : "scalar");
}

TEST(CodecLengths, EncodedAndDecodedSizes)
{
    EXPECT_EQ(b64::encodedLength(0), 0u);
    EXPECT_EQ(b64::encodedLength(1), 4u);
    EXPECT_EQ(b64::encodedLength(3), 4u);
    EXPECT_EQ(b64::encodedLength(4), 8u);
    // The bound's +3 applies even to empty text, giving 3; 7 characters give one quad plus 3,
    // which is 6.
    EXPECT_EQ(b64::decodedLengthBound(0), 3u);
    EXPECT_EQ(b64::decodedLengthBound(7), 6u);
}

} // namespace
