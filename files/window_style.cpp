#include "window_style.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>

#include <iostream>

void apply_native_window_style(QWidget* window, int pixels)
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("WebPages2/font/Aptos.ttf"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::cout << "Failed to load custom font." << std::endl;
        return;
    }
    window->setStyleSheet(QStringLiteral("QWidget { background-color: #2e2e2e; color: white; font-family: '%1'; "
                                         "font-size: %2px; } "
                                         "QListWidget, QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, "
                                         "QDoubleSpinBox, QPushButton { background-color: #3e3e3e; color: white; }")
                              .arg(families.first())
                              .arg(pixels));
}

QString documents_start_folder()
{
    const QString home_documents = QDir::home().filePath(QStringLiteral("Documents"));
    if (QFileInfo(home_documents).isDir())
        return home_documents;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
