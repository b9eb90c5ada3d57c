// The main window's firmware update flow: opening, the dialog, check,
// download and the flashing tool, with a fake link, a loopback storage
// server and a stand-in NuvoISP.exe.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QPointer>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include "fake_storage.h"
#include "firmware_downloader.h"
#include "firmware_update_flow.h"
#include "firmware_url_dialog.h"
#include "link_port.h"
#include "mirror.h"
#include "settings.h"
#include "tool_process.h"

using nlohmann::json;

namespace {

// The first address a version check asks for, and the only one that tests with a good version file
// need to serve.
const QString K_VERSION_REST = "/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Fversion.json?alt=media";

// Records each frame and answers at once: the device version is already in the mirror when write()
// returns. Tests that leave connected at false get no such answer.
class FakeLink : public LinkPort {
public:
    bool connected = false;
    std::vector<Frame> frames;
    // Stands for the box's answer, decoded on the GUI thread.
    void write(const Frame& frame) override
    {
        frames.push_back(frame);
        mirror().set_device_version("2.0.1");
    }
    bool is_connected() const override { return connected; }
};

// One message box the flow asked for. kind names the hook that was called, since the title alone
// does not tell a warning from a question.
struct Box {
    QString kind;
    QString title;
    QString text;
};

// Runs the real flow with its outer ends replaced: script calls for the page go to page, message
// boxes to boxes, frames to link, and the flashing tool is a shell script. No box or dialog
// blocks, so a test can click and then wait for the effect with wait_until.
class FirmwareFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::firmware_project = "orvolo-dsp";
        settings::bucket_domain_current = "firebasestorage.app";
        settings::bucket_domain_legacy = "appspot.com";
        // The mirror is shared by the whole process. Without the reset, a device version set by an
        // earlier test would show up where "Unknown" is expected, or bring up the same-version
        // question.
        mirror().reset_for_tests();
        ASSERT_TRUE(program_dir.isValid());
        ASSERT_TRUE(downloads.isValid());
        // Only the path is made here. Until install_tool() is called nothing exists there, which
        // the tests for a missing tool rely on.
        tool_path = QDir(program_dir.path()).filePath("UpdateTool/NuvoISP.exe");
        marker = QDir(program_dir.path()).filePath("tool-started");
        window = std::make_unique<QWidget>();
        flow = new FirmwareUpdateFlow(
            window.get(), &link, [this](const QString& js) { page << js; }, tool_path);
        flow->set_download_dir(downloads.path());
        auto& hooks = flow->hooks();
        hooks.warning = [this](QWidget*, const QString& title, const QString& text) {
            boxes.push_back({"warning", title, text});
        };
        hooks.critical = [this](QWidget*, const QString& title, const QString& text) {
            boxes.push_back({"critical", title, text});
        };
        // answer_yes is read when the question is asked, so a test can change its answer between
        // two downloads.
        hooks.question = [this](QWidget*, const QString& title, const QString& text) {
            boxes.push_back({"question", title, text});
            return answer_yes;
        };
        // show() returns at once, so open_firmware_update() comes back with the dialog still open
        // and the test can work its buttons. A modal exec() would hold the test until the dialog
        // closed.
        hooks.run_dialog = [](FirmwareURLDialog* dialog) { dialog->show(); };
    }

    // The window goes first, while link, page and boxes still exist, because the flow holds a
    // pointer to link and its callbacks write into the other two.
    void TearDown() override { window.reset(); }

    // A stand-in flashing tool that leaves a marker file when started.
    void install_tool()
    {
        QDir(program_dir.path()).mkpath("UpdateTool");
        QFile script(tool_path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The >> creates the marker on the first start and adds a line on later ones, so the
        // marker's existence proves that the tool ran.
        script.write(("#!/bin/sh\necho started >> '" + marker + "'\n").toUtf8());
        // The script must be closed before it is run: Linux refuses to execute a file that is
        // still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Matches a complete page call, not a part of one, so the quotes and the closing semicolon
    // have to agree too.
    bool page_has(const QString& js) const { return page.contains(js); }

    // Members are destroyed in reverse order, so standing first makes the server the last to go.
    FakeStorage storage;  // outlives the flow's workers
    QTemporaryDir program_dir;
    QTemporaryDir downloads;
    QString tool_path;
    QString marker;
    FakeLink link;
    QStringList page;
    std::vector<Box> boxes;
    bool answer_yes = false;
    std::unique_ptr<QWidget> window;
    FirmwareUpdateFlow* flow = nullptr;
};

const QString K_HIDE = QStringLiteral("hideLoadingMask();");

}  // namespace

