// EchoServer with real WebSocket clients over loopback, in this process.
#include "EchoServer.h"
#include "QtTestSupport.h"

#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Quor::Vosk::EchoServer;
using Quor::Vosk::OriginPolicy;
using Quor::Vosk::Testing::freePort;
using Quor::Vosk::Testing::LogCapture;

namespace {

// This is a generous bound for loopback round-trips, so slow machines do not fail the waits.
constexpr int kWaitMs = 10000;

// One client that records what it receives.
struct Client {
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;

    // An empty origin sends no Origin header, as from a client that is not a browser.
    explicit Client(const QString& origin = QString())
        : socket(origin)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { texts << t; });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) { binaries << b; });
    }
};

class EchoServerTest : public ::testing::Test {
protected:
    void startServer(bool debug = true)
    {
        // A fresh port per server keeps tests from colliding with each other or with a port still
        // in TIME_WAIT.
        port = freePort();
        server = std::make_unique<EchoServer>(QHostAddress::LocalHost, port, debug);
        ASSERT_TRUE(server->isListening());
    }

    Client& connectClient()
    {
        Client& c = openClient(QString());
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        return c;
    }

    // A client whose handshake names `origin` (none when empty); returns
    // once the handshake succeeded or failed.
    Client& openClient(const QString& origin)
    {
        clients.push_back(std::make_unique<Client>(origin));
        Client& c = *clients.back();
        bool ended = false;
        // The lambdas capture the local `ended`. They are disconnected before returning, or a
        // later connected or disconnected signal would write to a dead stack variable.
        QObject::connect(&c.socket, &QWebSocket::connected, [&] { ended = true; });
        QObject::connect(&c.socket, &QWebSocket::disconnected, [&] { ended = true; });
        // Both outcomes end the wait. A refused handshake shows as disconnected, and callers then
        // check the socket state.
        c.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kWaitMs)) << origin.toStdString();
        QObject::disconnect(&c.socket, &QWebSocket::connected, nullptr, nullptr);
        QObject::disconnect(&c.socket, &QWebSocket::disconnected, nullptr, nullptr);
        return c;
    }

    // The server registers a client when it handles the connection, which may
    // come after the client sees its handshake done: an echo round-trip
    // proves the server has it in its list.
    void settle(Client& c)
    {
        // The probe is made unique per client from its address, so an echo cannot be mistaken for
        // another client's.
        const QString probe = QStringLiteral("probe-%1").arg(quintptr(&c));
        c.socket.sendTextMessage(probe);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.texts.contains(probe); }, kWaitMs));
        // The probe is removed so later comparisons see only what the test sent.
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

} // namespace

