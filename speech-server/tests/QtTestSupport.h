// Small helpers for tests that run Qt objects in this process.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Quor::Vosk::Testing {

// A loopback TCP port that was free a moment ago.
quint16 freePort();

// Connects a WebSocket client to ws://127.0.0.1:port, sends `text` and
// returns what comes back (empty when nothing does).
QString echoOnce(quint16 port, const QString& text);

// Collects the Qt log messages written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& text) const;
};

} // namespace Quor::Vosk::Testing
