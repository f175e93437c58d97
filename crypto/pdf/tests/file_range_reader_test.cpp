// Reading ranges of a file through one small buffer: the parts put together
// are the bytes of the ranges, whatever the buffer size; ranges outside the
// file are refused and a file cut short is a read error.
#include "quor/crypto/FileRangeReader.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <system_error>

#include <unistd.h>

using namespace Quor::Crypto;

namespace {

// The generator has a fixed seed, so every run writes the same content. Each random() result keeps
// only its low byte through the cast to char, and the bytes are returned for comparison.
std::string writeFile(const std::string& path, std::size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Every part until the empty one, put together; the largest part is noted.
std::string readAll(FileRangeReader& reader, std::size_t* largest = nullptr)
{
    std::string out;
    // A part of size zero marks the end. The loop also stops when next fails, so a failed read
    // returns only what came before it.
    for (DataPiece part; reader.next(part) && part.size > 0;) {
        out.append(reinterpret_cast<const char*>(part.data), part.size);
        if (largest)
            *largest = std::max(*largest, part.size);
    }
    return out;
}

struct RangesCase {
    const char* name;
    std::size_t bufferSize;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

class FileRangeReaderTest : public ::testing::TestWithParam<RangesCase> { };

} // namespace

TEST_P(FileRangeReaderTest, PartsAreTheBytesOfTheRangesInOrder)
{
    const RangesCase& c = GetParam();
    const quortest::TempDir dir;
    const std::string bytes = writeFile(dir.path() + "/data", 100000);
    FileRangeReader reader(dir.path() + "/data", c.bufferSize);
    EXPECT_EQ(reader.size(), bytes.size());
    std::string expected;
    for (const auto& [start, length] : c.ranges) {
        ASSERT_TRUE(reader.addRange(start, length));
        // Parts arrive in the order the ranges were added, so the expected bytes are each range's
        // substring appended in turn.
        expected += bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    }
    std::size_t largest = 0;
    EXPECT_EQ(readAll(reader, &largest), expected);
    // No part may exceed the buffer, which the one-byte buffer checks hardest.
    EXPECT_LE(largest, c.bufferSize);
    EXPECT_TRUE(reader.error().empty());
    // After the end, the end again.
    DataPiece part{reinterpret_cast<const unsigned char*>("x"), 1};
    // The part starts non-empty, so the check shows that next overwrites it with size zero rather
    // than leaving it as it was.
    EXPECT_TRUE(reader.next(part));
    EXPECT_EQ(part.size, 0u);
}

// Zero-length ranges add nothing, including one at 100000, the file's very end. With no ranges at
// all, the first part is already the end.
INSTANTIATE_TEST_SUITE_P(Ranges, FileRangeReaderTest,
    ::testing::Values(RangesCase{"TwoRangesAroundAHole", 4096, {{0, 40000}, {60000, 40000}}},
        RangesCase{"BufferOfOneByte", 1, {{0, 100}, {99900, 100}}},
        RangesCase{"BufferLargerThanTheFile", 1 << 20, {{0, 50000}, {50001, 49999}}},
        RangesCase{"EmptyRangesAndTheWholeFile", 7, {{0, 0}, {100000, 0}, {0, 100000}, {5, 0}}},
        RangesCase{"NoRanges", 4096, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileRangeReader, RangesOutsideTheFileAreRefused)
{
    const quortest::TempDir dir;
    writeFile(dir.path() + "/data", 1000);
    FileRangeReader reader(dir.path() + "/data");
    // Each pair is refused: a negative start or length, a start past 1000, an end past 1000 (999 +
    // 2 = 1001), and sums that overflow int64.
    for (const auto& [start, length] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-1, 10}, {0, -1}, {1001, 0}, {0, 1001}, {999, 2}, {1, INT64_MAX}, {INT64_MAX, 1}})
        EXPECT_FALSE(reader.addRange(start, length)) << start << " " << length;
    // A zero-length range exactly at the end is allowed and reads nothing.
    EXPECT_TRUE(reader.addRange(1000, 0));
    EXPECT_EQ(readAll(reader), "");
}

TEST(FileRangeReader, MissingFileThrowsAndAShortenedFileIsAReadError)
{
    const quortest::TempDir dir;
    EXPECT_THROW(FileRangeReader(dir.path() + "/missing"), std::system_error);

    writeFile(dir.path() + "/data", 10000);
    FileRangeReader reader(dir.path() + "/data", 1000);
    ASSERT_TRUE(reader.addRange(0, 10000));
    DataPiece part;
    ASSERT_TRUE(reader.next(part));
    ASSERT_EQ(part.size, 1000u);
    // Once the first 1000 bytes are read, the file shrinks to 5000, so the 10000-byte range can no
    // longer be read in full.
    ASSERT_EQ(::truncate((dir.path() + "/data").c_str(), 5000), 0);
    bool ok = true;
    // Ten parts bound the loop. Parts of at most 1000 bytes cannot deliver the remaining 9000
    // bytes from a 5000-byte file, so a failure must come before the empty end part.
    for (int i = 0; i < 10 && ok && (i == 0 || part.size > 0); ++i)
        ok = reader.next(part);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(reader.error().empty());
}
