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
    explicit BlockLock(QSharedMemory& memory) : m_memory(memory), m_locked(memory.lock()) {}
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

}  // namespace

ServerInstance::ServerInstance(QString applicationName) : m_applicationName(std::move(applicationName))
{
    m_memory.setNativeKey(QString::fromLatin1(SHARED_MEMORY_GUID));
}

bool ServerInstance::publish(const QHostAddress& host, quint16 port, qint64 pid)
{
    QSystemSemaphore semaphore(QString::fromLatin1(SEMAPHORE_GUID), 1, QSystemSemaphore::Open);
    const bool acquired = semaphore.acquire();
    if (!acquired)
        qWarning().noquote() << m_applicationName << "cannot take the semaphore:" << semaphore.errorString();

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
    } else {
        if (!m_memory.create(ServerRecord::Size, QSharedMemory::ReadWrite))
            qWarning().noquote() << m_applicationName
                                 << "cannot create the shared-memory block; the control module will not see this server:"
                                 << m_memory.errorString();
        {
            BlockLock lock(m_memory);
            qWarning().noquote().nospace() << m_applicationName << " shared memory size " << m_memory.size();
            if (m_memory.data())
                ServerRecord::make(host, port, pid).write(m_memory.data());
        }
        qWarning().noquote().nospace() << m_applicationName << " id=" << pid;
        published = true;
    }

    if (acquired)
        semaphore.release();
    return published;
}

}  // namespace Quor::Vosk
