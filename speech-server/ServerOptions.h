// Command-line options of QuorVoskServer.
#pragma once

#include <QHostAddress>
#include <QStringList>

namespace Quor::Vosk {

struct ServerOptions {
    QHostAddress host{QHostAddress::LocalHost};
    quint16 port = 1234;
    int audio = 0;  // 0: default input device; n >= 1: n-th listed device
};

// Parses "host", "port" and "audio" (plus help and version, which end the
// program) from `arguments` of the running application.
ServerOptions parseServerOptions(const QStringList& arguments);

}  // namespace Quor::Vosk
