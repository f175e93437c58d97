// QuorVoskServer: captures the microphone, recognizes speech with Vosk and
// pushes the recognition texts to every WebSocket client. Publishes its
// address, port and process id for the speech control module; only one
// server runs at a time.
#include "EchoServer.h"
#include "InputDevices.h"
#include "InputTest.h"
#include "OriginPolicy.h"
#include "ServerInstance.h"
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QDebug>

#include <memory>

using namespace Quor::Vosk;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorVoskServer"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    // QT_MESSAGE_PATTERN in the environment still takes precedence.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{type}: %{message}"));

    const ServerOptions options = parseServerOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        qCritical().noquote() << options.error;
        return 1;
    }

    const InputDevices devices = InputDevices::scan();
    devices.log();

    ServerInstance instance(QCoreApplication::applicationName());
    if (!instance.publish(options.host, options.port, QCoreApplication::applicationPid()))
        return 1;

    auto input = std::make_unique<InputTest>(devices.choose(options.audio));
    auto server = std::make_unique<EchoServer>(options.host, options.port, true, nullptr);
    // A server nobody can reach would only hold the record that keeps the
    // next one from starting; the record goes with this process.
    if (!server->isListening()) {
        qCritical().noquote() << "WebSocket server cannot listen on" << options.host.toString() << "port"
                              << options.port << ":" << server->errorString();
        return 1;
    }
    if (server->serverPort() != options.port)
        instance.setPort(server->serverPort());
    server->setOriginPolicy(OriginPolicy(options.allowedOrigins));
    QObject::connect(input.get(), &InputTest::update, server.get(), &EchoServer::sendTextMessage);

    return app.exec();
}
