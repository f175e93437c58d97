#include "quor/vosk/shared_memory.h"

#include "quor/core/log.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

namespace Quor::Vosk {

Status voskModuleGetSharedMemoryInfo(bool& running, QHostAddress& host, quint16& port, qint64& pid)
{
    QLOG_VERBOSE << "[F] voskModuleGetSharedMemoryInfo";
    running = false;
    pid = 0;

    QSystemSemaphore semaphore(QString::fromLatin1(SEMAPHORE_GUID), 1, QSystemSemaphore::Open);
    const bool acquired = semaphore.acquire();
    if (!acquired)
        QLOG_WARNING << "Semaphore " << SEMAPHORE_GUID << " not acquired: " << semaphore.errorString().toStdString();

    {
        // A block whose server was killed has no process attached any more:
        // detaching from it removes it.
        QSharedMemory stale;
        stale.setNativeKey(QString::fromLatin1(SHARED_MEMORY_GUID));
        if (stale.attach())
            stale.detach();
    }

    QSharedMemory memory;
    memory.setNativeKey(QString::fromLatin1(SHARED_MEMORY_GUID));
    if (memory.attach()) {
        running = true;
        // The block's own lock cannot be had for a native key; the semaphore
        // held above is what keeps the server from writing meanwhile.
        const bool locked = memory.lock();
        if (memory.data() && memory.size() >= ServerRecord::Size) {
            const ServerRecord record = ServerRecord::read(memory.constData());
            host = QHostAddress(static_cast<quint32>(record.address));
            port = static_cast<quint16>(record.port);
            pid = record.pid;
        }
        if (locked)
            memory.unlock();
        memory.detach();
    }

    if (acquired)
        semaphore.release();
    QLOG_DEBUG << "Server record: running=" << (running ? "true" : "false") << " host=" << host.toString().toStdString()
               << " port=" << port << " pid=" << pid;
    return {};
}

} // namespace Quor::Vosk
