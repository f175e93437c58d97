/*
 * Implements the in-process test helpers: a port probe, a one-shot WebSocket echo and a log
 * capture. LogCapture installs a handler that appends each message to a mutex-guarded global list
 * and passes it on to the handler it replaced; the destructor reinstalls that handler.
 */
#include "QtTestSupport.h"

#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <mutex>

namespace Quor::Vosk::Testing {

namespace {

std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

quint16 freePort()
{
    // Port 0 lets the system pick a free port. The probe closes when the function returns, so the
    // port is only free at that moment, not reserved.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString echoOnce(quint16 port, const QString& text)
{
    QWebSocket client;
    QString answer;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { answer = t; });
    QObject::connect(&client, &QWebSocket::connected, [&] { client.sendTextMessage(text); });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    (void)QTest::qWaitFor([&] { return !answer.isEmpty(); }, 10000);
    client.close();
    return answer;
}

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() { qInstallMessageHandler(g_previous); }

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

bool LogCapture::contains(const QString& text) const
{
    const QStringList all = lines();
    for (const QString& line : all)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace Quor::Vosk::Testing
