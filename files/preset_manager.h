// The preset manager window: pick one of the box's six presets and store,
// recall or rename it.  The window never talks to the box; it emits small
// configuration documents on jsonGenerated for the main window to send.
#pragma once

#include <functional>

#include <QMainWindow>
#include <QString>

#include <nlohmann/json.hpp>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The window's message boxes and its input dialog.  Tests replace them; a
// member left empty falls back to the real dialog.
struct PresetManagerPrompts {
    using Box = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
    using AskText = std::function<QString(QWidget* parent, const QString& title, const QString& label, bool* ok)>;
    using Question = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
    Box information;  // "Save Preset", "Load Preset"
    Box warning;  // "Save Error"
    AskText ask_text;  // "Rename Preset"; *ok false when cancelled
    Question question;  // "Overwrite Preset"; true for Yes (No is the default)
};

class PresetManager : public QMainWindow {
    Q_OBJECT

public:
    explicit PresetManager(QWidget* parent = nullptr, PresetManagerPrompts prompts = {});

    // The `presets` object of presetsnames.json.  Writes the default names
    // when the file does not exist; falls back to the defaults (without
    // writing) when it cannot be read.
    nlohmann::ordered_json load_preset_names();
    // Replaces the `presets` member of presetsnames.json with `names`,
    // keeping any other members of the file.  Returns false (after logging
    // and a "Save Error" box) when the file cannot be written.
    bool save_preset_names(const nlohmann::ordered_json& names);

    // Set by the main window: calls back once what the window handed over
    // has reached the box, with false when it did not (box absent or lost).
    // Unset, the window reports success as soon as the document is handed
    // over.
    std::function<void(std::function<void(bool sent)>)> when_sent;
    // Set by the main window: asked before preset `n` is recalled (the box is
    // backed up there); false leaves the box as it is.
    std::function<bool(int n)> before_recall;
    // Set by the main window: preset `n` is about to be stored over (its old
    // settings are kept there); calls back with false to leave it as it is.
    std::function<void(int n, std::function<void(bool go_on)>)> before_save;
    // Set by the main window: success is said as a notice in the page, not
    // in a box that must be clicked away.
    std::function<void(const QString& text)> notify;

    // What the box keeps of a preset name.
    static constexpr int K_NAME_MAX_CHARS = 14;

    const nlohmann::ordered_json& preset_names() const { return names_; }
    QListWidget* preset_list() const { return list_; }
    QLabel* selection_label() const { return selection_label_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* load_button() const { return load_button_; }
    QPushButton* rename_button() const { return rename_button_; }

    // Name of preset n when the file has none: "{n}.Preset".
    static QString default_name(int n);
    // The text after the first full stop, or the whole text without one.
    static QString name_proper(const QString& row_text);

signals:
    void jsonGenerated(const QString& json);

public slots:
    // Shows the row as selected and enables the actions.  The list's
    // selection drives it (mouse, arrow keys, Space), so the label, the
    // highlighted row and the row the actions use are always the same.
    void on_preset_selected(QListWidgetItem* item);
    void save_preset();
    // Hands the store of preset `n` over (its old settings are kept by now).
    void store_preset(int n);
    void load_preset();
    void rename_preset();

private:
    void apply_font_and_style();
    void build_widgets();
    void fill_list();
    void on_selection_changed();
    QListWidgetItem* selected_item() const;
    int current_preset() const;
    bool confirm_overwrite(QListWidgetItem* item);
    void emit_document(const char* key, const nlohmann::ordered_json& value);
    void after_sent(std::function<void(bool)> say);
    QString ask_new_name(const QString& label, bool* ok);
    void show_information(const QString& title, const QString& text);
    void show_warning(const QString& title, const QString& text);

    PresetManagerPrompts prompts_;
    nlohmann::ordered_json names_;
    QListWidget* list_ = nullptr;
    QLabel* selection_label_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* rename_button_ = nullptr;
};
