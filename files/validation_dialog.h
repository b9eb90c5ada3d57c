// Asking the user whether to load a configuration file despite the warnings
// its checks found.
#pragma once

#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>

#include "validation.h"

class QWidget;

// Everything the confirmation box shows, built without a box.
struct ValidationDialogTexts {
    QString title;  // "Configuration Validation"
    QString text;  // intro, file path and summary
    QString summary;  // at most five warnings and five notes
    QString details;  // every warning and note
    QMessageBox::Icon icon;
    QMessageBox::StandardButton default_button;
};

ValidationDialogTexts validation_dialog_texts(const QString& file_path, const std::vector<std::string>& warnings,
                                              const std::vector<std::string>& notes);

// Shows warnings and notes in a modal Yes/No box; returns true when the load
// should go on.  With neither warnings nor notes it returns true at once.
// Critical errors are not shown: the load stops before this is asked.
bool show_validation_dialog(QWidget* parent, const QString& file_path, const std::vector<std::string>& critical,
                            const std::vector<std::string>& warnings, const std::vector<std::string>& notes);
