// Which web pages may open a WebSocket to the server. A browser names the
// page that opens a connection in the handshake's Origin header; pages from
// other sites must not receive the user's dictation.
#pragma once

#include <QString>
#include <QStringList>

namespace Quor::Vosk {

class OriginPolicy {
public:
    // Besides the local machine, the origins in `extra` (compared without
    // regard to case, e.g. "https://editor.example:8443") are let in.
    explicit OriginPolicy(QStringList extra = {});

    // True for no origin (not a browser), "null" and "file://" (local files),
    // http and https origins on localhost, 127.0.0.1 or [::1] with any port,
    // and the extra origins.
    bool allows(const QString& origin) const;

private:
    QStringList m_extra;
};

} // namespace Quor::Vosk
