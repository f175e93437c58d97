// Helpers shared by the Base64 codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "quor/base64/codec.h"

namespace b64 = Quor::Core::base64codec;

// Every test in a suite derived from this runs once per implementation;
// implementations the processor lacks are skipped.
class PerCodec : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!b64::forceCodec(GetParam()))
            GTEST_SKIP() << GetParam() << " not supported by this CPU";
        ASSERT_STREQ(b64::activeCodec(), GetParam());
    }
    void TearDown() override { b64::forceCodec("auto"); }
};

#define QUOR_FOR_EACH_CODEC(suite)                                                                                     \
    INSTANTIATE_TEST_SUITE_P(Codecs, suite, ::testing::Values("scalar", "ssse3", "avx2"),                              \
        [](const auto& info) { return std::string(info.param); })

// Input and output live in heap blocks of exactly the documented size, so
// the sanitizer catches any read or write past them.
inline std::string encodeExact(const std::string& data)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[data.size()]);
    std::copy(data.begin(), data.end(), in.get());
    const size_t room = b64::encodedLength(data.size());
    std::unique_ptr<char[]> out(new char[room]);
    const size_t len = b64::encode(in.get(), data.size(), out.get());
    EXPECT_EQ(len, room);
    return std::string(out.get(), len);
}

inline std::string decodeExact(const std::string& text, bool* ok)
{
    std::unique_ptr<char[]> in(new char[text.size()]);
    std::copy(text.begin(), text.end(), in.get());
    const size_t room = b64::decodedLengthBound(text.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    const size_t len = b64::decode(in.get(), text.size(), out.get(), ok);
    EXPECT_LE(len, room);
    return std::string(reinterpret_cast<const char*>(out.get()), len);
}

// Straightforward bit-at-a-time encoder, independent of the codec.
inline std::string referenceEncode(const std::string& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : data) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += alphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0)
        text += alphabet[(acc << (6 - bits)) & 63];
    while (text.size() % 4)
        text += '=';
    return text;
}

inline std::string randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}
