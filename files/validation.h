// Checking a configuration document read from a file before it is sent to
// the box, and asking the user whether to go on despite warnings.
#pragma once

#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>

#include <nlohmann/json.hpp>

class QWidget;

struct ValidationResult {
    bool valid;  // no critical error
    std::vector<std::string> critical;  // stop the load
    std::vector<std::string> warnings;  // the user must confirm
    std::vector<std::string> notes;  // defaults that will be used
};

// Tests the shape and ranges of a whole parsed file.  Changes nothing, shows
// nothing, never throws on any JSON value.  Each list keeps its messages in
// the order the checks run.
ValidationResult validate_json_config(const nlohmann::ordered_json& root);

// The text of the "Validation Error" box that stops a load: the critical
// errors one per line between the fixed introduction and closing advice.
QString validation_error_text(const std::vector<std::string>& critical);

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
