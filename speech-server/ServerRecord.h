// The record QuorVoskServer publishes for the speech control module, and the
// names under which the two meet.
#pragma once

#include <QHostAddress>
#include <QtGlobal>

namespace Quor::Vosk {

// Key of the named system semaphore (count 1) that orders every access to
// the shared-memory block.
inline constexpr char SEMAPHORE_GUID[] = "58de9808-446e-4b22-9582-260c338e274f";
// Native key of the shared-memory block holding the record.
inline constexpr char SHARED_MEMORY_GUID[] = "faa393ea-ab30-4755-9630-f887b0b6ee3a";

// Three 64-bit little-endian fields: IPv4 address as a number (0 when the
// address is not IPv4), port, process id.
struct ServerRecord {
    static constexpr int Size = 24;

    quint64 address = 0;
    quint64 port = 0;
    qint64 pid = 0;

    static ServerRecord make(const QHostAddress& host, quint16 port, qint64 pid);

    void write(void* block) const;
    static ServerRecord read(const void* block);

    QHostAddress hostAddress() const { return QHostAddress(quint32(address)); }
};

} // namespace Quor::Vosk
