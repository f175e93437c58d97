#include "quor/vosk/shared_memory.h"

#include "quor/core/log.h"

#include <QFile>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace Quor::Vosk {

namespace {

// The process that created the System V segment behind `nativeKey` (Qt
// derives the segment's key from the key file with project id 'Q'); 0 when
// it cannot be told.
qint64 blockCreator(const QString& nativeKey)
{
    const key_t key = ::ftok(QFile::encodeName(nativeKey).constData(), 'Q');
    if (key == -1)
        return 0;
    const int id = ::shmget(key, 0, 0);
    shmid_ds state{};
    if (id == -1 || ::shmctl(id, IPC_STAT, &state) != 0)
        return 0;
    return state.shm_cpid;
}

} // namespace

Status voskModuleGetSharedMemoryInfo(bool& running, QHostAddress& host, quint16& port, qint64& pid)
{
    qint64 creator = 0;
    return readServerRecord(running, host, port, pid, creator);
}

Status readServerRecord(bool& running, QHostAddress& host, quint16& port, qint64& pid, qint64& creator)
{
    // The trace keeps the name under which the record has always been read.
    QLOG_VERBOSE << "[F] voskModuleGetSharedMemoryInfo";
    running = false;
    pid = 0;
    creator = 0;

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
        creator = blockCreator(memory.nativeKey());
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
