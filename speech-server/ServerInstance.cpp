#include "ServerInstance.h"

#include "ServerRecord.h"

#include <QDebug>
#include <QSystemSemaphore>

#include <utility>

namespace Quor::Vosk {

namespace {

// Attaching to and detaching from a block that no live process holds any
// more (its server was killed) removes it.
void removeStaleBlock()
{
    QSharedMemory stale;
    stale.setNativeKey(QString::fromLatin1(SHARED_MEMORY_GUID));
    if (stale.attach(QSharedMemory::ReadWrite))
        stale.detach();
}

// The block's own lock cannot be taken for a native key on this platform;
// the named semaphore already orders every access, so the record is read or
// written whether or not the lock could be had.
class BlockLock {
public:
    explicit BlockLock(QSharedMemory& memory)
        : m_memory(memory)
        , m_locked(memory.lock())
    {
    }
    ~BlockLock()
    {
        if (m_locked)
            m_memory.unlock();
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

private:
    QSharedMemory& m_memory;
    bool m_locked;
};

// Holds the named semaphore that orders every access to the block. Should it
// not be had, the work goes on unordered rather than not at all.
class SemaphoreHold {
public:
    explicit SemaphoreHold(const QString& applicationName)
        : m_semaphore(QString::fromLatin1(SEMAPHORE_GUID), 1, QSystemSemaphore::Open)
        , m_acquired(m_semaphore.acquire())
    {
        if (!m_acquired)
            qWarning().noquote() << applicationName << "cannot take the semaphore:" << m_semaphore.errorString();
    }
    ~SemaphoreHold()
    {
        if (m_acquired)
            m_semaphore.release();
    }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

private:
    QSystemSemaphore m_semaphore;
    bool m_acquired;
};

} // namespace

ServerInstance::ServerInstance(QString applicationName)
    : m_applicationName(std::move(applicationName))
{
    m_memory.setNativeKey(QString::fromLatin1(SHARED_MEMORY_GUID));
}

bool ServerInstance::publish(const QHostAddress& host, quint16 port, qint64 pid)
{
    const SemaphoreHold hold(m_applicationName);
    removeStaleBlock();

    bool published = false;
    if (m_memory.attach(QSharedMemory::ReadWrite)) {
        {
            BlockLock lock(m_memory);
            if (m_memory.data())
                qWarning().noquote().nospace() << m_applicationName << " shared memory size " << m_memory.size();
            if (m_memory.data() && m_memory.size() >= ServerRecord::Size) {
                const ServerRecord other = ServerRecord::read(m_memory.constData());
                qWarning().noquote().nospace() << m_applicationName << " is work " << other.hostAddress().toString()
                                               << ":" << other.port << " id=" << other.pid;
            }
        }
        m_memory.detach();
    } else if (!m_memory.create(ServerRecord::Size, QSharedMemory::ReadWrite)) {
        qCritical().noquote() << m_applicationName
                              << "cannot publish its record (the shared-memory block cannot be created):"
                              << m_memory.errorString();
    } else {
        {
            BlockLock lock(m_memory);
            qWarning().noquote().nospace() << m_applicationName << " shared memory size " << m_memory.size();
            ServerRecord::make(host, port, pid).write(m_memory.data());
        }
        qWarning().noquote().nospace() << m_applicationName << " id=" << pid;
        published = true;
    }
    return published;
}

void ServerInstance::setPort(quint16 port)
{
    if (!m_memory.data())
        return;
    const SemaphoreHold hold(m_applicationName);
    const BlockLock lock(m_memory);
    ServerRecord record = ServerRecord::read(m_memory.constData());
    record.port = port;
    record.write(m_memory.data());
}

} // namespace Quor::Vosk
