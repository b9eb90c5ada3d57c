#include "validation_dialog.h"

#include <QStringList>

namespace {

constexpr std::size_t K_SUMMARY_LIMIT = 5;

QStringList to_qt(const std::vector<std::string>& items, std::size_t limit)
{
    QStringList out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i)
        out << QString::fromStdString(items[i]);
    return out;
}

// "HEADER:", the first items, "... and n more <what>", an empty line.
QStringList summary_block(const char* header, const std::vector<std::string>& items, const char* what)
{
    QStringList lines;
    lines << header << to_qt(items, K_SUMMARY_LIMIT);
    if (items.size() > K_SUMMARY_LIMIT)
        lines << QStringLiteral("... and %1 more %2").arg(items.size() - K_SUMMARY_LIMIT).arg(QLatin1String(what));
    lines << QString();
    return lines;
}

QString summary_text(const std::vector<std::string>& warnings, const std::vector<std::string>& notes)
{
    QStringList lines;
    if (!warnings.empty())
        lines << summary_block("WARNINGS:", warnings, "warning(s)");
    if (!notes.empty())
        lines << summary_block("INFO:", notes, "info message(s)");
    return lines.join('\n') + QStringLiteral("Do you want to proceed anyway?");
}

QString details_text(const std::vector<std::string>& warnings, const std::vector<std::string>& notes)
{
    QStringList lines;
    if (!warnings.empty())
        lines << QStringLiteral("WARNINGS:") << to_qt(warnings, warnings.size()) << QString();
    if (!notes.empty())
        lines << QStringLiteral("INFO:") << to_qt(notes, notes.size());
    return lines.join('\n');
}

}  // namespace

ValidationDialogTexts validation_dialog_texts(const QString& file_path, const std::vector<std::string>& warnings,
                                              const std::vector<std::string>& notes)
{
    ValidationDialogTexts t;
    const bool has_warnings = !warnings.empty();
    t.title = QStringLiteral("Configuration Validation");
    t.summary = summary_text(warnings, notes);
    t.details = details_text(warnings, notes);
    const QString intro = has_warnings ? QStringLiteral("The following issues were found in:")
                                       : QStringLiteral("The following information about:");
    t.text = intro + '\n' + file_path + "\n\n" + t.summary;
    t.icon = has_warnings ? QMessageBox::Warning : QMessageBox::Information;
    t.default_button = has_warnings ? QMessageBox::No : QMessageBox::Yes;
    return t;
}

bool show_validation_dialog(QWidget* parent, const QString& file_path, const std::vector<std::string>& /*critical*/,
                            const std::vector<std::string>& warnings, const std::vector<std::string>& notes)
{
    if (warnings.empty() && notes.empty())
        return true;
    const ValidationDialogTexts t = validation_dialog_texts(file_path, warnings, notes);
    QMessageBox box(parent);
    box.setWindowTitle(t.title);
    box.setTextFormat(Qt::PlainText);  // names in messages are not markup
    box.setText(t.text);
    box.setDetailedText(t.details);
    box.setIcon(t.icon);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(t.default_button);
    return box.exec() == QMessageBox::Yes;
}
