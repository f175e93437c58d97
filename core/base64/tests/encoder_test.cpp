// The streaming encoder gives the one-shot text whatever the chunking.
#include "support.h"

#include <vector>

namespace {

class StreamingEncoder : public PerCodec { };
QUOR_FOR_EACH_CODEC(StreamingEncoder);

// Cycles through `sizes` chunk by chunk, so a 0 entry passes an empty chunk. Output starts as
// "prefix:" to check that update and finish append rather than overwrite, and `substr(7)` drops
// that prefix again.
std::string encodeInChunks(const std::string& data, const std::vector<size_t>& sizes)
{
    b64::Encoder enc;
    std::string out = "prefix:"; // appended to, never replaced
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t pos = 0, k = 0;
    while (pos < data.size()) {
        // The last chunk is cut to the bytes left.
        const size_t n = std::min(sizes[k++ % sizes.size()], data.size() - pos);
        // Each chunk in its own exact-size block for the sanitizer.
        std::unique_ptr<unsigned char[]> chunk(new unsigned char[n]);
        std::copy(p + pos, p + pos + n, chunk.get());
        enc.update(chunk.get(), n, out);
        pos += n;
    }
    enc.finish(out);
    return out.substr(7);
}

TEST_P(StreamingEncoder, MatchesOneShotForManyChunkings)
{
    // Sizes around 3 and 4096 vary where groups split across chunks; 1<<20 exceeds every length,
    // so the data goes in a single update.
    const std::vector<std::vector<size_t>> chunkings = {
        {1},
        {2},
        {3},
        {4},
        {5},
        {7},
        {31},
        {100},
        {4096},
        {4095},
        {4097},
        {1, 4096, 2, 0, 5},
        {1 << 20},
    };
    // Lengths leave 0, 1 or 2 bytes for finish: 12290 = 3*4096 + 2 leaves two, 1000 leaves one,
    // 20001 leaves none.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(1000), size_t(12290), size_t(20001)}) {
        const std::string data = randomBytes(n, static_cast<uint32_t>(n) + 21);
        const std::string expected = encodeExact(data);
        for (const auto& sizes : chunkings) {
            std::string label;
            for (size_t s : sizes)
                label += std::to_string(s) + " ";
            EXPECT_EQ(encodeInChunks(data, sizes), expected) << "length " << n << ", chunks " << label;
        }
    }
}

// `finish` clears the carried bytes, so a second finish adds nothing. "foob" then encodes "foo" in
// update and leaves "b" pending, which finish pads to "Yg==".
TEST_P(StreamingEncoder, ReusableAfterFinish)
{
    b64::Encoder enc;
    std::string out;
    const unsigned char a[] = {'f', 'o'};
    enc.update(a, 2, out);
    enc.finish(out);
    EXPECT_EQ(out, "Zm8=");
    out.clear();
    enc.finish(out);
    EXPECT_EQ(out, "");
    const unsigned char b[] = {'f', 'o', 'o', 'b'};
    enc.update(b, 4, out);
    enc.finish(out);
    EXPECT_EQ(out, "Zm9vYg==");
}

} // namespace
