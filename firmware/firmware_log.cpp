#include "firmware_log.h"

#include "log_text.h"

namespace fw {

QString now_text()
{
    return QString::fromStdString(::now_text());
}

void log_plain(const QString& text)
{
    // Workers log from their own threads; the writer keeps each line whole.
    write_log_line(text.toStdString());
}

void log_now(const QString& text)
{
    log_plain(now_text() + QStringLiteral(": ") + text);
}

}  // namespace fw
