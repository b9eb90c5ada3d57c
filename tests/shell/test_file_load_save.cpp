// Configuration files end to end: load (validated, bulk transfer, state read
// back) against the simulated box, and save from the page's dump request.
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <nlohmann/json.hpp>

#include "box_state.h"
#include "document_file.h"
#include "shell_fixture.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// A complete configuration that differs from the box's power-on state in
// every field the file can carry.
ordered_json full_document()
{
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < 8; ++c) {
        ordered_json ch;
        ch["id"] = c;
        ch["chname"] = "Out " + std::to_string(c + 1);
        ch["driver"] = c % 5;
        ch["group"] = c < 2 ? 3 : 0;
        ch["Vol"] = -10.5 - c;
        ch["Mute"] = c == 5 ? 1 : 0;
        ch["Phase"] = c % 2;
        ch["Delay"] = 0.25 * c;
        ch["input"] = ordered_json::array();
        for (int i = 0; i < 4; ++i)
            ch["input"].push_back({{"inputGain", i == c % 4 ? 75.0 : 0}});
        ch["band"] = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back(
                {{"gain", -6.0 + b}, {"freq", 100 * (b + 1) + c}, {"q", 1.5}, {"filter", b % 3}, {"enable", b % 2}});
        ch["bandlpfEnable"] = 1;
        ch["bandlpfFreq"] = 5000 + c;
        ch["bandlpfRolloff"] = 12;
        ch["bandhpfEnable"] = c % 2;
        ch["bandhpfFreq"] = 60 + c;
        ch["bandhpfRolloff"] = 3;
        ch["limEnable"] = 1;
        ch["th"] = -3.5;
        ch["att"] = 2;
        ch["rel"] = 4;
        ch["aeqOutEnable"] = 1;
        ch["bypassEQ"] = c == 7 ? 1 : 0;
        channels.push_back(ch);
    }
    ordered_json doc;
    doc["context"] = {{"version", "0.01"},    {"srcSel", 1},      {"masterVol", -12.5},  {"masterMute", 0},
                      {"channels", channels}, {"dBassEnable", 1}, {"dBassThLow", -50.0}, {"dBassThHi", -10.0},
                      {"dBassBoost", 6.0},    {"dBassFreq", 60},  {"dBassTC", 2.5},      {"sBassEnable", 1},
                      {"sBassXovFreq", 6},    {"sBassGain", 1.5}, {"sBassEffect", 2.0}};
    return doc;
}

class FileLoadSaveTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        hooks.file_dialog = [this](bool, const QString& title) {
            dialog_titles << title;
            return next_path;
        };
        update_hooks();
    }

    QString write_file(const std::string& name, const std::string& text)
    {
        const QString path = files.filePath(QString::fromStdString(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }

    bool sent_bulk_packets() const
    {
        for (const auto& f : sim::frames_written())
            if (f[0] == 215)
                return true;
        return false;
    }

    QTemporaryDir files;
    QString next_path;
    QStringList dialog_titles;
};

TEST_F(FileLoadSaveTest, ALoadedFileEndsUpInTheBoxAndIsReadBack)
{
    start_and_settle();
    const ordered_json doc = full_document();
    next_path = write_file("full.json", doc.dump(4));
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);

    window->load_json_from_pc();
    EXPECT_EQ(dialog_titles, QStringList{"Open JSON File"});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
    EXPECT_TRUE(window->snapshot().ignore_handle_data);
    // The read is scheduled once the last packet is on the wire.
    int packets_when_scheduled = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            packets_when_scheduled = 0;
            for (const auto& f : sim::frames_written())
                packets_when_scheduled += f[0] == 215 ? 1 : 0;
            return window->snapshot().read_scheduled;
        },
        4000));
    EXPECT_EQ(packets_when_scheduled, 20);
    EXPECT_TRUE(window->snapshot().preset_load_in_progress);
    EXPECT_EQ(window->snapshot().read_delay_ms, 800 + 100 * 20);
    ASSERT_TRUE(wait_for([&] { return reads.count() == 1; }, 8000));
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 6000));
    EXPECT_FALSE(window->snapshot().preset_load_in_progress);
    EXPECT_TRUE(
        calls.contains(QStringLiteral("if (typeof showNotice === 'function') showNotice('Loaded full.json');")));

    const sim::BoxState state = sim::box_state();
    const sim::Settings& box = state.live;
    EXPECT_EQ(box.source, 1);
    EXPECT_EQ(box.master_vol_code, 1000 - 125);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const ordered_json& f = doc["context"]["channels"][c];
        const sim::Channel& ch = box.channels[c];
        EXPECT_EQ(ch.name, f["chname"].get<std::string>());
        EXPECT_EQ(ch.driver, f["driver"].get<int>());
        EXPECT_EQ(ch.group, f["group"].get<int>());
        EXPECT_EQ(ch.vol_code, static_cast<int>(f["Vol"].get<double>() * 10 + 1000));
        EXPECT_EQ(ch.mute, f["Mute"].get<int>());
        EXPECT_EQ(ch.phase, f["Phase"].get<int>());
        EXPECT_EQ(ch.delay_us, static_cast<uint32_t>(250 * c));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ch.input_level[i], i == c % 4 ? 750 : 0);
        for (int b = 0; b < 8; ++b) {
            const ordered_json& fb = f["band"][b];
            EXPECT_EQ(ch.bands[b].gain_code, static_cast<int>(fb["gain"].get<double>() * 10 + 120));
            EXPECT_EQ(ch.bands[b].freq, fb["freq"].get<int>());
            EXPECT_EQ(ch.bands[b].q_code, 15);
            EXPECT_EQ(ch.bands[b].filter, fb["filter"].get<int>());
            EXPECT_EQ(ch.bands[b].enable, fb["enable"].get<int>());
        }
        EXPECT_EQ(ch.lpf_enable, 1);
        EXPECT_EQ(ch.lpf_freq, 5000 + c);
        EXPECT_EQ(ch.lpf_slope, 12);
        EXPECT_EQ(ch.hpf_enable, c % 2);
        EXPECT_EQ(ch.hpf_freq, 60 + c);
        EXPECT_EQ(ch.hpf_slope, 3);
        EXPECT_EQ(ch.lim_enable, 1);
        EXPECT_EQ(ch.lim_th_code, 965);
        EXPECT_EQ(ch.lim_att, 2);
        EXPECT_EQ(ch.lim_rel, 4);
        EXPECT_EQ(ch.aeq_out, 1);
        EXPECT_EQ(ch.bypass_eq, c == 7 ? 1 : 0);
    }
    EXPECT_EQ(box.bass.dyn_enable, 1);
    EXPECT_EQ(box.bass.dyn_th_low_code, 500);
    EXPECT_EQ(box.bass.dyn_th_hi_code, 900);
    EXPECT_EQ(box.bass.dyn_boost_tenths, 60);
    EXPECT_EQ(box.bass.dyn_freq, 60);
    EXPECT_EQ(box.bass.dyn_tc_tenths, 25);
    EXPECT_EQ(box.bass.sb_enable, 1);
    EXPECT_EQ(box.bass.sb_xover_hz, 80);
    EXPECT_EQ(box.bass.sb_gain_tenths, 15);
    EXPECT_EQ(box.bass.sb_effect_tenths, 20);
    // The read-back reached the mirror too.
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][2]["chname"], "Out 3");
}

