#pragma once

#include <QHostAddress>
#include <QtGlobal>
#include <string>

namespace Quor::Vosk {

// Names under which QuorVoskServer and this module meet.
// Key of the named system semaphore (count 1) that orders every access to
// the shared-memory block.
inline constexpr char SEMAPHORE_GUID[] = "58de9808-446e-4b22-9582-260c338e274f";
// Native key of the block holding the server record. With System V IPC it
// names a key file in the current folder, so the server and the module meet
// only when they share that folder (the server inherits the host's).
inline constexpr char SHARED_MEMORY_GUID[] = "faa393ea-ab30-4755-9630-f887b0b6ee3a";

// The server record: three 64-bit little-endian fields.
struct ServerRecord {
    static constexpr int Size = 24;

    quint64 address = 0; // IPv4 address as a number
    quint64 port = 0;
    qint64 pid = 0;

    static ServerRecord read(const void* block);
    void write(void* block) const;
};

struct Status {
    bool success = true;
    std::string message;
};

// Reads the record of the running server under the semaphore, after removing
// a block left behind by a killed server. `running` tells whether the block
// could be attached; `host`, `port` and `pid` are set from the record then
// (`pid` is 0 otherwise; `host` and `port` keep the caller's values).
Status voskModuleGetSharedMemoryInfo(bool& running, QHostAddress& host, quint16& port, qint64& pid);

} // namespace Quor::Vosk
