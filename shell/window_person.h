// The window's side of the person operations talk to: notices in the page,
// message boxes, the load preview and the questions as native dialogs.
// Tests replace the dialogs with hooks.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "person.h"

class PageBridge;
class QDialog;
class QWidget;

struct WindowHooks {
    // Message boxes: (icon, title, text) -> the button pressed.
    std::function<int(int icon, const QString& title, const QString& text)> message_box;
    // File dialogs: (is_save, title) -> path.
    std::function<QString(bool save, const QString& title)> file_dialog;
    // The load preview: (lines of the changes, Apply is the default) -> Apply pressed.
    std::function<bool(const QStringList& lines, bool apply_by_default)> preview;
    // The factory reset dialog -> Confirm pressed.
    std::function<bool()> factory_reset;
    // The same with its third answer: the presets backed up first.
    std::function<Person::ResetChoice()> factory_reset_choice;
};

// What the factory reset's question says about the presets.
QString factory_reset_presets_text();

class WindowPerson : public Person {
public:
    WindowPerson(QWidget* window, PageBridge* page);

    void set_hooks(WindowHooks hooks) { hooks_ = std::move(hooks); }
    const WindowHooks& hooks() const { return hooks_; }
    // Set while the wizard applies: documents are not shown in the page.
    void set_quiet_documents(bool quiet) { quiet_documents_ = quiet; }

    bool ask(const Question& question) override;
    bool confirm_factory_reset() override;
    ResetChoice factory_reset_choice() override;
    bool confirm_file_warnings(const QString& file, const std::vector<std::string>& warnings,
                               const std::vector<std::string>& notes) override;
    bool preview(const QString& file_name, const DocumentDiff& diff, bool clean) override;
    void notify(const QString& text, bool error = false) override;
    void tell(Tone tone, const QString& title, const QString& text) override;
    void progress(const Progress& progress) override;
    void show_document(const nlohmann::ordered_json& document, bool offline) override;

    // A message box (the icon, title, text, buttons and default of QMessageBox);
    // outside text shows as plain text.
    int show_box(int icon, const QString& title, const QString& text, int buttons = 0, int default_button = 0);
    QString ask_file(bool save, const QString& title, const QString& dir, const QString& filter);
    // The factory reset dialog while it is open.
    QDialog* factory_reset_dialog() const;

private:
    QWidget* window_;
    PageBridge* page_;
    WindowHooks hooks_;
    bool quiet_documents_ = false;
    QPointer<QDialog> reset_dialog_;
};
