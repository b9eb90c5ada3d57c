#include "preset_manager.h"

#include <QPointer>
#include "plain_text.h"
#include "window_style.h"

#include "preset_names.h"
#include "utils.h"

#include <iostream>

#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using nlohmann::ordered_json;

namespace {

const char* const K_NAMES_FILE = "presetsnames.json";

void log_line(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

QString names_file_path()
{
    return QString::fromStdString(get_user_data_file(K_NAMES_FILE));
}

}  // namespace

PresetManager::PresetManager(QWidget* parent, PresetManagerPrompts prompts)
    : QMainWindow(parent), prompts_(std::move(prompts))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Preset Manager"));
    setGeometry(100, 100, 600, 300);
    apply_font_and_style();
    build_widgets();
    names_ = load_preset_names();
    fill_list();
}

void PresetManager::apply_font_and_style()
{
    apply_native_window_style(this, 18);
}

void PresetManager::build_widgets()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* description =
        new QLabel(QStringLiteral("Select a preset to manage your DSP settings.<br>Click on a preset from the "
                                  "left panel, then choose an action from the right panel."),
                   central);
    description->setTextFormat(Qt::RichText);
    description->setWordWrap(true);
    layout->addWidget(description);

    auto* row = new QHBoxLayout;
    list_ = new QListWidget(central);
    row->addWidget(list_);
    auto* actions = new QVBoxLayout;
    selection_label_ = new QLabel(QStringLiteral("No preset selected"), central);
    selection_label_->setTextFormat(Qt::PlainText);  // names come from the box
    save_button_ = new QPushButton(QStringLiteral("Save Current Preset to Device"), central);
    load_button_ = new QPushButton(QStringLiteral("Load Preset from Device"), central);
    rename_button_ = new QPushButton(QStringLiteral("Rename Preset"), central);
    actions->addWidget(selection_label_);
    for (QPushButton* b : {save_button_, load_button_, rename_button_}) {
        b->setEnabled(false);
        actions->addWidget(b);
    }
    actions->addStretch();
    row->addLayout(actions);
    layout->addLayout(row);
    setCentralWidget(central);

    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (QPushButton* b : {save_button_, load_button_, rename_button_})
        b->setAutoDefault(true);  // Enter presses the focused action, as in a dialog
    // No default button: every action changes the box or a name.
    install_window_keys(this, nullptr);
    list_->setFocus();

    connect(list_, &QListWidget::itemSelectionChanged, this, &PresetManager::on_selection_changed);
    connect(save_button_, &QPushButton::clicked, this, &PresetManager::save_preset);
    connect(load_button_, &QPushButton::clicked, this, &PresetManager::load_preset);
    connect(rename_button_, &QPushButton::clicked, this, &PresetManager::rename_preset);
}

void PresetManager::fill_list()
{
    for (int n = 1; n <= 6; ++n) {
        const auto entry = names_.find(std::to_string(n));
        const bool named = entry != names_.end() && entry->is_string();
        const QString text = named ? QString::fromStdString(entry->get<std::string>()) : default_name(n);
        auto* item = new QListWidgetItem(text, list_);
        item->setData(Qt::UserRole, n);
    }
}

QString PresetManager::default_name(int n)
{
    return QStringLiteral("%1.Preset").arg(n);
}

QString PresetManager::name_proper(const QString& row_text)
{
    const int dot = row_text.indexOf('.');
    return dot < 0 ? row_text : row_text.mid(dot + 1);
}

ordered_json PresetManager::load_preset_names()
{
    try {
        const QString path = names_file_path();
        if (!QFile::exists(path)) {
            ordered_json defaults = default_preset_names();
            save_preset_names(defaults);
            return defaults;
        }
        PresetNamesRead read = read_preset_names_file(path);
        if (read.ok)
            return std::move(read.presets);
        log_line(QStringLiteral("Error loading preset names: ") + read.error);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error loading preset names: ") + QString::fromUtf8(e.what()));
    }
    return default_preset_names();
}

bool PresetManager::save_preset_names(const ordered_json& names)
{
    QString path, error;
    try {
        path = names_file_path();
        error = write_preset_names_file(path, names);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty()) {
        log_line(QStringLiteral("Preset names saved to: ") + path);
        return true;
    }
    const QString line = QStringLiteral("Error saving preset names: ") + error;
    log_line(line);
    show_warning(QStringLiteral("Save Error"), QStringLiteral("Failed to save preset names.\n\n") + line);
    return false;
}

void PresetManager::on_preset_selected(QListWidgetItem* item)
{
    if (!item)
        return;
    selection_label_->setText(QStringLiteral("Selected: ") + item->text());
    for (QPushButton* b : {save_button_, load_button_, rename_button_})
        b->setEnabled(true);
}

void PresetManager::on_selection_changed()
{
    QListWidgetItem* item = selected_item();
    if (item) {
        on_preset_selected(item);
        return;
    }
    selection_label_->setText(QStringLiteral("No preset selected"));
    for (QPushButton* b : {save_button_, load_button_, rename_button_})
        b->setEnabled(false);
}

