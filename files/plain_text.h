// Text from outside (file contents and names, names and versions from the
// box, error texts) in the native windows: always shown as the characters
// it holds, never as markup.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A modal message box that shows `text` as it is (Qt would otherwise guess
// rich text from the first line).  Returns the button pressed.
int show_plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                       QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// A tool tip that shows `text` as it is.  Tool tips have no plain-text
// setting: a text Qt would take for rich text is escaped and wrapped so that
// it renders as the same characters, line breaks kept; any other text is
// returned unchanged.
QString plain_tool_tip(const QString& text);
