#include "window_style.h"
#include "plain_text.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

#include <iostream>

QString native_window_font_family()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("WebPages2/font/Aptos.ttf"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

QString dark_button_style()
{
    // Later rules win: a disabled default button looks disabled, a focused
    // one shows its focus.
    return QStringLiteral("QPushButton { background-color: #3e3e3e; color: white; border: 1px solid #8a8a8a; "
                          "border-radius: 4px; padding: 4px 12px; } "
                          "QPushButton:hover { background-color: #4b4b4b; border-color: #c0c0c0; } "
                          "QPushButton:pressed { background-color: #2a5a9e; } "
                          "QPushButton:default { border: 2px solid #4a9eff; } "
                          "QPushButton:focus { border: 2px solid #ffffff; } "
                          "QPushButton:disabled { background-color: #2a2a2a; color: #707070; "
                          "border: 1px dashed #505050; } ");
}

void apply_native_window_style(QWidget* window, int pixels)
{
    const QString family = native_window_font_family();
    if (family.isEmpty()) {
        std::cout << "Failed to load custom font." << std::endl;
        return;
    }
    window->setStyleSheet(
        QStringLiteral("QWidget { background-color: #2e2e2e; color: white; font-family: '%1'; "
                       "font-size: %2px; } "
                       "QListWidget, QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, "
                       "QDoubleSpinBox, QTableWidget { background-color: #3e3e3e; color: white; } "
                       "QListWidget::item:selected, QTableWidget::item:selected { "
                       "background-color: #2f6fd0; color: white; } "
                       "QHeaderView::section { background-color: #383838; color: #d0d0d0; "
                       "border: none; border-right: 1px solid #2e2e2e; padding: 3px 6px; } "
                       "QTableWidget { gridline-color: #505050; } "
                       "QToolTip { background-color: #f4f4f4; color: black; border: 1px solid #808080; } "
                       "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid #8a8a8a; "
                       "background-color: #3e3e3e; } "
                       "QCheckBox::indicator:checked { background-color: #2f6fd0; } ")
            .arg(family)
            .arg(pixels) +
        dark_button_style());
}

namespace {

// Esc and Enter for a window that is not a QDialog.  Key presses that the
// focused widget leaves alone travel up to the window, where this filter
// sees them.  A focused push button with autoDefault set takes Enter itself,
// as in a dialog.
class WindowKeys : public QObject {
public:
    WindowKeys(QWidget* window, QPushButton* default_button)
        : QObject(window), window_(window), default_button_(default_button)
    { }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Escape) {
            window_->close();
            return true;
        }
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (default_button_ && default_button_->isEnabled() && default_button_->isVisible()) {
            default_button_->click();
            return true;
        }
        return false;
    }

private:
    QWidget* window_;
    QPointer<QPushButton> default_button_;
};

}  // namespace

void install_window_keys(QWidget* window, QPushButton* default_button)
{
    if (default_button)
        default_button->setDefault(true);
    window->installEventFilter(new WindowKeys(window, default_button));
}

QString documents_start_folder()
{
    const QString home_documents = QDir::home().filePath(QStringLiteral("Documents"));
    if (QFileInfo(home_documents).isDir())
        return home_documents;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString ask_open_file_name(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    // Built by hand rather than with getOpenFileName: only the folder is
    // given, so no folder name ever lands in the file name field.
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString file_name_of(const QString& path)
{
    return QFileInfo(path).fileName();
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(text, parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
}

int show_plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return box.exec();
}

QString plain_tool_tip(const QString& text)
{
    // A tool tip is shown as rich text exactly when Qt::mightBeRichText
    // says so: any other text is shown as it is already.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    return {fontMetrics().averageCharWidth() * 6, hint.height()};
}

QString ElidedLabel::shown_text() const
{
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown_text(), foregroundRole());
}
