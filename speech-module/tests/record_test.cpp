// Reading the server record from the shared-memory block, as the module does
// for every request.

#include "quor/vosk/methods.h"
#include "quor/vosk/shared_memory.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;
using Quor::Vosk::ServerRecord;

namespace {

// Runs the test with the current folder set to a throwaway host folder: the
// block's key file is looked up there.
class RecordTest : public ::testing::Test {
protected:

    // The fields start with values the reader must overwrite (running true, pid -7), so a later
    // false or 0 proves the call set them.
    struct Read {
        bool running = true;
        QHostAddress host;
        quint16 port = 0;
        qint64 pid = -7;
    };
    // The call runs with folder_ as the current folder. Besides returning the values, it checks
    // that the read reported success with an empty message.
    static Read read()
    {
        Read r;
        const Quor::Vosk::Status status = Quor::Vosk::voskModuleGetSharedMemoryInfo(r.running, r.host, r.port, r.pid);
        EXPECT_TRUE(status.success);
        EXPECT_EQ(status.message, "");
        return r;
    }

    voskt::HostFolder folder_;
    // This member must stay declared after folder_, which it is built from.
    quortest::CurrentFolder inFolder_{folder_.path()};
};

// The record is three 8-byte little-endian fields. For example, 1234 = 0x04D2 is stored as D2 04
// followed by zeros, and 4321 = 0x10E1 as E1 10.
TEST(ServerRecordTest, ThreeLittleEndianFields)
{
    // The block is zero-filled so the untouched high bytes compare equal with the expected table.
    unsigned char block[ServerRecord::Size] = {};
    voskt::record(0x7F000001u, 1234, 4321).write(block);
    const unsigned char expected[ServerRecord::Size] = {
        0x01, 0x00, 0x00, 0x7F, 0, 0, 0, 0, // 127.0.0.1
        0xD2, 0x04, 0, 0, 0, 0, 0, 0,       // 1234
        0xE1, 0x10, 0, 0, 0, 0, 0, 0,       // 4321
    };
    EXPECT_EQ(0, std::memcmp(block, expected, sizeof block));
    const ServerRecord back = ServerRecord::read(block);
    EXPECT_EQ(back.address, 0x7F000001u);
    EXPECT_EQ(back.port, 1234u);
    EXPECT_EQ(back.pid, 4321);
}

TEST_F(RecordTest, NoBlockMeansNotRunning)
{
    const Read r = read();
    EXPECT_FALSE(r.running);
    EXPECT_EQ(r.pid, 0);
    EXPECT_TRUE(r.host.isNull());
    EXPECT_EQ(r.port, 0);
}

TEST_F(RecordTest, ReadsThePublishedRecord)
{
    // The block lives until published goes out of scope; reading while it lives must not remove
    // it.
    voskt::PublishedRecord published(folder_, voskt::record(0x7F000001u, 1234, 4321));
    const Read r = read();
    EXPECT_TRUE(r.running);
    EXPECT_EQ(r.host.toString().toStdString(), "127.0.0.1");
    EXPECT_EQ(r.port, 1234);
    EXPECT_EQ(r.pid, 4321);
    // Reading leaves a live block in place.
    EXPECT_TRUE(read().running);
}

TEST_F(RecordTest, PortIsTheLow16Bits)
{
    // 70000 = 0x11170, and its low 16 bits are 0x1170 = 4464.
    voskt::PublishedRecord published(folder_, voskt::record(0x0A000002u, 70000, 99));
    const Read r = read();
    EXPECT_EQ(r.port, 4464);
    EXPECT_EQ(r.host.toString().toStdString(), "10.0.0.2");
}

// The child creates the block under the relative key, so its key file lands in folder_. It then
// leaves through _exit, which runs no destructors, so nothing detaches. Reading must see the
// creator gone, report no server and delete the key file.
TEST_F(RecordTest, BlockOfAnEndedPublisherIsRemoved)
{
    // The publisher ends without detaching, like a killed server.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QSharedMemory memory;
        memory.setNativeKey(QString::fromLatin1(Quor::Vosk::SHARED_MEMORY_GUID));
        if (!memory.create(ServerRecord::Size))
            ::_exit(1);
        voskt::record(0x7F000001u, 1234, 55).write(memory.data());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(Quor::Vosk::SHARED_MEMORY_GUID));

    EXPECT_FALSE(read().running);
    EXPECT_FALSE(fs::exists(Quor::Vosk::SHARED_MEMORY_GUID));
}

// Keys come out in alphabetical order with no spaces, and a null address gives an empty host.
TEST(ServerInfoTextTest, CompactWithSortedKeys)
{
    EXPECT_EQ(Quor::Vosk::serverInfoText(false, QHostAddress(), 0, 0),
              R"({"host":"","pid":0,"port":0,"running":false})");
    EXPECT_EQ(Quor::Vosk::serverInfoText(true, QHostAddress(0x7F000001u), 1234, 4321),
              R"({"host":"127.0.0.1","pid":4321,"port":1234,"running":true})");
}

} // namespace
