/*
 * Turns the command line into a ServerOptions value. Options that are not given keep the struct's
 * defaults. QCommandLineParser::process answers help and version itself and ends the program, as
 * it also does on an unknown option.
 */
#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

namespace Quor::Vosk {

ServerOptions parseServerOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Test helper"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Host"), QStringLiteral("host"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port"), QStringLiteral("port"));
    const QCommandLineOption audioOption(
        QStringLiteral("audio"), QStringLiteral("Audio device number"), QStringLiteral("audio"));
    parser.addOption(hostOption);
    parser.addOption(portOption);
    const QCommandLineOption originOption(QStringLiteral("allow-origin"),
        QStringLiteral(
            "Web origin allowed to connect besides the local machine, e.g. https://editor.example (repeatable)"),
        QStringLiteral("origin"));
    parser.addOption(audioOption);
    parser.addOption(originOption);
    parser.process(arguments);

    ServerOptions options;
    // A value that is not a number gives 0 from toInt, which selects the default input device.
    if (parser.isSet(audioOption))
        options.audio = parser.value(audioOption).toInt(nullptr, 10);
    if (parser.isSet(hostOption)) {
        // QHostAddress takes only literal IPv4 or IPv6 addresses, so a host name such as
        // "localhost" also ends up null here.
        options.host = QHostAddress(parser.value(hostOption));
        // A null address would make the WebSocket server listen on every
        // interface; a host that is no address keeps it on the loopback.
        if (options.host.isNull()) {
            qWarning().noquote() << "Host" << parser.value(hostOption)
                                 << "is not an IP address; listening on 127.0.0.1 instead";
            options.host = QHostAddress(QHostAddress::LocalHost);
        }
    }
    if (parser.isSet(portOption)) {
        bool isNumber = false;
        // Parsing as a 64-bit number lets large or negative numbers still count as numbers. Only
        // text such as "abc" sets error, which main reports before exiting with 1.
        const qlonglong port = parser.value(portOption).toLongLong(&isNumber, 10);
        if (isNumber)
            options.port = quint16(port & 0xFFFF);
        else
            options.error = QStringLiteral("Port \"%1\" is not a number").arg(parser.value(portOption));
    }
    // This is empty when the option is absent. Each repetition adds one origin in command-line
    // order.
    options.allowedOrigins = parser.values(originOption);
    return options;
}

} // namespace Quor::Vosk
