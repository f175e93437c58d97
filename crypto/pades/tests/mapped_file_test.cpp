// The read-only file mapping the signer reads the byte range through, and
// the dropping of its pages while it is read.
#include "MappedFile.h"
#include "MappedPagesRelease.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

using namespace Quor::Crypto;

namespace {

std::string writeFile(const std::string& path, std::size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

} // namespace

TEST(MappedFileTest, MapsTheFileAndRefusesAMissingOne)
{
    const quortest::TempDir dir;
    const std::string bytes = writeFile(dir.path() + "/data", 100000);
    const MappedFile mapped(dir.path() + "/data");
    ASSERT_EQ(mapped.size(), bytes.size());
    EXPECT_EQ(std::memcmp(mapped.data(), bytes.data(), bytes.size()), 0);

    writeFile(dir.path() + "/empty", 0);
    const MappedFile empty(dir.path() + "/empty");
    EXPECT_EQ(empty.size(), 0u);

    EXPECT_THROW(MappedFile(dir.path() + "/missing"), std::system_error);
}

// Pages dropped while they are read come back with the same bytes.
TEST(MappedFileTest, ReadingWhilePagesAreDroppedGivesTheFileBytes)
{
    const quortest::TempDir dir;
    const std::string bytes = writeFile(dir.path() + "/data", 8 << 20);
    const MappedFile mapped(dir.path() + "/data");
    const MappedPagesRelease release(mapped.data(), mapped.size(), std::chrono::milliseconds(1));
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t at = 0; at < bytes.size(); at += 65536)
            ASSERT_EQ(std::memcmp(mapped.data() + at, bytes.data() + at, 65536), 0) << "pass " << pass << " at " << at;
    }
}
