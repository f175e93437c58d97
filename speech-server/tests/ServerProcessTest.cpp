// QuorVoskServer as a program: options, the published record, the
// one-server rule across processes, and the real Vosk library.
#include "QtTestSupport.h"
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quor::Vosk;
using namespace Quor::Vosk::Testing;

namespace {

const QString kListening = QStringLiteral("Echoserver listening on port ");

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path() const { return folder.path(); }
    QTemporaryDir folder;
};

}  // namespace

TEST_F(ServerProcessTest, DefaultsListenOnLoopback1234AndPublishTheRecord)
{
    ServerProcess server(path(), {});
    ASSERT_TRUE(server.waitForOutput(kListening + "1234")) << server.output().toStdString();

    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, 2130706433u);
    EXPECT_EQ(record->port, 1234u);
    EXPECT_EQ(record->pid, server.pid());
    EXPECT_TRUE(server.output().contains(QStringLiteral("QuorVoskServer id=%1").arg(server.pid())));

    EXPECT_EQ(echoOnce(1234, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, PortKeepsTheLow16Bits)
{
    ServerProcess server(path(), {QStringLiteral("--port"), QStringLiteral("70000")});
    ASSERT_TRUE(server.waitForOutput(kListening + "4464")) << server.output().toStdString();
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->port, 4464u);
    EXPECT_EQ(echoOnce(4464, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, SecondServerExitsWithStatusOneAndNamesTheFirst)
{
    const quint16 port = freePort();
    ServerProcess first(path(), {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(first.waitForOutput(kListening + QString::number(port))) << first.output().toStdString();

    ServerProcess second(path(), {QStringLiteral("--port"), QString::number(freePort())});
    EXPECT_EQ(second.waitForExit(), 1) << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(
        QStringLiteral("QuorVoskServer is work 127.0.0.1:%1 id=%2").arg(port).arg(first.pid())))
        << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(QStringLiteral("QuorVoskServer shared memory size 24")));

    // The first server's record and service are untouched.
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, first.pid());
    EXPECT_TRUE(first.running());
    EXPECT_EQ(echoOnce(port, QStringLiteral("still here")), QStringLiteral("still here"));
}

TEST_F(ServerProcessTest, AfterKillNineANewServerStarts)
{
    ServerProcess killed(path(), {QStringLiteral("--port"), QString::number(freePort())});
    ASSERT_TRUE(killed.waitForOutput(kListening)) << killed.output().toStdString();
    killed.killHard();
    // The killed server leaves its block and key file behind.
    ASSERT_TRUE(QFile::exists(QDir(path()).filePath(QString::fromLatin1(SHARED_MEMORY_GUID))));

    const quint16 port = freePort();
    ServerProcess next(path(), {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(next.waitForOutput(kListening + QString::number(port))) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains(QStringLiteral(" is work ")));
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, next.pid());
    EXPECT_EQ(record->port, port);
}

TEST_F(ServerProcessTest, AudioNumberOutsideTheListFallsBackToTheDefaultDevice)
{
    struct Case {
        const char* audio;
        bool fallsBack;
    };
    for (const Case& c : {Case{"99", true}, Case{"-1", true}, Case{"0", false}, Case{"default", false}}) {
        SCOPED_TRACE(c.audio);
        QTemporaryDir own;
        const quint16 port = freePort();
        ServerProcess server(own.path(), {QStringLiteral("--audio"), QString::fromLatin1(c.audio),
                                          QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
        EXPECT_TRUE(server.output().contains(QStringLiteral("0 --- ")));
        EXPECT_EQ(server.output().contains(QStringLiteral("Audio device number %1 is not in the list").arg(c.audio)),
                  c.fallsBack)
            << server.output().toStdString();
        EXPECT_EQ(echoOnce(port, QStringLiteral("ping")), QStringLiteral("ping"));
    }
}

TEST_F(ServerProcessTest, HostThatIsNoAddressStaysOnTheLoopback)
{
    const quint16 port = freePort();
    ServerProcess server(path(), {QStringLiteral("--host"), QStringLiteral("not-an-address"), QStringLiteral("--port"),
                                  QString::number(port)});
    ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
    EXPECT_TRUE(server.output().contains(QStringLiteral("Host not-an-address is not an IP address")));
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, 2130706433u);
    EXPECT_EQ(echoOnce(port, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, UnavailableAddressIsReportedAndTheServerRuns)
{
    // 192.0.2.1 (a documentation address) belongs to no interface here.
    ServerProcess server(path(), {QStringLiteral("--host"), QStringLiteral("192.0.2.1"), QStringLiteral("--port"),
                                  QString::number(freePort())});
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("WebSocket server cannot listen on 192.0.2.1")))
        << server.output().toStdString();
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->hostAddress(), QHostAddress(QStringLiteral("192.0.2.1")));
    EXPECT_TRUE(server.running());
}

TEST_F(ServerProcessTest, VersionAndHelp)
{
    ServerProcess version(path(), {QStringLiteral("--version")});
    EXPECT_EQ(version.waitForExit(), 0);
    EXPECT_TRUE(version.output().contains(QStringLiteral("QuorVoskServer 1.0"))) << version.output().toStdString();

    ServerProcess help(path(), {QStringLiteral("--help")});
    EXPECT_EQ(help.waitForExit(), 0);
    for (const char* text : {"Test helper", "--host <host>", "--port <port>", "--audio <audio>", "Audio device number"})
        EXPECT_TRUE(help.output().contains(QString::fromLatin1(text))) << text;
}

TEST_F(ServerProcessTest, RealVoskWithoutModelKeepsServing)
{
    const quint16 port = freePort();
    ServerProcess server(path(), {QStringLiteral("--port"), QString::number(port)}, Recognizer::Real);
    ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
    EXPECT_TRUE(server.output().contains(QStringLiteral("No speech model found in \"model\" or \"QuorModules/model\"")))
        << server.output().toStdString();
    EXPECT_FALSE(server.output().contains(QStringLiteral("test recognizer")));
    EXPECT_EQ(echoOnce(port, QStringLiteral("still serving")), QStringLiteral("still serving"));
    EXPECT_TRUE(server.running());
}
