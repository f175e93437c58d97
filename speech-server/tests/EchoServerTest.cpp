// EchoServer with real WebSocket clients over loopback, in this process.
#include "EchoServer.h"
#include "QtTestSupport.h"

#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Quor::Vosk::EchoServer;
using Quor::Vosk::Testing::freePort;
using Quor::Vosk::Testing::LogCapture;

namespace {

constexpr int kWaitMs = 10000;

// One client that records what it receives.
struct Client {
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;

    Client()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { texts << t; });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries << b; });
    }
};

class EchoServerTest : public ::testing::Test {
protected:
    void startServer(bool debug = true)
    {
        port = freePort();
        server = std::make_unique<EchoServer>(QHostAddress::LocalHost, port, debug);
        ASSERT_TRUE(server->isListening());
    }

    Client& connectClient()
    {
        clients.push_back(std::make_unique<Client>());
        Client& c = *clients.back();
        c.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        return c;
    }

    // The server registers a client when it handles the connection, which may
    // come after the client sees its handshake done: an echo round-trip
    // proves the server has it in its list.
    void settle(Client& c)
    {
        const QString probe = QStringLiteral("probe-%1").arg(quintptr(&c));
        c.socket.sendTextMessage(probe);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.texts.contains(probe); }, kWaitMs));
        c.texts.removeAll(probe);
    }

    quint16 port = 0;
    std::unique_ptr<EchoServer> server;
    std::vector<std::unique_ptr<Client>> clients;
};

QStringList numbered(const QString& prefix, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << prefix + QString::number(i);
    return texts;
}

}  // namespace

TEST_F(EchoServerTest, BroadcastReachesEveryClientInOrder)
{
    startServer();
    server->sendTextMessage(QStringLiteral("nobody listens"));  // no client: nothing happens

    for (int i = 0; i < 3; ++i)
        settle(connectClient());
    const QStringList updates = numbered(QStringLiteral(R"({"final":false,"partial":"word )"), 200);
    for (const QString& text : updates)
        server->sendTextMessage(text);

    for (auto& c : clients) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->texts.size() >= updates.size(); }, kWaitMs));
        EXPECT_EQ(c->texts, updates);
    }
}

TEST_F(EchoServerTest, EchoGoesToTheSenderOnly)
{
    startServer();
    Client& sender = connectClient();
    Client& other = connectClient();
    settle(sender);
    settle(other);

    const QString text = QString::fromUtf8("привет, echo");
    const QByteArray binary("\x00\x01\xFF binary", 10);
    sender.socket.sendTextMessage(text);
    sender.socket.sendBinaryMessage(binary);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender.texts.isEmpty() && !sender.binaries.isEmpty(); }, kWaitMs));
    EXPECT_EQ(sender.texts, QStringList{text});
    EXPECT_EQ(sender.binaries, QList<QByteArray>{binary});

    // Anything the other client got before this marker would be a leak.
    server->sendTextMessage(QStringLiteral("marker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.texts.isEmpty(); }, kWaitMs));
    EXPECT_EQ(other.texts, QStringList{QStringLiteral("marker")});
    EXPECT_TRUE(other.binaries.isEmpty());
}

TEST_F(EchoServerTest, DisconnectedClientIsDroppedAndOthersGoOn)
{
    LogCapture log;
    startServer();
    for (int i = 0; i < 3; ++i)
        settle(connectClient());

    server->sendTextMessage(QStringLiteral("first"));
    for (auto& c : clients)
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->texts.size() == 1; }, kWaitMs));

    clients[1]->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("socketDisconnected:")); }, kWaitMs));

    server->sendTextMessage(QStringLiteral("second"));
    for (int i : {0, 2}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return clients[i]->texts.size() == 2; }, kWaitMs));
        EXPECT_EQ(clients[i]->texts, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }
    EXPECT_EQ(clients[1]->texts, QStringList{QStringLiteral("first")});
}

TEST_F(EchoServerTest, DebugLinesAndDestroyLine)
{
    {
        LogCapture log;
        startServer(true);
        EXPECT_TRUE(log.contains(QStringLiteral("Echoserver listening on port %1").arg(port)));
        server.reset();
        EXPECT_TRUE(log.contains(QStringLiteral("Echoserver DESTROY")));
    }
    LogCapture log;
    startServer(false);
    settle(connectClient());
    server.reset();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Echoserver DESTROY")});
}

TEST_F(EchoServerTest, SecondServerOnABusyPortStaysIdleAndSilent)
{
    startServer();
    LogCapture log;
    EchoServer second(QHostAddress::LocalHost, port, true);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(log.lines().isEmpty());

    // Clients still reach the first server, and the idle one broadcasts to nobody.
    Client& c = connectClient();
    settle(c);
    second.sendTextMessage(QStringLiteral("from the idle server"));
    server->sendTextMessage(QStringLiteral("from the first server"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.texts.isEmpty(); }, kWaitMs));
    EXPECT_EQ(c.texts, QStringList{QStringLiteral("from the first server")});
}