TEST_F(FileLoadSaveTest, AFileWithWarningsAsksFirstAndNoSendsNothing)
{
    start_and_settle();
    ordered_json doc = full_document();
    doc["context"]["channels"][1]["Vol"] = 5.0;  // out of range: a warning
    next_path = write_file("warn.json", doc.dump());
    sim::clear_frame_log();
    hooks.message_box = [this](int icon, const QString& title, const QString& text) {
        boxes << title;
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_TRUE(text.contains("[Channel 1] Invalid 'Vol': 5.0 dB")) << text.toStdString();
        return static_cast<int>(QMessageBox::No);
    };
    update_hooks();
    window->load_json_from_pc();
    EXPECT_EQ(boxes, QStringList{"Configuration Validation"});
    pump(300);
    EXPECT_FALSE(sent_bulk_packets());
    EXPECT_FALSE(window->snapshot().ignore_handle_data);
}

struct BadFile {
    const char* name;
    std::string content;
    const char* box;
};

TEST_F(FileLoadSaveTest, BadFilesEndInTheirBoxAndSendNothing)
{
    start_and_settle();
    const BadFile cases[] = {
        {"cfg.txt", "{}", "File Error | Selected file is not a JSON file."},
        {"broken.json", "{\"context\": ", "JSON Decode Error | Error decoding JSON data: "},
        {"bom.json", "\xEF\xBB\xBF{}", "JSON Decode Error | Error decoding JSON data: "},
        {"latin1.json", "{\"a\": \"caf\xE9\"}", "File Decode Error | Error decoding file: "},
        {"empty.json", R"({"context":{"channels":[]}})",
         "Validation Error | Critical errors found in configuration file:\n\nNo channels defined in configuration\n\n"
         "Please use the correct JSON format and try again."},
    };
    for (const BadFile& c : cases) {
        boxes.clear();
        sim::clear_frame_log();
        next_path = write_file(c.name, c.content);
        window->load_json_from_pc();
        ASSERT_EQ(boxes.size(), 1) << c.name;
        EXPECT_TRUE(boxes[0].startsWith(QString::fromUtf8(c.box))) << boxes[0].toStdString();
        pump(150);
        EXPECT_FALSE(sent_bulk_packets()) << c.name;
        EXPECT_FALSE(window->snapshot().ignore_handle_data) << c.name;
    }
    // A missing file: the read failure box.
    boxes.clear();
    next_path = files.filePath("missing.json");
    window->load_json_from_pc();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("File Error | Error loading JSON data: ")) << boxes[0].toStdString();
}

