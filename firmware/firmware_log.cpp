#include "firmware_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <QDateTime>

namespace fw {

QString now_text()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    const qint64 secs = micros / 1000000;
    const qint64 frac = micros % 1000000;
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
           + QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
}

void log_plain(const QString& text)
{
    // Workers log from their own threads; keep each line whole.
    static std::mutex lock;
    const QByteArray line = text.toUtf8() + '\n';
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void log_now(const QString& text)
{
    log_plain(now_text() + QStringLiteral(": ") + text);
}

}  // namespace fw