TEST_F(EchoServerTest, BroadcastReachesEveryClientInOrder)
{
    startServer();
    // This checks that broadcasting to an empty client list is harmless.
    server->sendTextMessage(QStringLiteral("nobody listens")); // no client: nothing happens

    for (int i = 0; i < 3; ++i)
        settle(connectClient());
    // 200 messages test that ordering holds over many sends, not just a few.
    const QStringList updates = numbered(QStringLiteral(R"({"final":false,"partial":"word )"), 200);
    for (const QString& text : updates)
        server->sendTextMessage(text);

    for (auto& c : clients) {
        // The wait uses >=, so any extra message shows up in the equality check below instead of
        // stalling the wait.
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
    // The length is given explicitly, because the data starts with a zero byte.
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
    // The server's log line shows it handled the close before the next broadcast, so the second
    // send does not race the removal.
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
    // settle makes the server echo a probe. With debug off that message is not logged, leaving the
    // destroy line as the only output.
    settle(connectClient());
    server.reset();
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Echoserver DESTROY")});
}

TEST_F(EchoServerTest, SecondServerOnABusyPortStaysIdleAndSilent)
{
    startServer();
    LogCapture log;
    // The second server is constructed with debug on. It must still log nothing when its listen
    // fails.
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

TEST_F(EchoServerTest, OnlyLocalPagesAndAllowedOriginsMayConnect)
{
    LogCapture log;
    startServer(false);
    server->setOriginPolicy(OriginPolicy({QStringLiteral("https://editor.example:8443")}));
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"", true}, // no Origin header: not a browser
        {"null", true},
        {"file://", true},
        {"http://localhost", true},
        {"http://localhost:8080", true},
        {"https://127.0.0.1:3000", true},
        {"http://[::1]:5173", true},
        {"HTTP://LocalHost:80", true},
        {"https://editor.example:8443", true},
        {"https://EDITOR.example:8443", true},
        {"https://evil.example", false},
        {"https://editor.example", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://user@localhost", false},
        {"http://localhost/page", false},
        {"http://192.168.1.5", false},
        {"ws://localhost", false},
        {"file:///etc/passwd", false},
        {"not an origin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        Client& client = openClient(QString::fromLatin1(c.origin));
        // ASSERT stops at the first wrong outcome, because later cases reuse the same server and
        // log.
        ASSERT_EQ(client.socket.state() == QAbstractSocket::ConnectedState, c.allowed);
        if (c.allowed) {
            settle(client);
            // Allowed clients are closed so they do not receive the broadcast checked at the end.
            client.socket.close();
        } else {
            // The refusal log quotes the origin exactly as the client sent it.
            EXPECT_TRUE(log.contains(QStringLiteral("WebSocket connection from origin %1 refused").arg(c.origin)));
        }
    }
    // A refused page receives no broadcast; a local one does.
    Client& refused = openClient(QStringLiteral("https://evil.example"));
    Client& local = openClient(QStringLiteral("http://localhost:8080"));
    settle(local);
    server->sendTextMessage(QStringLiteral("dictation"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !local.texts.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(refused.texts.isEmpty());
}

TEST_F(EchoServerTest, OversizeMessageClosesThatClientOnly)
{
    LogCapture log;
    int refused = 0;
    startServer(false);
    // Messages of exactly the limit pass, and one byte more closes the sender. The log line
    // checked below names 65536 bytes.
    const int limit = int(EchoServer::MaxIncomingMessageSize);
    const struct {
        const char* name;
        int size;
        bool binary;
        quint64 frameSize; // the client splits messages into frames this big
        bool accepted;
    } cases[] = {
        {"text at the limit", limit, false, 512 * 1024, true},
        {"text over it", limit + 1, false, 512 * 1024, false},
        {"binary at the limit", limit, true, 512 * 1024, true},
        {"binary over it", limit + 1, true, 512 * 1024, false},
        {"text in small frames", 3 * limit, false, 1024, false},
        {"one frame of 16 MiB", 16 * 1024 * 1024, false, 32 * 1024 * 1024, false},
    };
    Client& bystander = connectClient();
    settle(bystander);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client& sender = connectClient();
        settle(sender);
        // The frame size only changes how this client splits its outgoing messages.
        sender.socket.setOutgoingFrameSize(c.frameSize);
        if (c.binary)
            sender.socket.sendBinaryMessage(QByteArray(c.size, 'b'));
        else
            sender.socket.sendTextMessage(QString(c.size, QLatin1Char('t')));
        if (c.accepted) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return sender.texts.size() + sender.binaries.size() == 1; }, kWaitMs));
            EXPECT_EQ(c.binary ? sender.binaries.front().size() : sender.texts.front().size(), c.size);
        } else {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return sender.socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
            EXPECT_TRUE(sender.texts.isEmpty() && sender.binaries.isEmpty());
            // The server closes with 1009; a client still sending may only
            // see the connection drop.
            ++refused;
            // The counter compares against cumulative log lines. Each refusal must add exactly one
            // line, without waiting for lines from earlier cases.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return log.lines().count(
                               QStringLiteral("WebSocket client disconnected: a message over 65536 bytes")) == refused;
                },
                kWaitMs));
        }
        // The server goes on serving the others.
        settle(bystander);
    }
}

TEST_F(EchoServerTest, LongMessagesAreLoggedAbbreviated)
{
    LogCapture log;
    startServer(true);
    Client& c = connectClient();
    settle(c);
    c.socket.sendTextMessage(QString(60000, QLatin1Char('x')));
    c.socket.sendBinaryMessage(QByteArray(60000, 'y'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.texts.isEmpty() && !c.binaries.isEmpty(); }, kWaitMs));
    // Long messages are logged as a length, in characters for text and in bytes for binary. No log
    // line may reach 1000 characters.
    EXPECT_TRUE(log.contains(QStringLiteral("60000 characters")));
    EXPECT_TRUE(log.contains(QStringLiteral("60000 bytes")));
    for (const QString& line : log.lines())
        EXPECT_LT(line.size(), 1000) << line.left(100).toStdString();
    // Short ones are logged whole.
    settle(c);
    // The probe is short enough to be quoted in full in the received-message line.
    EXPECT_TRUE(log.contains(QStringLiteral("Message received: \"probe-")));
}