// With a box connected the order is: show the message, write the request, wait for a single-shot
// timer, then open the dialog. The wait gives the box time to answer, so the label can show its
// version.
TEST_F(FirmwareFlow, ConnectedBoxIsAskedForItsVersionAndTheDialogFollowsTheSingleShot)
{
    link.connected = true;

    flow->open_firmware_update();

    // The request is 65 bytes long: two bytes of 180, then 63 zeros. The whole frame is compared,
    // so a stray byte further back fails as well.
    Frame request(65, 0);
    request[0] = 180;
    request[1] = 180;
    ASSERT_EQ(link.frames.size(), 1u);
    EXPECT_EQ(link.frames[0], request);
    EXPECT_EQ(page, QStringList{"showLoadingMessage('Requesting device firmware version...');"});
    // Handles the events that are already pending. The dialog must still be absent afterwards,
    // which shows that its opening is really delayed and not just queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(flow->dialog(), nullptr);  // waits for the single-shot

    ASSERT_TRUE(wait_until([&] { return flow->dialog() != nullptr; }));
    EXPECT_EQ(page.last(), K_HIDE);
    EXPECT_EQ(flow->dialog()->device_label()->text(), QStringLiteral("Device Version: 2.0.1"));
}

// Without a box there is no answer to wait for: no frame is written and the dialog is there when
// the call returns, so nothing is polled here.
TEST_F(FirmwareFlow, WithoutBoxTheDialogOpensAtOnceAsLaidOut)
{
    flow->open_firmware_update();

    EXPECT_TRUE(link.frames.empty());
    FirmwareURLDialog* dialog = flow->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(page, QStringList{K_HIDE});
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Firmware Update Management"));
    // Equal minimum and maximum sizes mean the dialog can't be resized.
    EXPECT_EQ(dialog->minimumSize(), QSize(650, 220));
    EXPECT_EQ(dialog->maximumSize(), QSize(650, 220));
    EXPECT_EQ(dialog->device_label()->text(), QStringLiteral("Device Version: Unknown"));
    EXPECT_EQ(dialog->server_label()->text(), QStringLiteral("Newest Version: Unknown"));
    EXPECT_FALSE(dialog->beta_box()->isChecked());
    EXPECT_EQ(dialog->url_edit()->placeholderText(),
              QStringLiteral("Paste URL here or use 'Check update' to find newest..."));
    EXPECT_EQ(dialog->check_button()->width(), 120);
    EXPECT_EQ(dialog->open_tool_button()->width(), 120);
    EXPECT_EQ(dialog->download_button()->width(), 150);
    EXPECT_EQ(dialog->close_button()->width(), 100);

    // get_url() drops blanks and tabs at both ends, as they easily come along with a pasted link.
    dialog->url_edit()->setText("  https://x.example/fw.bin \t");
    EXPECT_EQ(dialog->get_url(), QStringLiteral("https://x.example/fw.bin"));
    dialog->set_server_version("9.9");
    EXPECT_EQ(dialog->server_label()->text(), QStringLiteral("Newest Version: 9.9"));
    dialog->close_button()->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// An empty field is allowed only after a check has supplied version data. Here there is none, so
// the flow asks for input, creates no downloader and leaves the dialog open for another try.
TEST_F(FirmwareFlow, DownloadWithEmptyFieldBeforeAnyCheckAsksForInputAndKeepsTheDialog)
{
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    ASSERT_NE(dialog, nullptr);

    dialog->download_button()->click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Input Required"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Please enter a URL or click 'Check update' first."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(flow->fw_downloader(), nullptr);
}

// The link contains quotes on purpose. The field must show them plain, while the page call must
// escape them, or they would end the script's string early.
TEST_F(FirmwareFlow, CheckShowsTheNewestVersionAndPutsItsLinkIntoTheField)
{
    mirror().set_device_version("1.0.0");
    ASSERT_TRUE(storage.start({{K_VERSION_REST.toStdString(),
                                {{"body", R"({"version": "1.3.0", "url": "https://x.example/a \"b\".bin"})"}}}}));
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    dialog->url_edit()->setText("typed");
    QVariantMap applied;
    // Connected before the click, so the signal can't be missed; applied stays empty until the
    // result has arrived and thus also serves as the flag to wait for.
    QObject::connect(flow, &FirmwareUpdateFlow::checkApplied, [&](const QVariantMap& r) { applied = r; });

    dialog->check_button()->click();
    // Read directly after the click, before events are processed again: the button has to be
    // locked at once, so that a second click can't start another check.
    EXPECT_FALSE(dialog->check_button()->isEnabled());
    EXPECT_EQ(dialog->check_button()->text(), QStringLiteral("Checking..."));
    ASSERT_TRUE(wait_until([&] { return !applied.isEmpty(); }));

    EXPECT_EQ(dialog->server_label()->text(), QStringLiteral("Newest Version: 1.3.0"));
    EXPECT_EQ(dialog->device_label()->text(), QStringLiteral("Device Version: 1.0.0"));
    EXPECT_TRUE(dialog->check_button()->isEnabled());
    EXPECT_EQ(dialog->check_button()->text(), QStringLiteral("Check update"));
    EXPECT_EQ(dialog->url_edit()->text(), QStringLiteral("https://x.example/a \"b\".bin"));
    EXPECT_TRUE(page_has("showLoadingMessage(\"url: https://x.example/a \\\"b\\\".bin\");"));
    EXPECT_EQ(flow->dialog_version_data().value("version").toString(), QStringLiteral("1.3.0"));
}

// Follows the full chain from check to download, digest and tool. The version file carries no url,
// so the field stays empty and the download has to work from the stored check result.
TEST_F(FirmwareFlow, AfterACheckAnEmptyFieldDownloadsTheCheckedFirmwareAndStartsTheTool)
{
    install_tool();
    const QByteArray image = firmware_bytes(4000);
    const QString file = storage.write_file("image.bin", image);
    const json version = {{"version", "1.3.0"},
                          {"Name", "fw-1.3.0.bin"},
                          {"GS_token", "tok"},
                          {"SHA256", sha256_hex(image).toUpper().toStdString()}};
    // Made from the Name and GS_token of the version file above. Another name or token would miss
    // this route and get a 404 and a message box.
    const QString fw_path =
        "/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Ffw-1.3.0.bin?alt=media&token=tok";
    ASSERT_TRUE(storage.start({{K_VERSION_REST.toStdString(), {{"body", version.dump()}}},
                               {fw_path.toStdString(), {{"body_file", file.toStdString()}}}}));
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    bool applied = false;
    QObject::connect(flow, &FirmwareUpdateFlow::checkApplied, [&] { applied = true; });
    dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] { return applied; }));

    dialog->download_button()->click();

    EXPECT_FALSE(dialog->isVisible());
    // The marker comes last in the chain, so once it exists the checks below need no further
    // waiting.
    ASSERT_TRUE(wait_until([&] { return QFile::exists(marker); }));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files), QStringList{"fw-1.3.0.bin"});
    EXPECT_TRUE(page_has("showLoadingMessage(\"Start Downloading firmware update...\");"));
    EXPECT_TRUE(page_has("showLoadingMessage(\"Hash verification successful.\");"));
    EXPECT_TRUE(page_has("showLoadingMessage('Starting Firmware Update Tool...');"));
}

// Here the version is under "Version" with a capital V, whereas the server's file uses "version".
// As it equals the device's 2.0.1, the flow asks before it creates a downloader, and a "no" ends
// the matter with the mask hidden.
TEST_F(FirmwareFlow, SameVersionAsksFirstAndNoDownloadsNothing)
{
    mirror().set_device_version("2.0.1");
    const QVariantMap data{{"Version", "2.0.1"}};

    answer_yes = false;
    flow->start_firmware_download("https://127.0.0.1:9/fw.bin", data, false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("question"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Firmware Update"));
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Your device is already up to date (Version: 2.0.1).\n"
                             "Do you want to download anyway?"));
    EXPECT_EQ(page, QStringList{K_HIDE});
    EXPECT_EQ(flow->fw_downloader(), nullptr);

    answer_yes = true;
    // The server has no routes, so the download after "yes" fails with a 404. No tool is installed
    // either, which brings the fourth box.
    ASSERT_TRUE(storage.start(json::object()));
    flow->start_firmware_download(storage.base() + "/fw.bin", data, false);
    // The downloader exists as soon as the call returns; its result comes later through the event
    // loop.
    EXPECT_NE(flow->fw_downloader(), nullptr);
    // The question again, then Download Error, then the missing tool.
    ASSERT_TRUE(wait_until([&] { return boxes.size() >= 4; }));
    EXPECT_EQ(boxes[1].title, QStringLiteral("Firmware Update"));
    EXPECT_EQ(boxes[2].title, QStringLiteral("Download Error"));
    EXPECT_EQ(boxes[3].title, QStringLiteral("File Not Found"));
}

// A failed digest is the one download error here that stops the update. The tool is installed on
// purpose, so the missing marker shows that it was held back and not merely absent.
TEST_F(FirmwareFlow, DigestMismatchShowsVerificationFailedAndStartsNoTool)
{
    install_tool();
    const QString file = storage.write_file("image.bin", firmware_bytes(1000));
    ASSERT_TRUE(storage.start({{"/fw.bin", {{"body_file", file.toStdString()}}}}));
    const QString expected(64, QLatin1Char('0'));

    flow->start_firmware_download(storage.base() + "/fw.bin", {{"sha256", expected}}, false);
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));

    EXPECT_EQ(boxes[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Verification Failed"));
    // The downloader's own message stands in the middle of the text, with expected and actual
    // digest on separate lines.
    EXPECT_EQ(boxes[0].text,
              "Firmware verification failed:\nHash Mismatch!\nExpected: " + expected +
                  "\nActual: " + sha256_hex(firmware_bytes(1000)) + "\n\nUpdate Cancelled.");
    EXPECT_EQ(page.last(), K_HIDE);
    EXPECT_FALSE(page_has("showLoadingMessage('Starting Firmware Update Tool...');"));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files), QStringList{"fw.bin.failed"});
}

