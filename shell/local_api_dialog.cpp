#include "local_api_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "api_host.h"
#include "local_api.h"

namespace {

QDoubleSpinBox* db_box(double low, double high)
{
    auto* b = new QDoubleSpinBox;
    b->setRange(low, high);
    b->setDecimals(1);
    b->setSingleStep(0.5);
    b->setSuffix(QStringLiteral(" dB"));
    return b;
}

}  // namespace

LocalApiDialog::LocalApiDialog(LocalApiHost* host, QWidget* parent) : QDialog(parent), host_(host)
{
    setWindowTitle(QStringLiteral("Local API"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);

    on_ = new QCheckBox(QStringLiteral("Serve the local API to programs on this computer"));
    layout->addWidget(on_);
    auto* form = new QFormLayout;
    port_ = new QSpinBox;
    port_->setRange(1024, 65535);
    form->addRow(QStringLiteral("Port on 127.0.0.1:"), port_);
    state_ = new QLabel;
    state_->setTextFormat(Qt::PlainText);
    form->addRow(QStringLiteral("State:"), state_);
    url_ = new QLineEdit;
    url_->setReadOnly(true);
    form->addRow(QStringLiteral("Address:"), url_);
    token_ = new QLineEdit;
    token_->setReadOnly(true);
    // The whole token in view (64 hexadecimal digits).
    token_->setMinimumWidth(token_->fontMetrics().horizontalAdvance(QString(68, QLatin1Char('0'))));
    auto* token_row = new QHBoxLayout;
    token_row->addWidget(token_, 1);
    auto* copy = new QPushButton(QStringLiteral("Copy"));
    auto* renew = new QPushButton(QStringLiteral("New token"));
    token_row->addWidget(copy);
    token_row->addWidget(renew);
    form->addRow(QStringLiteral("Token:"), token_row);
    layout->addLayout(form);

    auto* limits = new QGroupBox(QStringLiteral("Volume limits for remote control"));
    auto* lform = new QFormLayout(limits);
    limits_on_ = new QCheckBox(QStringLiteral("Hold the API and the command line to these limits"));
    lform->addRow(limits_on_);
    master_ = db_box(-60, 0);
    output_ = db_box(-100, 0);
    step_ = db_box(0.5, 100);
    lform->addRow(QStringLiteral("Master volume at most:"), master_);
    lform->addRow(QStringLiteral("Each output's volume at most:"), output_);
    lform->addRow(QStringLiteral("Largest single step up:"), step_);
    layout->addWidget(limits);

    auto* note = new QLabel(QStringLiteral(
        "Programs send the token as \"Authorization: Bearer TOKEN\". Requests from web pages in a browser are "
        "refused. What you change in the program's own window is never limited."));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &LocalApiDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(token_->text()); });
    connect(renew, &QPushButton::clicked, this, [this] {
        const QString problem = host_->renew_token();
        if (!problem.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Local API"), problem);
        show_state();
    });
    connect(host_, &LocalApiHost::changed, this, [this] {
        show_settings();
        show_state();
    });
    show_settings();
    show_state();
}

void LocalApiDialog::show_settings()
{
    const ApiSettings& s = host_->settings();
    on_->setChecked(s.on);
    port_->setValue(s.port);
    limits_on_->setChecked(s.limits.on);
    master_->setValue(s.limits.master_ceiling_db);
    output_->setValue(s.limits.output_ceiling_db);
    step_->setValue(s.limits.largest_step_db);
}

void LocalApiDialog::show_state()
{
    const bool running = host_->running();
    if (running)
        state_->setText(QStringLiteral("Serving, %1 client(s)").arg(host_->api()->client_count()));
    else if (!host_->problem().isEmpty())
        state_->setText(host_->problem());
    else
        state_->setText(QStringLiteral("Off"));
    url_->setText(host_->url());
    token_->setText(host_->settings().on ? host_->token() : QString());
    token_->setCursorPosition(0);
    url_->setCursorPosition(0);
}

void LocalApiDialog::apply()
{
    ApiSettings s = host_->settings();
    s.on = on_->isChecked();
    s.port = port_->value();
    s.limits.on = limits_on_->isChecked();
    s.limits.master_ceiling_db = master_->value();
    s.limits.output_ceiling_db = output_->value();
    s.limits.largest_step_db = step_->value();
    const QString problem = host_->change(s);
    if (!problem.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Local API"),
                             QStringLiteral("The setting could not be remembered: %1").arg(problem));
    show_state();
}