QListWidgetItem* PresetManager::selected_item() const
{
    const QList<QListWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

int PresetManager::current_preset() const
{
    const QListWidgetItem* item = selected_item();
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

// Saving over a preset that carries a name of its own asks first.
bool PresetManager::confirm_overwrite(QListWidgetItem* item)
{
    const int n = item->data(Qt::UserRole).toInt();
    if (item->text() == default_name(n))
        return true;
    QString text = QStringLiteral("Preset %1 holds \"%2\".\n\n"
                                  "Replace it with the current settings of the box?")
                       .arg(n)
                       .arg(name_proper(item->text()));
    if (before_save)
        text += QStringLiteral("\n\nIts present settings and name are kept in the backups first: the box recalls "
                               "it to read it (about 5 seconds; the sound changes meanwhile).");
    const QString title = QStringLiteral("Overwrite Preset");
    if (prompts_.question)
        return prompts_.question(this, title, text);
    // A name is never markup.
    return show_plain_message(this, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) == QMessageBox::Yes;
}

void PresetManager::emit_document(const char* key, const ordered_json& value)
{
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"][key] = value;
    const std::string text = doc.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    emit jsonGenerated(QString::fromStdString(text));
}

void PresetManager::save_preset()
{
    const int n = current_preset();
    if (n == 0 || !confirm_overwrite(selected_item()))
        return;
    if (before_save) {
        QPointer<PresetManager> self(this);
        before_save(n, [self, n](bool go_on) {
            if (self && go_on)
                self->store_preset(n);
        });
        return;
    }
    store_preset(n);
}

void PresetManager::store_preset(int n)
{
    emit_document("presetSave", n);
    after_sent([this, n](bool sent) {
        if (!sent) {
            show_warning(QStringLiteral("Save Preset"),
                         QStringLiteral("Preset %1 was not saved: the box is not connected.").arg(n));
            return;
        }
        show_information(QStringLiteral("Save Preset"), QStringLiteral("Preset saved to device."));
    });
}

void PresetManager::load_preset()
{
    const int n = current_preset();
    if (n == 0 || (before_recall && !before_recall(n)))
        return;
    emit_document("presetLoad", n);
    after_sent([this, n](bool sent) {
        if (!sent) {
            show_warning(QStringLiteral("Load Preset"),
                         QStringLiteral("Preset %1 was not loaded: the box is not connected.").arg(n));
            return;
        }
        show_information(QStringLiteral("Load Preset"), QStringLiteral("Preset loaded from device."));
    });
}

// What to say once the document reached the box; the window may have been
// closed by then.
void PresetManager::after_sent(std::function<void(bool)> say)
{
    if (!when_sent) {
        say(true);
        return;
    }
    QPointer<PresetManager> self(this);
    when_sent([self, say = std::move(say)](bool sent) {
        if (self)
            say(sent);
    });
}

void PresetManager::rename_preset()
{
    QListWidgetItem* item = selected_item();
    if (!item)
        return;
    const int n = item->data(Qt::UserRole).toInt();
    const QString label = QStringLiteral("Enter new name for %1:").arg(name_proper(item->text()));
    bool ok = false;
    const QString new_name = prompts_.ask_text ? prompts_.ask_text(this, QStringLiteral("Rename Preset"), label, &ok)
                                               : ask_new_name(label, &ok);
    if (!ok || new_name.isEmpty())
        return;
    // A name the box would cut is refused with the reason, never cut silently.
    if (new_name.size() > K_NAME_MAX_CHARS) {
        show_warning(QStringLiteral("Rename Preset"),
                     QStringLiteral("The box keeps preset names of up to %1 characters; \"%2\" has %3. The preset "
                                    "was not renamed.")
                         .arg(K_NAME_MAX_CHARS)
                         .arg(new_name, QString::number(new_name.size())));
        return;
    }
    const QString text = QString::number(n) + QLatin1Char('.') + new_name;
    item->setText(text);
    on_preset_selected(item);
    names_[std::to_string(n)] = text.toStdString();
    save_preset_names(names_);
    emit_document("presetRename", {{"index", n}, {"name", new_name.toStdString()}});
}

// The rename prompt says how long a name the box keeps; a longer one is
// refused after OK with the reason (a pasted name is not cut silently).
QString PresetManager::ask_new_name(const QString& label, bool* ok)
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Rename Preset"));
    dialog.setLabelText(label);
    for (QLabel* shown : dialog.findChildren<QLabel*>())
        shown->setTextFormat(Qt::PlainText);  // the old name came from the box
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->setPlaceholderText(QStringLiteral("up to %1 characters").arg(K_NAME_MAX_CHARS));
    }
    *ok = dialog.exec() == QDialog::Accepted;
    return dialog.textValue();
}

void PresetManager::show_information(const QString& title, const QString& text)
{
    if (notify) {
        notify(text);
        return;
    }
    if (prompts_.information)
        prompts_.information(this, title, text);
    else
        show_plain_message(this, QMessageBox::Information, title, text);
}

void PresetManager::show_warning(const QString& title, const QString& text)
{
    if (prompts_.warning)
        prompts_.warning(this, title, text);
    else
        show_plain_message(this, QMessageBox::Warning, title, text);
}
