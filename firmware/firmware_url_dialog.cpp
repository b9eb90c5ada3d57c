#include "firmware_url_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mirror.h"
#include "plain_text.h"
#include "window_style.h"

FirmwareURLDialog::FirmwareURLDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Firmware Update Management"));
    setFixedSize(650, 220);
    // The fixed button widths hold their texts at 13 px with narrow padding.
    apply_native_window_style(this, 13);
    if (!styleSheet().isEmpty())
        setStyleSheet(styleSheet() + QStringLiteral(" QPushButton { padding: 4px 2px; }"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(build_version_rows());
    layout->addSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Firmware download link (Google Drive / Direct Link):"), this));
    url_edit_ = new QLineEdit(this);
    url_edit_->setPlaceholderText(QStringLiteral("Paste URL here or use 'Check update' to find newest..."));
    layout->addWidget(url_edit_);
    layout->addSpacing(10);
    layout->addLayout(build_button_row());

    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
    check_button_->setFocus();  // the first thing to do; Enter elsewhere downloads

    const QString version = QString::fromStdString(mirror().device_version());
    set_device_version(version.isEmpty() ? QStringLiteral("Unknown") : version);
    set_server_version(QStringLiteral("Unknown"));
}

QLayout* FirmwareURLDialog::build_version_rows()
{
    device_label_ = new QLabel(this);
    device_label_->setTextFormat(Qt::PlainText);  // the version as the box sent it
    device_label_->setStyleSheet(QStringLiteral("font-weight: bold; color: #4a9eff;"));
    beta_box_ = new QCheckBox(QStringLiteral("Beta Version"), this);
    beta_box_->setChecked(false);
    auto* device_row = new QHBoxLayout;
    device_row->addWidget(device_label_);
    device_row->addStretch();
    device_row->addWidget(beta_box_);

    // A failed check names its reason here; what does not fit shows as "…"
    // and whole in the tooltip.
    server_label_ = new ElidedLabel(QString(), this, Qt::ElideRight);
    server_label_->setStyleSheet(QStringLiteral("font-weight: bold; color: #28a745;"));
    check_button_ = new QPushButton(QStringLiteral("Check update"), this);
    check_button_->setFixedWidth(120);
    auto* server_row = new QHBoxLayout;
    server_row->addWidget(server_label_, 1);
    server_row->addWidget(check_button_);

    auto* rows = new QVBoxLayout;
    rows->addLayout(device_row);
    rows->addLayout(server_row);
    return rows;
}

QLayout* FirmwareURLDialog::build_button_row()
{
    open_tool_button_ = new QPushButton(QStringLiteral("Open Tool"), this);
    open_tool_button_->setFixedWidth(120);
    // "&&" shows one ampersand; a single one would make "U" a mnemonic.
    download_button_ = new QPushButton(QStringLiteral("Download && Update"), this);
    download_button_->setFixedWidth(150);
    download_button_->setDefault(true);
    close_button_ = new QPushButton(QStringLiteral("Close"), this);
    close_button_->setFixedWidth(100);

    auto* row = new QHBoxLayout;
    row->addWidget(open_tool_button_);
    row->addStretch();
    row->addWidget(download_button_);
    row->addWidget(close_button_);
    return row;
}

void FirmwareURLDialog::set_server_version(const QString& text)
{
    server_label_->setText(QStringLiteral("Newest Version: ") + text);
    server_label_->setToolTip(plain_tool_tip(server_label_->text()));
}

void FirmwareURLDialog::set_device_version(const QString& text)
{
    device_label_->setText(QStringLiteral("Device Version: ") + text);
}

QString FirmwareURLDialog::get_url() const
{
    return url_edit_->text().trimmed();
}
