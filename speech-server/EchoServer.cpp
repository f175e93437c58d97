#include "EchoServer.h"

#include <QDebug>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

namespace Quor::Vosk {

namespace {

// Longer messages are logged by their start and their length.
constexpr int kLoggedMessageLength = 200;

template <typename Message>
void logReceived(const char* what, const Message& message, const char* unit)
{
    if (message.size() > kLoggedMessageLength)
        qDebug() << what << message.left(kLoggedMessageLength) << "..." << message.size() << unit;
    else
        qDebug() << what << message;
}

} // namespace

EchoServer::EchoServer(QHostAddress address, quint16 port, bool debug, QObject* parent)
    : QObject(parent)
    , m_pWebSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this))
    , m_debug(debug)
{
    // Browsers let any web page open a WebSocket to the loopback: the
    // handshake of a page from elsewhere is answered 403.
    connect(m_pWebSocketServer, &QWebSocketServer::originAuthenticationRequired, this,
        [this](QWebSocketCorsAuthenticator* authenticator) {
            const bool allowed = m_originPolicy.allows(authenticator->origin());
            authenticator->setAllowed(allowed);
            if (!allowed)
                qWarning().noquote() << "WebSocket connection from origin" << authenticator->origin() << "refused";
        });
    if (m_pWebSocketServer->listen(address, port)) {
        if (m_debug)
            qDebug() << "Echoserver listening on port" << m_pWebSocketServer->serverPort();
        connect(m_pWebSocketServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
        connect(m_pWebSocketServer, &QWebSocketServer::closed, this, &EchoServer::closed);
    }
}

EchoServer::~EchoServer()
{
    m_pWebSocketServer->close();
    // A socket being deleted reports its disconnection at once; taking the
    // list first and cutting the socket off keeps that from touching it.
    const QList<QWebSocket*> clients = std::exchange(m_clients, {});
    for (QWebSocket* client : clients) {
        disconnect(client, nullptr, this, nullptr);
        delete client;
    }
    qDebug() << "Echoserver DESTROY";
}

bool EchoServer::isListening() const { return m_pWebSocketServer->isListening(); }

QString EchoServer::errorString() const { return m_pWebSocketServer->errorString(); }

quint16 EchoServer::serverPort() const { return m_pWebSocketServer->serverPort(); }

void EchoServer::setOriginPolicy(OriginPolicy policy) { m_originPolicy = std::move(policy); }

void EchoServer::onNewConnection()
{
    QWebSocket* socket = m_pWebSocketServer->nextPendingConnection();
    if (!socket)
        return;
    // Set before control returns to the event loop, so before the socket
    // reads its first frame.
    socket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageSize);
    socket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);
    connect(socket, &QWebSocket::textMessageReceived, this, &EchoServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &EchoServer::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &EchoServer::socketDisconnected);
    m_clients << socket;
}

void EchoServer::processTextMessage(QString message)
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        logReceived("Message received:", message, "characters");
    if (client)
        client->sendTextMessage(message);
}

void EchoServer::processBinaryMessage(QByteArray message)
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        logReceived("Binary Message received:", message, "bytes");
    if (client)
        client->sendBinaryMessage(message);
}

void EchoServer::socketDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        qDebug() << "socketDisconnected:" << client;
    if (client) {
        if (client->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            qWarning().noquote() << "WebSocket client disconnected: a message over" << MaxIncomingMessageSize
                                 << "bytes";
        m_clients.removeAll(client);
        client->deleteLater();
    }
}

void EchoServer::sendTextMessage(QString message)
{
    // A copy, so that a socket dropping out while sending cannot disturb the
    // loop; sockets are only ever deleted later from the event loop.
    const QList<QWebSocket*> clients = m_clients;
    for (QWebSocket* client : clients)
        client->sendTextMessage(message);
}

} // namespace Quor::Vosk
