#include "cli_presets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "box_control.h"
#include "device_session.h"
#include "person.h"
#include "whole_box.h"

namespace cli {

namespace {

// Says yes to the operation's own steps (the command line asked first),
// no to going on without a backup, and keeps what it is told.
class CommandLinePerson : public Person {
public:
    std::vector<std::string> said;

    bool ask(const Question& q) override
    {
        said.push_back(q.text.toStdString());
        // "Go on without …?" is never answered yes for someone who is not there.
        return !q.text.contains(QStringLiteral("without")) && !q.text.contains(QStringLiteral("anyway"));
    }
    bool confirm_factory_reset() override { return false; }
    bool confirm_file_warnings(const QString&, const std::vector<std::string>&, const std::vector<std::string>&) override
    {
        return false;
    }
    bool preview(const QString&, const DocumentDiff&, bool) override { return true; }
    void notify(const QString& text, bool) override { said.push_back(text.toStdString()); }
    void tell(Tone, const QString& title, const QString& text) override
    {
        said.push_back((title + QStringLiteral(": ") + text).toStdString());
    }
    void progress(const Progress&) override { }
    void show_document(const nlohmann::ordered_json&, bool) override { }
};

template <class Start> PresetsRun run_until_done(DeviceSession* session, const std::function<bool()>& stop, Start start)
{
    PresetsRun out;
    CommandLinePerson person;
    BoxControl control(session, &person);
    bool done = false;
    QElapsedTimer elapsed;
    elapsed.start();
    start(control, [&](bool ok, const QString& path, const QString& error) {
        out.ok = ok;
        out.path = path.toStdString();
        out.error = error.toStdString();
        done = true;
    });
    while (!done && !(stop && stop()))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    out.ms = double(elapsed.elapsed());
    out.notices = person.said;
    if (!done) {
        out.ok = false;
        out.error = "interrupted";
    }
    return out;
}

}  // namespace

std::string preset_backup_question()
{
    return BoxControl::whole_box_question(K_BOX_PRESETS).toStdString();
}

PresetsRun run_preset_backup(DeviceSession* session, int keep_preset, const std::string& reason,
                             const std::function<bool()>& stop)
{
    return run_until_done(session, stop, [&](BoxControl& control, auto finish) {
        auto then = [finish, keep_preset](bool go_on, const QString& path) {
            // Only a backup that holds the presets counts here.
            const bool whole = !path.isEmpty() && path.contains(keep_preset ? QStringLiteral("-before-save")
                                                                             : QStringLiteral("_presets-"));
            finish(go_on && whole, whole ? path : QString(),
                   whole ? QString() : QStringLiteral("the presets were not backed up"));
        };
        if (keep_preset)
            control.keep_preset_then(keep_preset, then);
        else
            control.back_up_whole_box(QString::fromStdString(reason), false, then);
    });
}

PresetsRun run_whole_box_restore(DeviceSession* session, const std::string& path, const std::function<bool()>& stop)
{
    return run_until_done(session, stop, [&](BoxControl& control, auto finish) {
        control.restore_whole_box(
            QString::fromStdString(path),
            [finish](const Outcome& o) { finish(o.ok(), o.backup, o.message); }, false);
    });
}

}  // namespace cli
