// The one-server-per-machine rule: the running server is the one whose
// shared-memory block can be attached to; it holds the server record.
#pragma once

#include <QHostAddress>
#include <QSharedMemory>
#include <QString>

namespace Quor::Vosk {

class ServerInstance {
public:
    explicit ServerInstance(QString applicationName);

    // Under the named semaphore: removes a block left by a killed server,
    // then either finds a running server (logs its record, returns false) or
    // creates the block and writes this server's record into it (true). When
    // the block cannot be created the control module could neither see nor
    // stop this server: that is logged and false returned. The block stays
    // attached for the life of this object, which keeps it alive.
    bool publish(const QHostAddress& host, quint16 port, qint64 pid);

    // Rewrites the port of the published record, under the semaphore.
    void setPort(quint16 port);

private:
    QString m_applicationName;
    QSharedMemory m_memory;
};

} // namespace Quor::Vosk
