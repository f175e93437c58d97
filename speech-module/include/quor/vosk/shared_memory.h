#pragma once

#include "ServerRecord.h"

#include <QHostAddress>
#include <QtGlobal>
#include <string>

namespace Quor::Vosk {

struct Status {
    bool success = true;
    std::string message;
};

// Reads the record of the running server under the semaphore, after removing
// a block left behind by a killed server. `running` tells whether the block
// could be attached; `host`, `port` and `pid` are set from the record then
// (`pid` is 0 otherwise; `host` and `port` keep the caller's values).
Status voskModuleGetSharedMemoryInfo(bool& running, QHostAddress& host, quint16& port, qint64& pid);

// The same, also telling which process created the block (`creator`, 0 when
// no block attaches or it cannot be told), read under the same semaphore.
Status readServerRecord(bool& running, QHostAddress& host, quint16& port, qint64& pid, qint64& creator);

} // namespace Quor::Vosk