// An error other than a digest mismatch does not stop the update: the user is warned and the tool
// opens anyway. The handler is called directly, so no server is needed.
TEST_F(FirmwareFlow, OtherDownloadErrorsWarnThenStartTheTool)
{
    install_tool();

    flow->on_firmware_download_error("HTTP Error 404: Not Found");

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Download Error"));
    // The text says that the update file could not be downloaded and that the update program will
    // be opened directly instead.
    EXPECT_EQ(boxes[0].text,
              QString::fromUtf8("無法下載韌體更新檔案:\nHTTP Error 404: Not Found\n\n"
                                "將嘗試直接開啟更新程式。"));
    EXPECT_TRUE(wait_until([&] { return QFile::exists(marker); }));
}

// The mask is shown before the tool is looked for, so this path has to hide it again, or it would
// stay over the page. The message says that the update program was not found and names its path.
TEST_F(FirmwareFlow, MissingToolShowsFileNotFoundWithItsPath)
{
    flow->launch_firmware_update_tool();

    EXPECT_EQ(page, (QStringList{"showLoadingMessage('Starting Firmware Update Tool...');", K_HIDE}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("File Not Found"));
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("找不到韌體更新程式:\n") + QDir::toNativeSeparators(tool_path));
}

TEST_F(FirmwareFlow, StartedToolIsLaunchedOnceAndTheMaskGoesLater)
{
    install_tool();

    flow->launch_firmware_update_tool();

    // Directly after the call the mask is still up; it is hidden later from the event loop, which
    // is why K_HIDE is awaited below.
    EXPECT_EQ(page, QStringList{"showLoadingMessage('Starting Firmware Update Tool...');"});
    ASSERT_TRUE(wait_until([&] { return QFile::exists(marker); }));
    ASSERT_TRUE(wait_until([&] { return page_has(K_HIDE); }));
    EXPECT_TRUE(boxes.empty());
}

