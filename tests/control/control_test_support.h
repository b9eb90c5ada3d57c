// A person that answers from a script and records everything it was told,
// for operations run without a window.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <deque>
#include <string>
#include <vector>

#include "person.h"

class RecordingPerson : public Person {
public:
    // Answers, in order, to ask(); when they run out, the question's default.
    std::deque<bool> answers;
    bool reset_answer = true;
    bool warnings_answer = true;
    bool preview_answer = true;

    std::vector<Question> asked;
    QStringList notices;
    QStringList told;  // "title: text"
    std::vector<nlohmann::ordered_json> shown;
    int previews = 0;
    int resets_asked = 0;

    bool ask(const Question& q) override
    {
        asked.push_back(q);
        if (answers.empty())
            return q.yes_by_default;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    bool confirm_factory_reset() override
    {
        ++resets_asked;
        return reset_answer;
    }
    bool confirm_file_warnings(const QString&, const std::vector<std::string>&, const std::vector<std::string>&) override
    {
        return warnings_answer;
    }
    bool preview(const QString&, const DocumentDiff&, bool) override
    {
        ++previews;
        return preview_answer;
    }
    void notify(const QString& text, bool) override { notices << text; }
    void tell(Tone, const QString& title, const QString& text) override { told << title + QStringLiteral(": ") + text; }
    void progress(const Progress&) override { }
    void show_document(const nlohmann::ordered_json& document, bool) override { shown.push_back(document); }
};

// Runs the event loop until `pred` holds or the time is up.
template <class Pred> bool run_until(Pred pred, int timeout_ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
