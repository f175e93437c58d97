/*
 * Packs and unpacks the 24-byte record kept in the shared-memory block. It uses three 64-bit
 * little-endian fields at offsets 0, 8 and 16, so writer and reader agree on the layout whatever
 * the host byte order.
 */
#include "ServerRecord.h"

#include <QtEndian>

namespace Quor::Vosk {

ServerRecord ServerRecord::make(const QHostAddress& host, quint16 port, qint64 pid)
{
    ServerRecord record;
    bool isIPv4 = false;
    const quint32 number = host.toIPv4Address(&isIPv4);
    // Any address that is not IPv4, such as ::1, is stored as 0.
    record.address = isIPv4 ? number : 0;
    record.port = port;
    record.pid = pid;
    return record;
}

void ServerRecord::write(void* block) const
{
    auto* bytes = static_cast<uchar*>(block);
    qToLittleEndian<quint64>(address, bytes);
    qToLittleEndian<quint64>(port, bytes + 8);
    qToLittleEndian<qint64>(pid, bytes + 16);
}

ServerRecord ServerRecord::read(const void* block)
{
    const auto* bytes = static_cast<const uchar*>(block);
    ServerRecord record;
    record.address = qFromLittleEndian<quint64>(bytes);
    record.port = qFromLittleEndian<quint64>(bytes + 8);
    record.pid = qFromLittleEndian<qint64>(bytes + 16);
    return record;
}

} // namespace Quor::Vosk