// The flow recognises a running tool by its process name, not by its path, so a copy of sleep
// under the name NuvoISP.exe in another folder is enough. The script at tool_path must then stay
// unused.
TEST_F(FirmwareFlow, RunningToolIsNotStartedAgain)
{
    install_tool();
    const QString stand_in = QDir(program_dir.path()).filePath("NuvoISP.exe");
    ASSERT_TRUE(QFile::copy("/bin/sleep", stand_in));
    QProcess running;
    running.start(stand_in, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    QString reason;
    // Waits until the probe itself sees the process, since the flow relies on the same lookup;
    // launching earlier could start the script after all.
    ASSERT_TRUE(wait_until([&] { return fw::probe_process("NuvoISP.exe", &reason) == fw::ProcessProbe::Running; }));

    flow->launch_firmware_update_tool();

    EXPECT_EQ(page,
              (QStringList{"showLoadingMessage('Starting Firmware Update Tool...');",
                           "showLoadingMessage('Firmware Update Tool is already open.');"}));
    ASSERT_TRUE(wait_until([&] { return page_has(K_HIDE); }));
    EXPECT_FALSE(QFile::exists(marker));
    // Ends the 30 second sleep early. waitForFinished() also collects the ended process, so the
    // probe below no longer finds that name.
    running.kill();
    running.waitForFinished();
    EXPECT_EQ(fw::probe_process("NuvoISP.exe", &reason), fw::ProcessProbe::NotRunning);
}

// ---- the dialog's look and keys ----

TEST_F(FirmwareFlow, DialogShowsItsAmpersandAndTakesEscAndEnter)
{
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    ASSERT_NE(dialog, nullptr);
    QPushButton* download = dialog->download_button();
    EXPECT_EQ(download->text(), QStringLiteral("Download && Update"));  // shown as "Download & Update"
    // In a button text "&&" stands for one visible ampersand, while a single one would be
    // swallowed as a shortcut marker. An empty mnemonic confirms that no shortcut came out of it.
    EXPECT_TRUE(QKeySequence::mnemonic(download->text()).isEmpty());
    dialog->activateWindow();
    // Qt reports a focus widget only for an active window, so without this wait the focus check
    // would depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog->check_button());  // the first thing to do

    // Enter in the empty link field presses "Download & Update", the default
    // whenever no other button has the focus.
    dialog->url_edit()->setFocus();
    EXPECT_TRUE(download->isDefault());
    QTest::keyClick(dialog->url_edit(), Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Input Required"));
    EXPECT_TRUE(dialog->isVisible());

    // Opening the dialog has already hidden the mask once. Clearing the list makes sure that the
    // call seen below comes from Escape.
    page.clear();
    QTest::keyClick(dialog->url_edit(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(page, QStringList{K_HIDE});
}

TEST_F(FirmwareFlow, DialogIsDarkLikeTheOtherWindows)
{
    const QString old = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(ORVOLO_SOURCE_DIR));
    flow->open_firmware_update();
    // The folder is changed just while the dialog is built and goes back before the first
    // assertion, so a failure can't leave later tests in the wrong folder.
    QDir::setCurrent(old);
    ASSERT_NE(flow->dialog(), nullptr);
    EXPECT_TRUE(flow->dialog()->styleSheet().contains("#2e2e2e")) << flow->dialog()->styleSheet().toStdString();
    EXPECT_TRUE(flow->dialog()->styleSheet().contains("QPushButton:disabled"));
}

// ---- a check that finds nothing says why, and leaves no mask ----

struct CheckFailureCase {
    // Becomes the last part of the test's name, so it must be unique and consist of letters,
    // digits and underscores.
    const char* name;
    // Called in the test body, after SetUp, because the cases themselves are built before a
    // fixture or server exists.
    std::function<bool(FakeStorage&)> serve;  // false: the server did not start
    // The answer given to the flow's network probe. It separates "no network" from the other
    // failures without asking the real machine.
    bool network;
    // In milliseconds; 0 leaves the flow's own limit in place.
    int timeout_ms;
    QString label;  // the newest-version label after the check; a trailing '*' matches any rest
};

// Three bucket names, each with a REST path and a plain public path: the current domain, the
// legacy domain and the bare project name. The first entry is defined further up in the same file,
// so it is initialised before it is copied here.
const QStringList K_SIX_PATHS = {
    K_VERSION_REST,
    "/orvolo-dsp.firebasestorage.app/Orvolo%20Firmware/version.json",
    "/v0/b/orvolo-dsp.appspot.com/o/Orvolo%20Firmware%2Fversion.json?alt=media",
    "/orvolo-dsp.appspot.com/Orvolo%20Firmware/version.json",
    "/v0/b/orvolo-dsp/o/Orvolo%20Firmware%2Fversion.json?alt=media",
    "/orvolo-dsp/Orvolo%20Firmware/version.json",
};

std::vector<CheckFailureCase> check_failure_cases()
{
    // Starts no server but points both base addresses at one that can't answer. The returned
    // lambda keeps only the pointer, which is fine for string literals, as they last as long as
    // the program.
    auto nowhere = [](const char* base) {
        return [base](FakeStorage&) {
            settings::firebase_rest_base = base;
            settings::gcs_public_base = base;
            return true;
        };
    };
    // routes is captured by value because the returned lambda runs long after this function has
    // ended.
    auto serving = [](json routes) { return [routes](FakeStorage& s) { return s.start(routes); }; };
    json stalled = json::object();
    // A path without a route would answer 404 at once instead of stalling, so all six are listed.
    // With stall_after at 0 no byte of the body is sent.
    for (const QString& path : K_SIX_PATHS)
        stalled[path.toStdString()] = {{"body", "{}"}, {"stall_after", 0}};
    return {
        {"NoNetwork", nowhere("http://127.0.0.1:9"), false, 0, "Newest Version: Unknown (no network: *"},
        {"UnknownHost", nowhere("http://no-such-host.invalid"), true, 0,
         "Newest Version: Unknown (unknown host: no-such-host.invalid)"},
        {"ErrorStatus", serving(json::object()), true, 0,
         "Newest Version: Unknown (bad answer: HTTP Error 404: Not Found)"},
        {"NotJson", serving({{K_VERSION_REST.toStdString(), {{"body", "<html>moved</html>"}}}}), true, 0,
         "Newest Version: Unknown (bad answer: the version file is not JSON)"},
        {"NoVersionInTheFile", serving({{K_VERSION_REST.toStdString(), {{"body", R"({"url": ""})"}}}}), true, 0,
         "Newest Version: Unknown (bad answer: the version file names no version)"},
        {"TimeOut", serving(stalled), true, 300,
         "Newest Version: Unknown (time-out: no data from the server for 0.3 seconds)"},
    };
}

// Adds the case parameter to the flow fixture, so each kind of failure gets a fresh window, server
// and mirror.
class FirmwareCheckFailure : public FirmwareFlow, public ::testing::WithParamInterface<CheckFailureCase> { };

TEST_P(FirmwareCheckFailure, NamesTheFailureAndLeavesNoMask)
{
    const CheckFailureCase& c = GetParam();
    ASSERT_TRUE(c.serve(storage)) << storage.error().toStdString();
    // Copies the flag into the probe, so the result depends on the case and not on the connection
    // of the machine running the tests.
    flow->set_network_probe([network = c.network] { return network; });
    if (c.timeout_ms > 0)
        flow->set_timeout_ms(c.timeout_ms);
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    ASSERT_NE(dialog, nullptr);
    bool applied = false;
    QObject::connect(flow, &FirmwareUpdateFlow::checkApplied, [&] { applied = true; });

    dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] { return applied; }));

    const QString label = dialog->server_label()->text();
    if (c.label.endsWith('*')) {
        // chopped(1) removes the star, so a label such as "... (no network: *" is compared up to
        // the blank after the colon.
        EXPECT_TRUE(label.startsWith(c.label.chopped(1))) << label.toStdString();
    } else {
        EXPECT_EQ(label, c.label);
    }
    EXPECT_EQ(dialog->server_label()->toolTip(), label);
    EXPECT_TRUE(dialog->check_button()->isEnabled());
    EXPECT_TRUE(page_has("showLoadingMessage(\"Checking version from: gs://orvolo-dsp.firebasestorage.app/"
                         "Orvolo Firmware/version.json\");"));
    EXPECT_EQ(page.last(), K_HIDE);  // the check's lines leave the page when it ends

    dialog->close_button()->click();
    EXPECT_EQ(page.last(), K_HIDE);
}

