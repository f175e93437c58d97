// Plain WebSocket server: pushes every update text to all connected clients
// and echoes what a client sends back to that client alone.
#pragma once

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
    // Listens at once; when the address or port cannot be had the object
    // stays idle and silent.
    EchoServer(QHostAddress address, quint16 port, bool debug, QObject* parent = nullptr);
    ~EchoServer() override;

    bool isListening() const;
    QString errorString() const;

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
};

}  // namespace Quor::Vosk
