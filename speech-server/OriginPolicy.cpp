/*
 * Decides from a handshake's Origin value whether a WebSocket connection is let in. Absent and
 * local-file origins pass first, then loopback web origins, then the extra list.
 */
#include "OriginPolicy.h"

#include <QUrl>

#include <utility>

namespace Quor::Vosk {

namespace {

bool isLocalWebOrigin(const QString& origin)
{
    // An origin is only scheme, host and port: anything more is refused.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

} // namespace

OriginPolicy::OriginPolicy(QStringList extra)
    : m_extra(std::move(extra))
{
}

bool OriginPolicy::allows(const QString& origin) const
{
    if (origin.isEmpty() || origin == QLatin1String("null") ||
        origin.compare(QLatin1String("file://"), Qt::CaseInsensitive) == 0)
        return true;
    if (isLocalWebOrigin(origin))
        return true;
    for (const QString& allowed : m_extra)
        if (origin.compare(allowed, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace Quor::Vosk
