// A person that answers from a script and records everything it was told,
// for operations run without a window.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <deque>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "box_control.h"
#include "device_session.h"
#include "hid_thread.h"
#include "mirror.h"
#include "person.h"
#include "sim_control.h"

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

// The control layer on a freshly powered simulated box behind the real link,
// connected; a person that answers from a script.
class ControlOnTheBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        mirror().reset_for_tests();
        link = std::make_unique<HIDThread>(1240, 205);
        session = std::make_unique<DeviceSession>(link.get());
        control = std::make_unique<BoxControl>(session.get(), &person, std::filesystem::path(dir.path().toStdString()));
        link->start();
        ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
    }

    void TearDown() override
    {
        link->stop();
        control.reset();
        session.reset();
        link.reset();
    }

    QTemporaryDir dir;
    RecordingPerson person;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<BoxControl> control;
};
