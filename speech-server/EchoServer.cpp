#include "EchoServer.h"

#include <QDebug>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace Quor::Vosk {

EchoServer::EchoServer(QHostAddress address, quint16 port, bool debug, QObject* parent)
    : QObject(parent),
      m_pWebSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this)),
      m_debug(debug)
{
    if (m_pWebSocketServer->listen(address, port)) {
        if (m_debug)
            qDebug() << "Echoserver listening on port" << port;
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

bool EchoServer::isListening() const
{
    return m_pWebSocketServer->isListening();
}

QString EchoServer::errorString() const
{
    return m_pWebSocketServer->errorString();
}

void EchoServer::onNewConnection()
{
    QWebSocket* socket = m_pWebSocketServer->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QWebSocket::textMessageReceived, this, &EchoServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &EchoServer::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &EchoServer::socketDisconnected);
    m_clients << socket;
}

void EchoServer::processTextMessage(QString message)
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        qDebug() << "Message received:" << message;
    if (client)
        client->sendTextMessage(message);
}

void EchoServer::processBinaryMessage(QByteArray message)
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        qDebug() << "Binary Message received:" << message;
    if (client)
        client->sendBinaryMessage(message);
}

void EchoServer::socketDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (m_debug)
        qDebug() << "socketDisconnected:" << client;
    if (client) {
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

}  // namespace Quor::Vosk
