// Opens one of the program's native windows with sample content and keeps it
// open, so that a picture of the screen can be taken (see ./run).  Run from
// the checkout's top folder, where the pages' font and pictures are.
//
//   windows_screenshots preset | preset-overwrite | eq | eq-json | eq-filter-list | refcurve |
//                       wizard <outputs> <page> | firmware | firmware-failed |
//                       load-preview | backups | backups-all | reset | backup-question | local-api
#include <cmath>
#include <iostream>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include "audio_setup_wizard.h"
#include "api_host.h"
#include "backups_window.h"
#include "whole_box.h"
#include "window_person.h"
#include "box_backups.h"
#include "box_control.h"
#include "hid_thread.h"
#include "local_api_dialog.h"
#include "person.h"
#include "document_compare.h"
#include "firmware_update_flow.h"
#include "loadEQ.h"
#include "loadRefCurve.h"
#include "mirror.h"
#include "preset_manager.h"
#include "settings.h"

using nlohmann::ordered_json;

namespace {

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

ordered_json band(int filter, int freq, double gain, double q, int enable = 1)
{
    return {{"gain", gain}, {"freq", freq}, {"enable", enable}, {"filter", filter}, {"q", q}};
}

void fill_mirror_bands()
{
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < 8; ++i) {
        channels.push_back({{"band", {band(0, 60, 4.0, 1.2), band(0, 2500, -3.0, 2.0), band(1, 8000, 2.0, 0.7)}}});
    }
    mirror().latest_acad_data["context"]["channels"] = channels;
}

// A loudspeaker-like measurement: roll-off below 60 Hz and above 15 kHz, a
// bump at 1.2 kHz, some ripple.
QByteArray measurement()
{
    QByteArray text = "* sample measurement\nFreq(Hz) SPL(dB) Phase\n";
    for (int i = 0; i < 300; ++i) {
        const double f = 10.0 * std::pow(2000.0, i / 299.0);
        double db = 86.0 - 12.0 * std::log2(1 + std::pow(60.0 / f, 4)) / 4 - 6.0 * std::pow(f / 15000.0, 2);
        db += 3.0 * std::exp(-std::pow(std::log2(f / 1200.0) * 2, 2)) + 0.6 * std::sin(i / 3.0);
        text += QByteArray::number(f, 'f', 2) + " " + QByteArray::number(db, 'f', 2) + " 0\n";
    }
    return text;
}

}  // namespace

// A person nobody asks anything (the Local API window shows no operation).
class NoPerson : public Person {
public:
    bool ask(const Question&) override { return false; }
    bool confirm_factory_reset() override { return false; }
    bool confirm_file_warnings(const QString&, const std::vector<std::string>&,
                               const std::vector<std::string>&) override
    {
        return false;
    }
    bool preview(const QString&, const DocumentDiff&, bool) override { return false; }
    void notify(const QString&, bool) override { }
    void tell(Tone, const QString&, const QString&) override { }
    void progress(const Progress&) override { }
    void show_document(const nlohmann::ordered_json&, bool) override { }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString what = args.value(0);
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    QTimer::singleShot(60000, &app, &QApplication::quit);  // never outstays its welcome

