// A frameless, always-on-top, application-modal overlay that dims its area
// and shows a progress box while the wizard applies a configuration.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QProgressBar;

class ProgressOverlayDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressOverlayDialog(QWidget* parent = nullptr);

    // Sets the bar and the message line, then lets pending events run so the
    // change is painted at once.
    void update_progress(int percent, const QString& message);

    int progress_value() const;
    QString message_text() const;

    static constexpr int K_BOX_WIDTH = 450;
    static constexpr int K_BOX_HEIGHT = 160;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // An application cannot be cancelled: Esc does not close the overlay.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void center_box();

    QFrame* box = nullptr;
    QLabel* title_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* message_label = nullptr;
};
