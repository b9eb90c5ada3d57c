#include "drive_confirm.h"

#include <QRegularExpression>

#include "settings.h"

namespace fw {

QString find_confirm_token(const QString& page)
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("confirm=([0-9A-Za-z_.-]+)")),
        QRegularExpression(QStringLiteral("name=\"confirm\"\\s+value=\"([^\"]+)\"")),
        QRegularExpression(QStringLiteral("export=download.*?confirm=([^&\"'\\s>]+)"),
                           QRegularExpression::DotMatchesEverythingOption),
    };
    for (const QRegularExpression& re : patterns) {
        const QRegularExpressionMatch m = re.match(page);
        if (m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

QString page_title(const QString& page)
{
    static const QRegularExpression re(QStringLiteral("<title>(.*?)</title>"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(page);
    return m.hasMatch() ? m.captured(1).trimmed() : QStringLiteral("No Title");
}

QString html_page_failure(const QString& page)
{
    const QString title = page_title(page);
    if (page.contains(QLatin1String("Google Drive - Quota exceeded")) ||
        page.toLower().contains(QLatin1String("limit exceeded"))) {
        return QStringLiteral(
            "Google Drive download quota exceeded. Please try again later or use a different account.");
    }
    if (title.contains(QLatin1String("Sign in")) || page.contains(QString::fromStdString(settings::signin_host))) {
        return QStringLiteral("Google Drive link requires sign-in. Please ensure the link is set to 'Anyone with the "
                              "link can view'.");
    }
    if (page.contains(QLatin1String("Google Drive - Virus scan warning"))) {
        return QStringLiteral("Virus scan warning page detected, but the confirmation token could not be extracted.");
    }
    return QStringLiteral("Cannot download: Google Drive returned an HTML page ('%1'). Please ensure the link "
                          "is public and valid.")
        .arg(title);
}

}  // namespace fw
