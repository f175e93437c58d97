// Command-line options of QuorVoskServer.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace Quor::Vosk {

struct ServerOptions {
    QHostAddress host{QHostAddress::LocalHost};
    quint16 port = 1234;
    int audio = 0; // 0: default input device; n >= 1: n-th listed device
    // Web origins let in besides the local machine's ("allow-origin", repeatable).
    QStringList allowedOrigins;
    // Why the options cannot be used (a port that is no number); empty when
    // they can.
    QString error;
};

// Parses "host", "port", "audio" and "allow-origin" (plus help and version,
// which end the program) from `arguments` of the running application.
ServerOptions parseServerOptions(const QStringList& arguments);

} // namespace Quor::Vosk
