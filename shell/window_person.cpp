#include "window_person.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "backups_window.h"
#include "box_control.h"
#include "log_text.h"
#include "page_bridge.h"
#include "validation_dialog.h"

namespace {

QMessageBox::Icon icon_of(Tone tone)
{
    switch (tone) {
    case Tone::Information:
        return QMessageBox::Information;
    case Tone::Critical:
        return QMessageBox::Critical;
    case Tone::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::Warning;
    }
}

}  // namespace

WindowPerson::WindowPerson(QWidget* window, PageBridge* page) : window_(window), page_(page) { }

QDialog* WindowPerson::factory_reset_dialog() const
{
    return reset_dialog_;
}

int WindowPerson::show_box(int icon, const QString& title, const QString& text, int buttons, int default_button)
{
    if (hooks_.message_box)
        return hooks_.message_box(icon, title, text);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    buttons ? QMessageBox::StandardButtons(buttons) : QMessageBox::Ok, window_);
    // File names, names from the box and error texts are shown as they are.
    box.setTextFormat(Qt::PlainText);
    if (default_button)
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(default_button));
    return box.exec();
}

QString WindowPerson::ask_file(bool save, const QString& title, const QString& dir, const QString& filter)
{
    if (hooks_.file_dialog)
        return hooks_.file_dialog(save, title);
    if (save)
        return QFileDialog::getSaveFileName(window_, title, dir, filter);
    return QFileDialog::getOpenFileName(window_, title, dir, filter, nullptr, QFileDialog::DontUseNativeDialog);
}

bool WindowPerson::ask(const Question& question)
{
    const int no = question.buttons == Question::Buttons::YesCancel ? QMessageBox::Cancel : QMessageBox::No;
    const int answer = show_box(icon_of(question.tone), question.title, question.text, QMessageBox::Yes | no,
                                question.yes_by_default ? QMessageBox::Yes : no);
    return answer == QMessageBox::Yes;
}

bool WindowPerson::confirm_factory_reset()
{
    return factory_reset_choice() != ResetChoice::Cancel;
}

// The reset's own question, with what it erases beyond the live settings
// and the offer to keep the presets first.
Person::ResetChoice WindowPerson::factory_reset_choice()
{
    if (hooks_.factory_reset_choice)
        return hooks_.factory_reset_choice();
    if (hooks_.factory_reset)
        return hooks_.factory_reset() ? ResetChoice::Reset : ResetChoice::Cancel;
    auto* dialog = new QDialog(window_, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Factory Reset"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(
        QStringLiteral("Do you want to perform a factory reset\uFF1F\n(All the settings will be lost!)"), dialog);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto* presets = new QLabel(factory_reset_presets_text(), dialog);
    presets->setObjectName(QStringLiteral("presets_note"));
    presets->setWordWrap(true);
    presets->setTextFormat(Qt::PlainText);
    layout->addWidget(presets);
    auto* row = new QHBoxLayout;
    auto* keep = new QPushButton(QStringLiteral("Back Up the Presets First"), dialog);
    auto* confirm = new QPushButton(QStringLiteral("Confirm"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    keep->setObjectName(QStringLiteral("backup_presets"));
    confirm->setObjectName(QStringLiteral("confirm"));
    cancel->setObjectName(QStringLiteral("cancel"));
    keep->setToolTip(QStringLiteral("Back up the six presets with their names and the live settings, then reset"));
    // Enter and Space must not reset the box: Cancel is the default and
    // holds the focus.
    keep->setAutoDefault(false);
    confirm->setAutoDefault(false);
    cancel->setDefault(true);
    row->addWidget(keep);
    row->addWidget(confirm);
    row->addWidget(cancel);
    layout->addLayout(row);
    constexpr int K_WITH_PRESETS = 2;
    QObject::connect(keep, &QPushButton::clicked, dialog, [dialog] { dialog->done(K_WITH_PRESETS); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    cancel->setFocus();
    reset_dialog_ = dialog;
    const int result = dialog->exec();
    write_log_line("Factory Reset dialog result: " + std::to_string(result));
    if (result == K_WITH_PRESETS)
        return ResetChoice::BackUpPresetsFirst;
    return result == QDialog::Accepted ? ResetChoice::Reset : ResetChoice::Cancel;
}

QString factory_reset_presets_text()
{
    return QStringLiteral("The six presets and their names are erased too (they become \"Preset 1\" to \"Preset "
                          "6\"). The live settings are backed up before the reset; the presets only with \"Back Up "
                          "the Presets First\", which recalls and reads each preset (about %1 seconds; the sound "
                          "changes meanwhile).")
        .arg(BoxControl::whole_box_seconds(K_BOX_PRESETS));
}

bool WindowPerson::confirm_file_warnings(const QString& file, const std::vector<std::string>& warnings,
                                         const std::vector<std::string>& notes)
{
    if (warnings.empty() && notes.empty())
        return true;
    if (hooks_.message_box) {
        const ValidationDialogTexts t = validation_dialog_texts(file, warnings, notes);
        return hooks_.message_box(t.icon, t.title, t.text) == QMessageBox::Yes;
    }
    return show_validation_dialog(window_, file, {}, warnings, notes);
}

bool WindowPerson::preview(const QString& file_name, const DocumentDiff& diff, bool clean)
{
    if (hooks_.preview) {
        QStringList shown;
        for (const std::string& l : describe_diff(diff))
            shown << QString::fromStdString(l);
        return hooks_.preview(shown, clean);
    }
    LoadPreviewDialog dialog(file_name, diff, clean, window_);
    return dialog.exec() == QDialog::Accepted;
}

void WindowPerson::notify(const QString& text, bool error)
{
    write_log_line(now_text() + ": Notice: " + text.toStdString());
    page_->show_notice(text, error);
}

void WindowPerson::tell(Tone tone, const QString& title, const QString& text)
{
    show_box(icon_of(tone), title, text);
}

void WindowPerson::progress(const Progress& p)
{
    switch (p.step) {
    case Progress::Step::Show:
        p.eq ? page_->show_eq_progress() : page_->show_preset_progress();
        break;
    case Progress::Step::Percent:
        p.eq ? page_->update_eq_progress_bar(p.percent) : page_->update_progress_bar(p.percent);
        break;
    case Progress::Step::Message:
        page_->update_progress_message(p.message);
        break;
    case Progress::Step::Hide:
        p.eq ? page_->hide_eq_progress() : page_->hide_preset_progress();
        break;
    }
}

void WindowPerson::show_document(const nlohmann::ordered_json& document, bool offline)
{
    if (quiet_documents_ && !offline)
        return;
    page_->update_ui(
        QString::fromStdString(document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    if (offline)
        page_->show_offline(true);
}
