#include "check_failure.h"

#include <QNetworkInterface>

namespace fw {

QString describe_check_failure(const std::vector<AttemptFailure>& attempts, bool network_present)
{
    if (attempts.empty())
        return QStringLiteral("no answer");
    const AttemptFailure* telling = &attempts.back();
    for (const AttemptFailure& a : attempts) {
        if (a.kind == HttpGet::Failure::BadAnswer || a.kind == HttpGet::Failure::TimedOut)
            telling = &a;
    }
    switch (telling->kind) {
    case HttpGet::Failure::BadAnswer:
        return QStringLiteral("bad answer: ") + telling->error;
    case HttpGet::Failure::TimedOut: {
        QString error = telling->error;
        if (error.startsWith(QLatin1String("Timed out: ")))
            error.remove(0, 11);
        return QStringLiteral("time-out: ") + error;
    }
    case HttpGet::Failure::Cancelled:
        return QStringLiteral("cancelled");
    default:
        break;
    }
    if (!network_present)
        return QStringLiteral("no network: ") + telling->error;
    if (telling->kind == HttpGet::Failure::HostNotFound) {
        return QStringLiteral("unknown host: ") + (telling->host.isEmpty() ? telling->error : telling->host);
    }
    return QStringLiteral("server not reachable: ") + telling->error;
}

bool network_present()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        if (!iface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

}  // namespace fw
