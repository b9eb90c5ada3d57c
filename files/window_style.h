// The look and the keys shared by the program's small native windows
// (preset manager, EQ import, reference curves, firmware dialog, wizard),
// and the folder their open dialogs start in.
#pragma once

#include <QLabel>
#include <QString>

class QPushButton;
class QWidget;

// Registers WebPages2/font/Aptos.ttf and gives the window the dark style in
// that font at `pixels`; logs "Failed to load custom font." and leaves the
// default look when the font cannot be loaded.
void apply_native_window_style(QWidget* window, int pixels);

// The family of WebPages2/font/Aptos.ttf, registered on first use; empty
// when the font cannot be loaded.
QString native_window_font_family();

// Style rules for push buttons on a dark background: enabled, hovered,
// pressed, default, focused and disabled buttons each look different.
QString dark_button_style();

// Keys of a window that is not a dialog, as Qt dialogs handle them: Esc
// closes the window; Enter presses `default_button` when it is enabled and
// shown (buttons with autoDefault set take Enter themselves while they have
// the focus).  A null default button leaves Enter to the widgets.  The
// default button is marked as such (QPushButton::setDefault) so the style
// can show it.
void install_window_keys(QWidget* window, QPushButton* default_button);

// ~/Documents when it exists, else the platform's documents location when
// that exists, else the home folder: always a folder that exists, so an
// open dialog starts there with an empty file name.
QString documents_start_folder();

// An open-file dialog in `folder` with an empty file name field.  Returns
// the chosen file, or an empty text when cancelled.
QString ask_open_file_name(QWidget* parent, const QString& title, const QString& folder, const QString& filter);

// The name of a file without its folder, for messages.
QString file_name_of(const QString& path);

// A label that shows as much of its text as fits, with "…" in the middle
// (or where `mode` says), instead of widening its window.  text() stays the
// whole text.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideMiddle);

    QSize minimumSizeHint() const override;
    // The text as painted at the present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};
