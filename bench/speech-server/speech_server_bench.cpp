// Benchmark: one EchoServer, 100 WebSocket clients, 10,000 broadcast updates.
// Reports updates per second and the 50th/99th percentile latency from
// sendTextMessage to receipt at a client, next to the floor: the same
// clients talking to a minimal echo server built on the same library, in
// the same run. The servers run on their own thread, the clients on the main
// thread, all over loopback.
//
//   speech_server_bench [clients] [updates]
#include "EchoServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using Quor::Vosk::EchoServer;

namespace {

// Monotonic nanoseconds from steady_clock; the server thread stamps messages and the main thread
// reads them with this same clock, so their difference is a latency across the two threads of one
// process.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The send time is the last number of every message.
qint64 sentAt(const QString& text)
{
    // Takes the digits after the last colon and drops the final character, the closing brace: for
    // {"seq":3,"t":12345} the length size - colon - 2 leaves exactly 12345, so the timestamp must
    // be the last field.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    return text.midRef(colon + 1, text.size() - colon - 2).toLongLong();
}

// Elapsed seconds of one run and one latency in nanoseconds per message received by a client.
struct Result {
    double seconds = 0;
    std::vector<qint64> latencies;

    double percentileUs(double p)
    {
        if (latencies.empty())
            return 0;
        // Sorts in place, then picks index floor(p * n) capped at the last element: with 1000
        // latencies p = 0.99 gives index 990 and p = 1.0 gives 999; the result is in microseconds.
        std::sort(latencies.begin(), latencies.end());
        const size_t i = std::min(latencies.size() - 1, size_t(p * double(latencies.size())));
        return double(latencies[i]) / 1000.0;
    }
};

// Runs `make` on the server thread and waits for it.
void onServerThread(QObject* context, const std::function<void()>& make)
{
    // Blocks the caller until the lambda has run on the thread of `context`, which must live in
    // another thread or the call deadlocks.
    QMetaObject::invokeMethod(context, make, Qt::BlockingQueuedConnection);
}

void waitFor(const std::function<bool()>& done)
{
    // Pumps the main thread's events, waking at least every 50 ms to recheck `done`, which may
    // depend on state changed by the server thread.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Opens every socket on the main thread, then waits until each one has emitted connected.
std::vector<std::unique_ptr<QWebSocket>> connectClients(quint16 port, int count)
{
    std::vector<std::unique_ptr<QWebSocket>> clients;
    int connected = 0;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<QWebSocket>());
        QObject::connect(clients.back().get(), &QWebSocket::connected, [&connected] { ++connected; });
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    waitFor([&] { return connected == count; });
    for (auto& c : clients)
        QObject::disconnect(c.get(), &QWebSocket::connected, nullptr, nullptr);
    return clients;
}

// An echo round trip per client proves the server has registered it.
void settle(std::vector<std::unique_ptr<QWebSocket>>& clients)
{
    int answered = 0;
    for (auto& c : clients) {
        // Any text reply counts as the answer; the handler is removed again so it neither outlives
        // `answered` nor mixes with the measured handlers.
        QObject::connect(c.get(), &QWebSocket::textMessageReceived, [&answered] { ++answered; });
        c->sendTextMessage(QStringLiteral("hello"));
    }
    waitFor([&] { return answered == int(clients.size()); });
    for (auto& c : clients)
        QObject::disconnect(c.get(), &QWebSocket::textMessageReceived, nullptr, nullptr);
}

Result runBroadcast(QObject* context, int clientCount, int updates)
{
    // The driver pauses while sent minus fully delivered updates reaches this: with 100 clients
    // and 250 deliveries, 2 updates are complete, so at 102 sent it waits.
    const int window = 100; // updates in flight at most
    // Both objects are created and deleted on the server thread so they belong to its event loop.
    EchoServer* server = nullptr;
    QTimer* driver = nullptr;
    // Atomic because the main thread increments it while the driver on the server thread reads it.
    std::atomic<qint64> deliveries{0};
    onServerThread(context, [&] { server = new EchoServer(QHostAddress::LocalHost, 0, false); });
    // EchoServer does not report a port chosen by the system: find it.
    quint16 port = 0;
    onServerThread(context, [&] {
        // The port stays 0 when no QWebSocketServer child is found.
        if (auto* ws = server->findChild<QWebSocketServer*>())
            port = ws->serverPort();
    });

    auto clients = connectClients(port, clientCount);
    settle(clients);

    Result result;
    // Reserved up front so the handlers never reallocate while timing.
    result.latencies.reserve(size_t(clientCount) * size_t(updates));
    for (auto& c : clients)
        QObject::connect(c.get(), &QWebSocket::textMessageReceived, [&](const QString& text) {
            // Runs on the main thread; the send time comes from the message itself.
            result.latencies.push_back(nowNs() - sentAt(text));
            deliveries.fetch_add(1, std::memory_order_relaxed);
        });

    const qint64 start = nowNs();
    onServerThread(context, [&] {
        // An interval of 0 fires whenever the server thread's loop is idle; each firing sends as
        // many updates as the window allows and then returns, so the loop can do the socket work.
        driver = new QTimer;
        driver->setInterval(0);
        // The counter is heap-held by the connection because the lambda fires long after this
        // enclosing lambda has returned.
        auto sent = std::make_shared<int>(0);
        QObject::connect(driver, &QTimer::timeout, [&, sent] {
            while (*sent < updates && *sent - deliveries.load(std::memory_order_relaxed) / clientCount < window) {
                server->sendTextMessage(
                    QStringLiteral(R"({"final":false,"partial":"speech %1","t":%2})").arg(*sent).arg(nowNs()));
                ++*sent;
            }
            if (*sent == updates)
                driver->stop();
        });
        driver->start();
    });
    // Done when every client has every update: clientCount * updates deliveries.
    waitFor([&] { return deliveries.load() == qint64(clientCount) * updates; });
    result.seconds = double(nowNs() - start) / 1e9;

    onServerThread(context, [&] {
        // Deleted on their own thread before the clients close.
        delete driver;
        delete server;
    });
    clients.clear();
    return result;
}

Result runEchoFloor(QObject* context, int clientCount, int messages)
{
    QWebSocketServer* server = nullptr;
    onServerThread(context, [&] {
        // A minimal echo server: each text message goes back on the socket it came from.
        server = new QWebSocketServer(QStringLiteral("Floor"), QWebSocketServer::NonSecureMode);
        server->listen(QHostAddress::LocalHost, 0);
        QObject::connect(server, &QWebSocketServer::newConnection, [server] {
            QWebSocket* socket = server->nextPendingConnection();
            // The socket is the context, so the connection ends with the socket.
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString& text) { socket->sendTextMessage(text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
    });
    quint16 port = 0;
    onServerThread(context, [&] { port = server->serverPort(); });

    auto clients = connectClients(port, clientCount);
    settle(clients);

    // Each client keeps one message in flight until its share is done.
    Result result;
    result.latencies.reserve(size_t(messages));
    // Integer division drops the remainder: 10,001 messages over 100 clients gives 100 each,
    // 10,000 in all.
    const int perClient = messages / clientCount;
    std::vector<int> sent(clients.size(), 0);
    int received = 0;
    auto send = [](QWebSocket* c, int n) {
        c->sendTextMessage(QStringLiteral(R"({"seq":%1,"t":%2})").arg(n).arg(nowNs()));
    };
    for (size_t i = 0; i < clients.size(); ++i) {
        QWebSocket* c = clients[i].get();
        // Each reply records a latency and sends the client's next message until it has had
        // perClient replies, so every client has one message in flight.
        QObject::connect(c, &QWebSocket::textMessageReceived, [&, i, c](const QString& text) {
            result.latencies.push_back(nowNs() - sentAt(text));
            ++received;
            if (++sent[i] < perClient)
                send(c, sent[i]);
        });
    }
    const qint64 start = nowNs();
    for (auto& c : clients)
        send(c.get(), 0);
    waitFor([&] { return received == perClient * clientCount; });
    result.seconds = double(nowNs() - start) / 1e9;

    // Clients close first, letting the server side delete its sockets, then the server itself is
    // deleted.
    clients.clear();
    onServerThread(context, [&] { delete server; });
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which the max turns into 1.
    const int clientCount = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const int updates = argc > 2 ? std::max(1, atoi(argv[2])) : 10000;
    // Keeps debug logging from flooding the report.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QThread serverThread;
    serverThread.start();
    // Its thread affinity is what makes onServerThread run work on serverThread.
    QObject context;
    context.moveToThread(&serverThread);

    // The floor uses the update count as its total message count.
    Result floor = runEchoFloor(&context, clientCount, updates);
    Result broadcast = runBroadcast(&context, clientCount, updates);

    // moveToThread has to be called from the object's current thread, so the move back happens on
    // the server thread before it quits; `context` is then destroyed on the main thread.
    QMetaObject::invokeMethod(
        &context, [&] { context.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    const double floorRate = double(floor.latencies.size()) / floor.seconds;
    // Updates per second counts broadcasts, deliveries per second counts receipts: 10,000 updates
    // to 100 clients in 2 s gives 5,000 and 500,000.
    const double updateRate = double(updates) / broadcast.seconds;
    const double deliveryRate = double(broadcast.latencies.size()) / broadcast.seconds;
    std::printf("speech server WebSocket benchmark: %d clients, %d updates\n", clientCount, updates);
    std::printf("%-34s %12s %14s %10s %10s\n", "run", "messages/s", "deliveries/s", "p50 us", "p99 us");
    // In the echo run each message is one delivery, so both columns show the same rate.
    std::printf("%-34s %12.0f %14.0f %10.1f %10.1f\n", "floor: minimal echo server", floorRate, floorRate,
        floor.percentileUs(0.50), floor.percentileUs(0.99));
    std::printf("%-34s %12.0f %14.0f %10.1f %10.1f\n", "EchoServer broadcast (updates)", updateRate, deliveryRate,
        broadcast.percentileUs(0.50), broadcast.percentileUs(0.99));
    std::printf("ratios against the floor: deliveries/s %.2f, p50 latency %.2f, p99 latency %.2f\n",
        deliveryRate / floorRate, broadcast.percentileUs(0.50) / floor.percentileUs(0.50),
        broadcast.percentileUs(0.99) / floor.percentileUs(0.99));
    return 0;
}
