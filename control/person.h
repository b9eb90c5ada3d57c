// The person an operation talks to.  The window answers with its page and
// message boxes, the command line with its terminal and flags, tests with a
// recorder.  Operations never show a widget themselves.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "document_compare.h"

enum class Tone { Information, Warning, Critical, Question };

struct Question {
    QString title;
    QString text;
    Tone tone = Tone::Warning;
    enum class Buttons { YesNo, YesCancel };
    Buttons buttons = Buttons::YesNo;
    // Whether Yes is the answer Enter gives; the safe answer is the default
    // unless the question says otherwise.
    bool yes_by_default = false;
};

// A long operation's progress as the page shows it: the preset display
// (files, presets, the wizard) or the EQ display (auto-EQ).
struct Progress {
    enum class Step { Show, Percent, Message, Hide };
    Step step = Step::Show;
    bool eq = false;
    int percent = 0;
    QString message;
};

class Person {
public:
    virtual ~Person() = default;

    // A question; true for Yes.  Someone who cannot be asked (a script
    // without --yes) answers with the default.
    virtual bool ask(const Question& question) = 0;
    // The factory reset's own confirmation.
    virtual bool confirm_factory_reset() = 0;
    // The same with the offer to back up the six presets first (a reset
    // erases them and their names).
    enum class ResetChoice { Cancel, Reset, BackUpPresetsFirst };
    virtual ResetChoice factory_reset_choice()
    {
        return confirm_factory_reset() ? ResetChoice::Reset : ResetChoice::Cancel;
    }
    // Warnings and notes a file's checks found; true to load it anyway.
    virtual bool confirm_file_warnings(const QString& file, const std::vector<std::string>& warnings,
                                       const std::vector<std::string>& notes) = 0;
    // What loading `file_name` would change on the box; true to apply.
    // `clean`: the file passed its checks without warnings.
    virtual bool preview(const QString& file_name, const DocumentDiff& diff, bool clean) = 0;

    // A short notice that needs no answer.
    virtual void notify(const QString& text, bool error = false) = 0;
    // A message with a title, as a message box shows it.
    virtual void tell(Tone tone, const QString& title, const QString& text) = 0;
    virtual void progress(const Progress& progress) = 0;
    // A document to show as the box's settings (or, `offline`, as a file's
    // settings that are not on the box).
    virtual void show_document(const nlohmann::ordered_json& document, bool offline) = 0;
};
