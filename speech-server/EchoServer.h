// Plain WebSocket server: pushes every update text to all connected clients
// and echoes what a client sends back to that client alone. Only pages of the
// local machine (or origins let in explicitly) may connect, and incoming
// messages are limited in size.
#pragma once

#include "OriginPolicy.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QWebSocket;
class QWebSocketServer;

namespace Quor::Vosk {

class EchoServer : public QObject {
    Q_OBJECT

public:
    // Largest text or binary message a client may send; a client sending
    // more is disconnected (close code 1009).
    static constexpr quint64 MaxIncomingMessageSize = 64 * 1024;

    // Listens at once; when the address or port cannot be had the object
    // stays idle and silent.
    EchoServer(QHostAddress address, quint16 port, bool debug, QObject* parent = nullptr);
    ~EchoServer() override;

    bool isListening() const;
    QString errorString() const;
    // The port listened on (the one chosen by the system when 0 was asked).
    quint16 serverPort() const;

    // Which origins may connect from now on; the local machine only by default.
    void setOriginPolicy(OriginPolicy policy);

signals:
    void closed();

public slots:
    void sendTextMessage(QString message);

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

private:
    QWebSocketServer* m_pWebSocketServer;
    QList<QWebSocket*> m_clients;
    bool m_debug;
    OriginPolicy m_originPolicy;
};

} // namespace Quor::Vosk
