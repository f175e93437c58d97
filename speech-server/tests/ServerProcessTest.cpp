// QuorVoskServer as a program: options, the published record, the
// one-server rule across processes, and the real Vosk library.
#include "ServerProcess.h"
#include "QtTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quor::Vosk;
using namespace Quor::Vosk::Testing;

namespace {

// This prefix starts the line the server logs once it listens; tests append the expected port.
const QString kListening = QStringLiteral("Echoserver listening on port ");

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString path() const { return folder.path(); }
    QTemporaryDir folder;
};

} // namespace

TEST_F(ServerProcessTest, DefaultsListenOnLoopback1234AndPublishTheRecord)
{
    // No options and no audio environment: the defaults alone must give loopback port 1234.
    ServerProcess server(path(), {});
    ASSERT_TRUE(server.waitForOutput(kListening + "1234")) << server.output().toStdString();

    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, 2130706433u);
    EXPECT_EQ(record->port, 1234u);
    EXPECT_EQ(record->pid, server.pid());
    // The pid the server logs must match both the child's pid and the pid in the record.
    EXPECT_TRUE(server.output().contains(QStringLiteral("QuorVoskServer id=%1").arg(server.pid())));

    // Getting ping back shows the WebSocket service answers on the default port.
    EXPECT_EQ(echoOnce(1234, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, PortKeepsTheLow16Bits)
{
    // 70000 does not fit in 16 bits; 70000 − 65536 = 4464 is both where the server listens and
    // what the record holds.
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

    // The same folder gives the same block key. A different free port keeps the port from being
    // the reason it fails.
    ServerProcess second(path(), {QStringLiteral("--port"), QString::number(freePort())});
    EXPECT_EQ(second.waitForExit(), 1) << second.output().toStdString();
    // The refusal must name the running server's address, port and pid, and it also logs the
    // shared memory size.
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
    // The leftover block must not make the new server report a running one, and its pid and port
    // replace the old record.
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
    // Numbers 99 and -1 lie outside the device list and must log the fallback; 0 and default must
    // not. Every case still serves.
    for (const Case& c : {Case{"99", true}, Case{"-1", true}, Case{"0", false}, Case{"default", false}}) {
        SCOPED_TRACE(c.audio);
        // Each case gets a fresh folder, so each server starts where no earlier case left a key
        // file.
        QTemporaryDir own;
        const quint16 port = freePort();
        ServerProcess server(own.path(),
            {QStringLiteral("--audio"), QString::fromLatin1(c.audio), QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
        // Even without a sound server, the device list shows an entry numbered 0.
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
    ServerProcess server(path(),
        {QStringLiteral("--host"), QStringLiteral("not-an-address"), QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
    // An unparsable host is logged, and the server keeps the default loopback address.
    EXPECT_TRUE(server.output().contains(QStringLiteral("Host not-an-address is not an IP address")));
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, 2130706433u);
    EXPECT_EQ(echoOnce(port, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, ServerThatCannotServeExitsWithStatusOneAndLeavesNoRecord)
{
    // Another program holds a port; a dangling link stands where the
    // record's key file would go, so the block cannot be made.
    QTcpServer other;
    // The system picks a port, which this test holds for the whole loop.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const QString taken = QString::number(other.serverPort());
    const QString port = QString::number(freePort());
    // Each case must end with status 1 and its message, with no listening line and no readable
    // record.
    const struct {
        const char* name;
        QStringList arguments;
        QString message;
        bool blockKeyDangles;
    } cases[] = {
        {"port taken", {QStringLiteral("--port"), taken},
            QStringLiteral("WebSocket server cannot listen on 127.0.0.1 port %1").arg(taken), false},
        // 192.0.2.1 (a documentation address) belongs to no interface here.
        {"address of no interface",
            {QStringLiteral("--host"), QStringLiteral("192.0.2.1"), QStringLiteral("--port"), port},
            QStringLiteral("WebSocket server cannot listen on 192.0.2.1 port %1").arg(port), false},
        {"port abc", {QStringLiteral("--port"), QStringLiteral("abc")}, QStringLiteral("Port \"abc\" is not a number"),
            false},
        {"port 12x", {QStringLiteral("--port"), QStringLiteral("12x")}, QStringLiteral("Port \"12x\" is not a number"),
            false},
        {"empty port", {QStringLiteral("--port=")}, QStringLiteral("Port \"\" is not a number"), false},
        {"record cannot be published", {QStringLiteral("--port"), port},
            QStringLiteral("QuorVoskServer cannot publish its record"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir own;
        const QString key = QDir(own.path()).filePath(QString::fromLatin1(SHARED_MEMORY_GUID));
        if (c.blockKeyDangles) {
            ASSERT_TRUE(QFile::link(own.filePath(QStringLiteral("nowhere/key")), key));
        }
        ServerProcess server(own.path(), c.arguments);
        EXPECT_EQ(server.waitForExit(), 1) << server.output().toStdString();
        EXPECT_TRUE(server.output().contains(c.message)) << server.output().toStdString();
        EXPECT_FALSE(server.output().contains(kListening)) << server.output().toStdString();
        // readServerRecord finds nothing, so a failing server leaves no attachable block in its
        // folder.
        EXPECT_FALSE(readServerRecord(own.path()));
    }
    // The servers that failed to take this port did not disturb the program holding it.
    EXPECT_TRUE(other.isListening());
}

TEST_F(ServerProcessTest, PortZeroPublishesThePortListenedOn)
{
    ServerProcess server(path(), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(server.waitForOutput(kListening)) << server.output().toStdString();
    const QRegularExpressionMatch match =
        QRegularExpression(kListening + QStringLiteral("(\\d+)")).match(server.output());
    ASSERT_TRUE(match.hasMatch()) << server.output().toStdString();
    // The real port is read from the log line, must not be 0, and must equal the port in the
    // record.
    const quint16 port = quint16(match.captured(1).toUInt());
    ASSERT_NE(port, 0);
    const auto record = readServerRecord(path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->port, port);
    EXPECT_EQ(echoOnce(port, QStringLiteral("ping")), QStringLiteral("ping"));
}

TEST_F(ServerProcessTest, PagesOfOtherSitesAreRefusedAndLongMessagesEndOnlyTheirConnection)
{
    const quint16 port = freePort();
    ServerProcess server(path(),
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--allow-origin"),
            QStringLiteral("https://editor.example")});
    ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
    // Each case runs ws_probe.py with an optional Origin header and a message of `size`
    // characters, then checks its JSON report. No origin, the null and localhost origins and the
    // allowed origin are accepted; other origins, including a host that only begins with loopback
    // digits, get HTTP 403. A 65536-character message is echoed; one character more, or 8 MiB,
    // closes with 1009, the WebSocket code for a message too big.
    const struct {
        const char* origin; // nullptr: no Origin header
        int size;
        bool accepted;
        bool echoed;
        int closeCode; // 0: not closed
    } cases[] = {
        {nullptr, 4, true, true, 0},
        {"null", 4, true, true, 0},
        {"http://localhost:8080", 4, true, true, 0},
        {"https://editor.example", 4, true, true, 0},
        {"https://evil.example", 4, false, false, 0},
        {"http://127.0.0.1.evil.example", 4, false, false, 0},
        {nullptr, 65536, true, true, 0},
        {nullptr, 65537, true, false, 1009},
        {nullptr, 8 * 1024 * 1024, true, false, 1009},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin ? c.origin : "no origin") + ", " + std::to_string(c.size));
        QStringList arguments{testSourceDir() + QStringLiteral("/ws_probe.py"),
            QStringLiteral("ws://127.0.0.1:%1").arg(port), QStringLiteral("--size"), QString::number(c.size)};
        if (c.origin)
            arguments << QStringLiteral("--origin") << QString::fromLatin1(c.origin);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral("/usr/bin/python3"), arguments);
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QJsonObject result = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        ASSERT_FALSE(result.isEmpty());
        EXPECT_EQ(result.value(QStringLiteral("accepted")).toBool(), c.accepted);
        // Only a refused handshake reports an HTTP status; accepted ones report 0.
        EXPECT_EQ(result.value(QStringLiteral("http_status")).toInt(), c.accepted ? 0 : 403);
        EXPECT_EQ(result.value(QStringLiteral("echoed")).toBool(), c.echoed);
        EXPECT_EQ(result.value(QStringLiteral("close_code")).toInt(), c.closeCode);
        // bystander_echoed must hold in every row, so neither a refusal nor an oversized message
        // stops the other echo the probe reports on.
        EXPECT_TRUE(result.value(QStringLiteral("bystander_echoed")).toBool());
    }
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(server.waitForOutput(QStringLiteral("WebSocket connection from origin https://evil.example refused")))
        << server.output().toStdString();
    // The long message is logged by its start and length only.
    EXPECT_TRUE(server.waitForOutput(QStringLiteral("... 65536 characters")));
    // 8 MiB is 8388608 characters, so output under 100000 shows that the message body itself was
    // not logged.
    EXPECT_LT(server.output().size(), 100000);
}

TEST_F(ServerProcessTest, VersionAndHelp)
{
    ServerProcess version(path(), {QStringLiteral("--version")});
    // Both --version and --help make the program exit with status 0 after printing.
    EXPECT_EQ(version.waitForExit(), 0);
    EXPECT_TRUE(version.output().contains(QStringLiteral("QuorVoskServer 1.0"))) << version.output().toStdString();

    ServerProcess help(path(), {QStringLiteral("--help")});
    EXPECT_EQ(help.waitForExit(), 0);
    for (const char* text : {"Test helper", "--host <host>", "--port <port>", "--audio <audio>", "Audio device number",
             "--allow-origin <origin>"})
        EXPECT_TRUE(help.output().contains(QString::fromLatin1(text))) << text;
}

TEST_F(ServerProcessTest, RealVoskWithoutModelKeepsServing)
{
    const quint16 port = freePort();
    // Recognizer::Real takes the library through the program's run path, and this test's folder
    // has no model folder.
    ServerProcess server(path(), {QStringLiteral("--port"), QString::number(port)}, Recognizer::Real);
    ASSERT_TRUE(server.waitForOutput(kListening + QString::number(port))) << server.output().toStdString();
    // Both searched folders must be named, and the test recognizer's text must be absent, so the
    // real library was the one loaded.
    EXPECT_TRUE(server.output().contains(QStringLiteral("No speech model found in \"model\" or \"QuorModules/model\"")))
        << server.output().toStdString();
    EXPECT_FALSE(server.output().contains(QStringLiteral("test recognizer")));
    // Without a model the server still echoes and keeps running.
    EXPECT_EQ(echoOnce(port, QStringLiteral("still serving")), QStringLiteral("still serving"));
    EXPECT_TRUE(server.running());
}
