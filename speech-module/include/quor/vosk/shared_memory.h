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

} // namespace Quor::Vosk