    if (what.startsWith("preset")) {
        QDir().mkpath(dir.filePath("Orvolo"));
        write(dir, "Orvolo/presetsnames.json",
              R"({"presets": {"1": "1.Preset", "2": "2.Bass & Sub", "3": "3.Live", "4": "4.Preset",
              "5": "5.Night", "6": "6.Preset"}})");
        auto* w = new PresetManager;
        w->show();
        w->preset_list()->setCurrentRow(1);
        // As the window program sets it: the old preset is kept first.
        w->before_save = [](int, std::function<void(bool)>) { };
        if (what == "preset-overwrite")
            QTimer::singleShot(300, w->save_button(), &QPushButton::click);
    } else if (what == "eq-filter-list") {
        fill_mirror_bands();
        const QString file = write(dir, "living room left.txt",
                                   "Filter Settings file\r\n\r\nEqualiser: Generic\r\nPreamp: -4.0 dB\r\n"
                                   "Filter  1: ON  PK       Fc   42.0 Hz  Gain  -7.5 dB  Q  4.20\r\n"
                                   "Filter  2: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00\r\n"
                                   "Filter  3: ON  LSC 6dB  Fc  110.0 Hz  Gain   3.0 dB\r\n"
                                   "Filter  4: OFF PK       Fc  180.0 Hz  Gain  -3.0 dB  Q  3.00\r\n"
                                   "Filter  5: ON  PK       Fc  250.0 Hz  Gain -16.0 dB  Q  5.00\r\n"
                                   "Filter  6: ON  AP       Fc  300.0 Hz  Q  0.71\r\n"
                                   "Filter  7: ON  HS       Fc 9000.0 Hz  Gain  -2.5 dB  Q  0.70\r\n"
                                   "Filter  8: ON  None\r\n");
        auto* w = new LoadEQWindow(2);
        w->ask_open_file = [file](const QString&, const QString&, const QString&) { return file; };
        w->show_information = [](const QString&, const QString&) {};
        w->show();
        w->load_eq_file();
    } else if (what.startsWith("eq")) {
        fill_mirror_bands();
        ordered_json doc = {{"context",
                             {{"version", "0.01"},
                              {"channels",
                               {{{"id", 0},
                                 {"chname", "Front L"},
                                 {"band",
                                  {band(0, 45, 5.0, 1.4), band(2, 120, -2.5, 0.7), band(0, 800, -4.0, 3.0),
                                   band(3, 3150, 0.0, 8.0, 0), band(1, 10000, 3.0, 0.7)}}},
                                {{"id", 1}, {"chname", "Front R"}, {"band", {band(0, 60, 3.0, 1.0)}}},
                                {{"id", 6}, {"chname", "Subwoofer"}, {"band", {band(2, 40, 6.0, 0.7)}}}}}}}};
        const QString file = write(dir, "front-stage-tuning.json", QByteArray::fromStdString(doc.dump(2)));
        auto* w = new LoadEQWindow(2);
        w->ask_open_file = [file](const QString&, const QString&, const QString&) { return file; };
        w->show_information = [](const QString&, const QString&) {};
        w->show();
        w->load_eq_file();
        if (what == "eq-json")
            w->json_toggle()->click();
    } else if (what == "refcurve") {
        const QString file = write(dir, "woofer-nearfield.frd", measurement());
        auto* w = new LoadRefCurveWindow(1, dir.filePath("saved_ref_curve.json"));
        w->ask_open_file = [file](const QString&, const QString&, const QString&) { return file; };
        w->show_information = [](const QString&, const QString&) {};
        w->show();
        w->load_ref_curve();
        w->smoothing_list()->setCurrentIndex(1);
    } else if (what == "wizard") {
        auto* w = new AudioSetupWizard(args.value(1, "8").toInt());
        w->resize(900, 720);
        w->show();
        const int page = args.value(2, "0").toInt();
        if (page >= 1)
            w->next_step();
        if (page >= 2)
            w->continue_to_full_wizard();
        if (page >= 3) {
            w->next_step();
            w->bass_boost_var->setChecked(true);
            w->bass_boost_selection->button(2)->setChecked(true);
        }
        if (page >= 4)
            w->next_step();
    } else if (what.startsWith("firmware")) {
        auto* main_window = new QWidget;
        main_window->resize(1200, 700);
        main_window->show();
        auto* flow = new FirmwareUpdateFlow(
            main_window, nullptr, [](const QString& js) { std::cout << "page: " << js.toStdString() << std::endl; },
            QString());
        if (what == "firmware-failed") {
            settings::firebase_rest_base = "http://127.0.0.1:9";
            settings::gcs_public_base = "http://127.0.0.1:9";
            flow->set_network_probe([] { return false; });
            QTimer::singleShot(300, [flow] { flow->dialog()->check_button()->click(); });
        }
        flow->hooks().run_dialog = [](FirmwareURLDialog* dialog) { dialog->show(); };
        flow->open_firmware_update();
    } else if (what == "reset" || what == "backup-question") {
        // The factory reset's question with its presets offer, and the
        // question before a whole-box backup, as the window shows them.
        auto* backdrop = new QWidget;
        backdrop->resize(900, 600);
        backdrop->show();
        QTimer::singleShot(200, [what, backdrop] {
            WindowPerson person(backdrop, nullptr);
            if (what == "reset") {
                person.factory_reset_choice();
            } else {
                Question q;
                q.title = QStringLiteral("Back Up the Presets");
                q.tone = Tone::Question;
                q.text = QStringLiteral("Before a firmware update the live settings are backed up; the six presets "
                                        "and their names are not.\n\n") +
                    BoxControl::whole_box_question(K_BOX_PRESETS);
                person.ask(q);
            }
        });
    } else if (what == "load-preview" || what.startsWith("backups")) {
        // A whole configuration as the box holds it, and a file that differs
        // from it here and there.
        QFile full(QStringLiteral(ORVOLO_SOURCE_DIR "/tests/files/fuzz/seeds/fuzz_config/full"));
        full.open(QIODevice::ReadOnly);
        const ordered_json box = ordered_json::parse(full.readAll().toStdString());
        ordered_json file = box;
        file["context"]["masterVol"] = -20.0;
        file["context"]["channels"][0]["Vol"] = -6.5;
        file["context"]["channels"][0]["band"][1]["gain"] = 3.0;
        file["context"]["channels"][0]["band"][1]["freq"] = 250;
        file["context"]["channels"][2]["chname"] = "Sub L";
        file["context"]["channels"][2]["bandlpfFreq"] = 80;
        file["context"]["channels"][2]["bandlpfRolloff"] = 11;
        file["context"]["channels"][0]["band"][1]["filter"] = 2;
        file["context"]["channels"][3]["Phase"] = 0;
        file["context"]["channels"][5]["Delay"] = 2.25;
        file["context"]["channels"][7]["Mute"] = 1;
        if (what == "load-preview") {
            auto* w = new LoadPreviewDialog(QStringLiteral("living-room.json"), compare_documents(box, file), true);
            w->show();
        } else {
            std::vector<BackupRow> rows;
            const char* reasons[] = {"load-living-room", "preset-recall-3", "auto-eq-apply", "factory-reset"};
            for (int i = 0; i < 4; ++i) {
                BackupRow row;
                row.time = QStringLiteral("2026-12-15 21:%1:30").arg(50 - 7 * i);
                row.reason = QString::fromLatin1(reasons[i]);
                row.file = QStringLiteral("2026-12-15_21%1_30_%2.json").arg(50 - 7 * i).arg(row.reason);
                row.path = dir.filePath(row.file);
                row.read = true;
                row.readable = true;
                rows.push_back(row);
            }
            rows[0].reason = QStringLiteral("presets-factory-reset");
            rows[2].reason = QStringLiteral("preset-3-before-save");
            BackupRow foreign;
            foreign.file = QStringLiteral("notes.json");
            foreign.path = dir.filePath(foreign.file);
            foreign.read = true;
            foreign.error = QStringLiteral("not a configuration file: the document has no \"context\"");
            rows.push_back(foreign);
            // Differences with their sides named; the first holds the six
            // presets, the second one preset kept before it was stored over.
            const QStringList differences = differences_with_sides(load_diff(box, file, 8));
            auto* w = new BackupsWindow(dir.path() + QStringLiteral("/Orvolo/Backups"), rows, QString(),
                                        [differences](std::size_t i) {
                                            BackupDetails d;
                                            d.readable = i < 4;
                                            d.error = QStringLiteral("not a configuration file: the document has no "
                                                                     "\"context\"");
                                            if (i > 0 && i < 4)
                                                d.differences = differences;
                                            if (i == 0)
                                                d.presets = {1, 2, 3, 4, 5, 6};
                                            if (i == 2)
                                                d.presets = {3};
                                            return d;
                                        });
            w->show();
            w->list()->setCurrentItem(w->list()->topLevelItem(1));
            w->list()->topLevelItem(1)->setExpanded(true);
            if (what == "backups-all")
                QTimer::singleShot(300, [w] { w->show_all_differences(1); });
        }
    } else if (what == "local-api") {
        // The API on (at a port of its own), with its token and the limits.
        QDir().mkpath(dir.filePath("Orvolo"));
        write(dir, "Orvolo/local-api.json", R"({"on": true, "port": 47393})");
        static HIDThread link(1240, 205);  // never started: no box
        static DeviceSession session(&link);
        static NoPerson person;
        static BoxControl control(&session, &person, dir.filePath("Orvolo").toStdString());
        auto* host = new LocalApiHost(&control, dir.filePath("Orvolo").toStdString(), &app);
        auto* w = new LocalApiDialog(host);
        w->show();
    } else {
        std::cerr << "unknown window: " << what.toStdString() << std::endl;
        return 2;
    }
    return app.exec();
}
