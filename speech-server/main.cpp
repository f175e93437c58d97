// QuorVoskServer: captures the microphone, recognizes speech with Vosk and
// pushes the recognition texts to every WebSocket client. Publishes its
// address, port and process id for the speech control module; only one
// server runs at a time.
#include "EchoServer.h"
#include "InputDevices.h"
#include "InputTest.h"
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

    const InputDevices devices = InputDevices::scan();
    devices.log();

    ServerInstance instance(QCoreApplication::applicationName());
    if (!instance.publish(options.host, options.port, QCoreApplication::applicationPid()))
        return 1;

    auto input = std::make_unique<InputTest>(devices.choose(options.audio));
    auto server = std::make_unique<EchoServer>(options.host, options.port, true, nullptr);
    if (!server->isListening())
        qWarning().noquote() << "WebSocket server cannot listen on" << options.host.toString() << "port"
                             << options.port << ":" << server->errorString()
                             << "- recognition updates reach no client";
    QObject::connect(input.get(), &InputTest::update, server.get(), &EchoServer::sendTextMessage);

    return app.exec();
}
