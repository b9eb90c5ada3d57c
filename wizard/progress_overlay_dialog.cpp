#include "progress_overlay_dialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

ProgressOverlayDialog::ProgressOverlayDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);

    box = new QFrame(this);
    box->setObjectName("overlayBox");
    box->setFixedSize(K_BOX_WIDTH, K_BOX_HEIGHT);
    box->setStyleSheet("#overlayBox { background-color: #d9d9d9; border-radius: 8px; }"
                       "QLabel { color: black; background: transparent; }");

    title_label = new QLabel("Applying Changes, please wait...", box);
    QFont bold = title_label->font();
    bold.setBold(true);
    title_label->setFont(bold);
    title_label->setAlignment(Qt::AlignCenter);

    progress_bar = new QProgressBar(box);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedHeight(20);
    progress_bar->setStyleSheet("QProgressBar { border: 1px solid #888; background: white; }"
                                "QProgressBar::chunk { background-color: #2e9e3e; }");

    message_label = new QLabel("Starting configuration...", box);
    message_label->setTextFormat(Qt::PlainText);
    message_label->setAlignment(Qt::AlignCenter);
    message_label->setWordWrap(true);

    auto* layout = new QVBoxLayout(box);
    layout->addWidget(title_label);
    layout->addWidget(progress_bar);
    layout->addWidget(message_label);
    center_box();
}

void ProgressOverlayDialog::update_progress(int percent, const QString& message)
{
    progress_bar->setValue(percent);
    message_label->setText(message);
    QCoreApplication::processEvents();
}

int ProgressOverlayDialog::progress_value() const
{
    return progress_bar->value();
}

QString ProgressOverlayDialog::message_text() const
{
    return message_label->text();
}

void ProgressOverlayDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void ProgressOverlayDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    center_box();
}

void ProgressOverlayDialog::center_box()
{
    box->move((width() - box->width()) / 2, (height() - box->height()) / 2);
}

void ProgressOverlayDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