// With the box away a file is shown in the page to look at, marked as not
// on the box; nothing is sent, now or when the box comes back, until the
// user asks for it.
TEST_F(FileLoadSaveTest, WithTheBoxAbsentTheFileIsShownNotSent)
{
    sim::unplug();
    start_and_settle();
    calls.clear();
    next_path = write_file("full.json", full_document().dump());
    window->load_json_from_pc();
    EXPECT_EQ(count_calls("updateUI('{\"context\":{\"version\":\"0.01\",\"srcSel\":1,"), 1);
    EXPECT_EQ(count_calls("if (typeof showOffline === 'function') showOffline(true);"), 1);
    EXPECT_EQ(count_calls("if (typeof showNotice === 'function') showNotice('Shown from file \u2014 not on the box: "
                          "connect it and load again, or use Apply when it is back', 'error');"),
              1);
    EXPECT_FALSE(window->snapshot().ignore_handle_data);
    sim::clear_frame_log();
    sim::replug();
    ASSERT_TRUE(wait_for(
        [&] { return window->device_session()->state_current() && !window->snapshot().ignore_handle_data; }, 8000));
    pump(500);
    for (const auto& f : sim::frames_written())
        EXPECT_NE(f[0], K_CMD_BULK_LOAD) << "the shown file went to the box on its own";
    // Apply sends it (with the preview and a backup, as a load does).
    window->handle_data(QStringLiteral("applyShown=1"));
    ASSERT_TRUE(wait_for([&] { return sim::box_state().live.source == 1; }, 10000));
}

TEST_F(FileLoadSaveTest, SaveWritesTheDumpInFileFormAndLoadsBackUnchanged)
{
    // With the box away the page's document is written as it is.
    sim::unplug();
    start_and_settle();
    next_path = files.filePath("sub/../cfg");
    // As the page sends it: percent codes of the decoding table.
    window->save_json_to_pc(QStringLiteral("dump=%7B%22context%22%3A%7B%22version%22%3A%220.01%22%2C%22masterVol%22%3A-"
                                           "10.0%2C%22channels%22%3A%5B%7B%22id%22%3A0%2C"
                                           "%22chname%22%3A%22Caf\u00e9%20%2523%22%2C%22driver%22%3A0%2C%22group%22%"
                                           "3A0%2C%22input%22%3A%5B%5D%7D%5D%7D%7D"));
    const QString saved = files.filePath("cfg.json");
    QFile f(saved);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << saved.toStdString();
    const QByteArray text = f.readAll();
    const QByteArray expected =
        "{\r\n    \"context\": {\r\n        \"version\": \"0.01\",\r\n        \"masterVol\": -10.0,\r\n"
        "        \"channels\": [\r\n            {\r\n                \"id\": 0,\r\n"
        "                \"chname\": \"Caf\\u00e9 #\",\r\n                \"driver\": 0,\r\n"
        "                \"group\": 0,\r\n                \"input\": []\r\n            }\r\n        ]\r\n    }\r\n}";
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_TRUE(boxes.isEmpty());
    sim::replug();
}

// A save keeps what the box plays, also where the page shows something else
// (a value undone on the page only, a change still on its way): the box's
// settings replace the page's, and what only the page holds stays.
TEST_F(FileLoadSaveTest, SaveWritesWhatTheBoxHolds)
{
    start_and_settle();
    window->handle_data(QStringLiteral("channel-0-Delay=2.5"));
    ASSERT_TRUE(wait_for([&] { return sim::box_state().live.channels[0].delay_us == 2500; }, 3000));
    pump(300);
    nlohmann::ordered_json page = window->device_session()->config_document();
    page["context"]["channels"][0]["Delay"] = 0.0;  // what a stale page would send
    page["context"]["channels"][0]["refCurve"] = {20, -3.0, 20000, 1.5};
    next_path = files.filePath("box.json");
    window->save_json_to_pc(QStringLiteral("dump=") + QString::fromStdString(page.dump()));
    const DocumentRead saved = read_document_file(files.filePath("box.json").toStdString());
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(saved.document["context"]["channels"][0]["Delay"], 2.5);
    EXPECT_EQ(saved.document["context"]["channels"][0]["refCurve"].size(), 4u);
}

TEST_F(FileLoadSaveTest, ASaveThatFailsTellsTheUser)
{
    start_and_settle();
    next_path = files.filePath("no/such/folder/cfg.json");
    window->save_json_to_pc(QStringLiteral("dump=%7B%7D"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Save Error | Error saving JSON data: ")) << boxes[0].toStdString();
}

TEST_F(FileLoadSaveTest, ACancelledDialogDoesNothing)
{
    start_and_settle();
    next_path.clear();
    window->load_json_from_pc();
    window->save_json_to_pc(QStringLiteral("dump=%7B%7D"));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_FALSE(window->snapshot().ignore_handle_data);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
