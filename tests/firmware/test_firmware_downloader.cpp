// The firmware download against the loopback storage server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include "fake_storage.h"
#include "firmware_downloader.h"
#include "mirror.h"
#include "settings.h"

using nlohmann::json;

namespace {

const QString K_TOKEN = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
// The space and slash of the object name are percent-encoded, so folder and file form a single
// path segment. The text ends at "token=" so that each test can append its own token, and the
// result has to equal the requested path and query to find its route.
const QString K_FW_REST_PATH = "/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Ffw.bin?alt=media&token=";

// What one download reported. Either closing signal sets done: finished fills path and leaves
// error empty, while error fills its text and leaves path empty, so a test can tell the outcome
// from these two strings.
struct DownloadRun {
    QStringList lines;
    QString path;
    QString error;
    bool done = false;
};

// Gives each test its own loopback server and an empty download folder. A test first starts
// storage with its routes, then calls run() for a whole download, and finally compares the
// reported lines, the requests the server saw and the files left in the folder.
class FirmwareDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are globals shared by the tests of the process, so they are written again
        // before each test. The expected paths and the sign-in case depend on these values.
        settings::firmware_project = "orvolo-dsp";
        settings::bucket_domain_current = "firebasestorage.app";
        settings::bucket_domain_legacy = "appspot.com";
        settings::signin_host = "accounts.google.com";
        ASSERT_TRUE(downloads.isValid());
    }

    // Runs one download from start to end and returns what it signalled. A timeout_ms of 0 keeps
    // the downloader's own time limit.
    DownloadRun run(const QString& input, const QVariantMap& data = {}, bool is_beta = false, int timeout_ms = 0)
    {
        DownloadRun result;
        FirmwareDownloader downloader(input, data, is_beta);
        downloader.set_download_dir(downloads.path());
        if (timeout_ms > 0)
            downloader.set_timeout_ms(timeout_ms);
        // As the context object of the three connections, receiver makes the lambdas run in the
        // test's thread, even for signals sent from another one. It is destroyed before
        // downloader, which cuts the connections while the captured result is still there.
        QObject receiver;
        QObject::connect(&downloader, &FirmwareDownloader::progress, &receiver,
                         [&](const QString& line) { result.lines << line; });
        QObject::connect(&downloader, &FirmwareDownloader::finished, &receiver, [&](const QString& path) {
            result.path = path;
            result.done = true;
        });
        QObject::connect(&downloader, &FirmwareDownloader::error, &receiver, [&](const QString& error) {
            result.error = error;
            result.done = true;
        });
        downloader.start();
        wait_until([&] { return result.done; });
        // The closing signal can arrive before the worker has ended, so this waits for it;
        // downloader is a local and is destroyed on return.
        downloader.wait();
        return result;
    }

    // A file that can't be opened gives "<missing>" instead of an empty array, so a comparison
    // tells an absent file from an empty one and prints a readable reason.
    QByteArray saved(const QString& name) const
    {
        QFile file(QDir(downloads.path()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // QDir sorts by name without regard to case unless told otherwise, and the expected lists rely
    // on that order.
    QStringList saved_names() const { return QDir(downloads.path()).entryList(QDir::Files); }

    FakeStorage storage;
    QTemporaryDir downloads;
};

json firmware_route(const QString& file, json headers = json::object())
{
    // nlohmann reads a braced list of pairs that start with a string as an object, so this yields
    // an object with the keys body_file and headers, not an array.
    return {{"body_file", file.toStdString()}, {"headers", std::move(headers)}};
}

}  // namespace

// The warning page holds no token, so the confirm value can come from the cookie alone:
// download_warning_ABC=tok1 gives confirm=tok1. The second route also demands that cookie, so the
// downloader has to send it back.
TEST_F(FirmwareDownload, DriveWarningCookieLeadsToOneConfirmedRequest)
{
    const QByteArray image = firmware_bytes(5000);
    const QString file = storage.write_file("image.bin", image);
    const json routes = {{"/uc?export=download&id=ABC",
                          {{"body", "<html><title>Warning</title></html>"},
                           {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                           {"set_cookie", "download_warning_ABC=tok1; Path=/"}}},
                         {"/uc?export=download&id=ABC&confirm=tok1",
                          {{"body_file", file.toStdString()},
                           {"need_cookie", "download_warning_ABC=tok1"},
                           {"headers", {{"Content-Disposition", "attachment; filename=\"drive_fw.bin\""}}}}}};
    ASSERT_TRUE(storage.start(routes)) << storage.error().toStdString();

    const DownloadRun r = run(storage.base() + "/open?id=ABC");

    ASSERT_EQ(r.error, QString());
    // The /open link itself is not requested; its id is taken out and put into the /uc form.
    // Comparing the whole list also rules out a repeated request.
    EXPECT_EQ(storage.requests(),
              (QStringList{"/uc?export=download&id=ABC", "/uc?export=download&id=ABC&confirm=tok1"}));
    EXPECT_EQ(r.path, QDir::toNativeSeparators(QDir(downloads.path()).filePath("drive_fw.bin")));
    EXPECT_EQ(saved("drive_fw.bin"), image);
}

// No cookie is set here, so the token has to be read from the page's link, where the ampersands
// are written as &amp;. The upper-case TEXT/HTML shows that the content type is matched regardless
// of case.
TEST_F(FirmwareDownload, DriveWarningPageTokenLeadsToTheConfirmedDownload)
{
    const QByteArray image = firmware_bytes(3000);
    const QString file = storage.write_file("image.bin", image);
    const json routes = {{"/uc?export=download&id=DEF",
                          {{"body",
                            "<html><title>Google Drive - Virus scan warning</title>"
                            "<a href=\"/uc?export=download&amp;confirm=Xy_9&amp;id=DEF\">Download anyway</a></html>"},
                           {"headers", {{"Content-Type", "TEXT/HTML"}}}}},
                         {"/uc?export=download&id=DEF&confirm=Xy_9", firmware_route(file)}};
    ASSERT_TRUE(storage.start(routes));

    const DownloadRun r = run(storage.base() + "/file/d/DEF/view?usp=sharing");

    ASSERT_EQ(r.error, QString());
    EXPECT_EQ(storage.requests().size(), 2);
    // Without a Content-Disposition header the download gets the fallback name
    // firmware_update.bin.
    EXPECT_EQ(saved("firmware_update.bin"), image);
}

// The message depends on the page's title or, in the third case, which has no title, on the
// sign-in host appearing in the body. A title that fits no known cause is quoted in the message.
TEST_F(FirmwareDownload, DrivePagesWithoutTokenFailWithTheirCause)
{
    const std::pair<std::string, QString> cases[] = {
        {"<title>Google Drive - Quota exceeded</title>",
         "Google Drive download quota exceeded. Please try again later or use a different account."},
        {"<title>Sign in - Google Accounts</title>",
         "Google Drive link requires sign-in. Please ensure the link is set to 'Anyone with the link can view'."},
        {"<form action=\"https://accounts.google.com/x\"></form>",
         "Google Drive link requires sign-in. Please ensure the link is set to 'Anyone with the link can view'."},
        {"<title>Something</title>",
         "Cannot download: Google Drive returned an HTML page ('Something'). Please ensure the link is public and "
         "valid."},
    };
    json routes = json::object();
    int n = 0;
    for (const auto& c : cases) {
        routes["/uc?export=download&id=P" + std::to_string(n++)] = {{"body", c.first},
                                                                    {"headers", {{"Content-Type", "text/html"}}}};
    }
    ASSERT_TRUE(storage.start(routes));
    // Counting starts over so that case i is fetched with the id P0 to P3 under which the first
    // loop stored it.
    n = 0;
    for (const auto& c : cases) {
        const DownloadRun r = run(storage.base() + "/get?id=P" + QString::number(n++));
        EXPECT_EQ(r.error, c.second) << c.first;
    }
    EXPECT_TRUE(saved_names().isEmpty());
}

// A name from the server is reduced to its last part: "../../x.bin" is saved as x.bin. For ".."
// nothing usable remains, so the fallback name firmware_update.bin is taken.
TEST_F(FirmwareDownload, ContentDispositionNameIsUsedButNeverLeavesTheFolder)
{
    const QString file = storage.write_file("image.bin", firmware_bytes(100));
    const json routes = {
        {"/named", firmware_route(file, {{"Content-Disposition", "attachment; filename=\"Orvolo-2.bin\""}})},
        {"/hostile", firmware_route(file, {{"Content-Disposition", "attachment; filename=\"../../x.bin\""}})},
        {"/dots", firmware_route(file, {{"Content-Disposition", "attachment; filename=\"..\""}})}};
    ASSERT_TRUE(storage.start(routes));
    QDir parent(downloads.path());
    parent.cdUp();
    // A file of this name left over in the parent folder would make the last check fail without
    // any fault of the download.
    QFile::remove(parent.filePath("x.bin"));

    EXPECT_EQ(run(storage.base() + "/named").error, QString());
    EXPECT_EQ(run(storage.base() + "/hostile").error, QString());
    EXPECT_EQ(run(storage.base() + "/dots").error, QString());

    EXPECT_EQ(saved_names(), (QStringList{"firmware_update.bin", "Orvolo-2.bin", "x.bin"}));
    EXPECT_FALSE(QFile::exists(parent.filePath("x.bin")));
}

// The one progress line comes at 262144 bytes: 262144 / 300000 is 87%, and 262144 / 1048576 is
// 0.25 MB. The remaining 37856 bytes bring no further line. Without a length there is no total, so
// the percentage is left out.
TEST_F(FirmwareDownload, ProgressLinesOfA300000ByteDownloadWithAndWithoutLength)
{
    const QByteArray image = firmware_bytes(300000);
    const QString file = storage.write_file("image.bin", image);
    const json routes = {{"/sized/fw.bin", firmware_route(file)},
                         {"/unsized/fw.bin", {{"body_file", file.toStdString()}, {"no_length", true}}}};
    ASSERT_TRUE(storage.start(routes));
    const QString hash_line = "File Hash: " + sha256_hex(image);

    const DownloadRun sized = run(storage.base() + "/sized/fw.bin");
    EXPECT_EQ(sized.lines,
              (QStringList{"Connecting...", "Downloading fw.bin...", "Downloading... 87% (0.25 MB)",
                           "Calculating hash...", hash_line}));
    const DownloadRun unsized = run(storage.base() + "/unsized/fw.bin");
    EXPECT_EQ(unsized.lines,
              (QStringList{"Connecting...", "Downloading fw.bin...", "Downloading... 0.25 MB", "Calculating hash...",
                           hash_line}));
    EXPECT_EQ(saved("fw.bin"), image);
}

// The bare token is the whole input, and the firmware name comes from the data. The route holds
// the token in upper case, so its case must survive, whereas the digest is compared without regard
// to case.
TEST_F(FirmwareDownload, UpperCaseDigestOfTheVersionFileVerifiesTheTokenDownload)
{
    const QByteArray image = firmware_bytes(20000);
    const QString file = storage.write_file("image.bin", image);
    ASSERT_TRUE(storage.start({{(K_FW_REST_PATH + K_TOKEN.toUpper()).toStdString(), firmware_route(file)}}));
    const QVariantMap data{{"Name", "fw.bin"}, {"SHA256", sha256_hex(image).toUpper()}};

    const DownloadRun r = run(K_TOKEN.toUpper(), data);

    ASSERT_EQ(r.error, QString());
    EXPECT_EQ(r.lines.mid(r.lines.size() - 2),
              (QStringList{"File Hash: " + sha256_hex(image), "Hash verification successful."}));
    EXPECT_EQ(saved_names(), QStringList{"fw.bin"});
}

// With the keyword as input, the path is built from Name and GS_token. The digest is passed in
// upper case but appears in lower case in the message, and the rejected file keeps its contents
// under the added suffix .failed.
TEST_F(FirmwareDownload, DigestMismatchFailsAndLeavesNoFileUnderTheFirmwareName)
{
    const QByteArray image = firmware_bytes(20000);
    const QString file = storage.write_file("image.bin", image);
    ASSERT_TRUE(storage.start({{(K_FW_REST_PATH + "tok").toStdString(), firmware_route(file)}}));
    const QString expected(64, QLatin1Char('a'));
    const QVariantMap data{{"Name", "fw.bin"}, {"GS_token", "tok"}, {"sha256", expected.toUpper()}};

    const DownloadRun r = run("gs_version_url", data);

    EXPECT_EQ(r.error, "Hash Mismatch!\nExpected: " + expected + "\nActual: " + sha256_hex(image));
    EXPECT_TRUE(r.path.isEmpty());
    EXPECT_EQ(saved_names(), QStringList{"fw.bin.failed"});
}

// Without GS_token the keyword leads to the version file, and is_beta selects version-beta.json.
// The two digits "00" can't equal a SHA-256 of 64 digits, yet they are still compared, so the run
// ends in a mismatch.
TEST_F(FirmwareDownload, KeywordWithoutTokenFetchesTheBetaVersionFileAndFailsItsDigest)
{
    const QString path = "/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Fversion-beta.json?alt=media";
    ASSERT_TRUE(storage.start({{path.toStdString(), {{"body", "{\"version\": \"3\"}"}}}}));

    const DownloadRun r = run("gs_version_url", {{"version", "3"}, {"HASH", "00"}}, true);

    EXPECT_EQ(storage.requests(), QStringList{path});
    EXPECT_TRUE(r.error.startsWith("Hash Mismatch!\nExpected: 00\nActual: ")) << r.error.toStdString();
}

// The server stops after 20000 of 50000 bytes, and the limit of 1000 ms keeps the test short. The
// partial file must not remain under the name fw.bin, where it would pass for a complete one.
TEST_F(FirmwareDownload, StalledServerTimesOutAndThePartialFileIsSetAside)
{
    const QString file = storage.write_file("image.bin", firmware_bytes(50000));
    ASSERT_TRUE(storage.start({{"/slow/fw.bin", {{"body_file", file.toStdString()}, {"stall_after", 20000}}}}));

    const DownloadRun r = run(storage.base() + "/slow/fw.bin", {}, false, 1000);

    EXPECT_TRUE(r.error.startsWith("Timed out")) << r.error.toStdString();
    EXPECT_EQ(saved_names(), QStringList{"fw.bin.failed"});
}

// The first two inputs fail while they are parsed and the last two on the server's status;
// /missing.bin has no route, which the server answers with 404. No case may leave a file, not even
// an empty one.
TEST_F(FirmwareDownload, FailuresBeforeTheBodyGiveTheirMessages)
{
    ASSERT_TRUE(storage.start({{"/gone", {{"status", 410}}}}));
    const std::pair<QString, QString> cases[] = {
        {"", "URL cannot be empty"},
        {"gs://bucket-only", "Failed to parse Firebase link: Invalid GS URL format: gs://bucket-only"},
        {storage.base() + "/missing.bin", "HTTP Error 404: Not Found"},
        {storage.base() + "/gone", "HTTP Error 410: Gone"},
    };
    for (const auto& [input, message] : cases) {
        EXPECT_EQ(run(input).error, message) << input.toStdString();
    }
    EXPECT_TRUE(saved_names().isEmpty());
}

// The file is named after the link that was given, fw.bin, and not after the redirect's target,
// other.bin.
TEST_F(FirmwareDownload, RedirectIsFollowedAndAnExistingFileReplaced)
{
    const QByteArray image = firmware_bytes(1000);
    const QString file = storage.write_file("image.bin", image);
    ASSERT_TRUE(
        storage.start({{"/old/fw.bin", {{"redirect", "/new/other.bin"}}}, {"/new/other.bin", firmware_route(file)}}));
    QFile old(QDir(downloads.path()).filePath("fw.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents that are longer than nothing");
    // Closing flushes the old contents to disk, so the download really meets an existing file with
    // data in it.
    old.close();

    const DownloadRun r = run(storage.base() + "/old/fw.bin");

    ASSERT_EQ(r.error, QString());
    EXPECT_EQ(saved("fw.bin"), image);
    EXPECT_EQ(saved_names(), QStringList{"fw.bin"});
}