// The last argument names each test after its case, giving for example
// Kinds/FirmwareCheckFailure.NamesTheFailureAndLeavesNoMask/TimeOut instead of a number.
INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareCheckFailure, ::testing::ValuesIn(check_failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// All paths stall, so the check is surely still running when the dialog closes. Closing has to
// hide the mask at once, stop the check early and keep its late lines off the page, where they
// would bring the mask back.
TEST_F(FirmwareFlow, ClosingTheDialogDuringACheckEndsItAndItsLinesAndHidesTheMask)
{
    json stalled = json::object();
    for (const QString& path : K_SIX_PATHS)
        stalled[path.toStdString()] = {{"body", "{}"}, {"stall_after", 0}};
    ASSERT_TRUE(storage.start(stalled));
    flow->open_firmware_update();
    FirmwareURLDialog* dialog = flow->dialog();
    dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] {
        return page_has("showLoadingMessage(\"Checking version from: "
                        "gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/version.json\");");
    }));
    // A QPointer turns null when its object is destroyed, so the test can watch the checker's end
    // without touching freed memory.
    QPointer<FW_VersionCheck> checker = flow->version_checker();
    ASSERT_FALSE(checker.isNull());

    QElapsedTimer clock;
    clock.start();
    dialog->close_button()->click();
    EXPECT_EQ(page.last(), K_HIDE);
    // Marks where the page stood after closing. From here on only further hide calls are accepted,
    // so a late progress line fails the loop below with its own text.
    const int after_close = page.size();
    // The check stops within a poll of its interruption, not after its 10 s time-outs.
    ASSERT_TRUE(wait_until([&] { return checker.isNull(); }, 5000));
    EXPECT_LT(clock.elapsed(), 5000);
    for (int i = after_close; i < page.size(); ++i)
        EXPECT_EQ(page[i], K_HIDE) << page[i].toStdString();
    EXPECT_TRUE(link.frames.empty());
}
