// From input to address, URL and file name; the Drive page readers; the
// version file reader.  No network.
#include <gtest/gtest.h>

#include "drive_confirm.h"
#include "firmware_addresses.h"
#include "settings.h"
#include "version_json.h"

using namespace fw;

namespace {

// Has the 8-4-4-4-12 hex digit shape of a UUID, which resolve_download_address recognises as a
// bare download token.
const QString K_TOKEN = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");

class FirmwareAddresses : public ::testing::Test {
protected:
    // The settings are globals, so they are set again before each test. Each base address has its
    // own host, which lets an expected URL show the setting it was built from.
    void SetUp() override
    {
        settings::firmware_project = "orvolo-dsp";
        settings::bucket_domain_current = "firebasestorage.app";
        settings::bucket_domain_legacy = "appspot.com";
        settings::firebase_rest_base = "https://rest.example";
        settings::gcs_public_base = "https://gcs.example";
        settings::drive_base = "https://drive.example";
        settings::drive_host = "drive.example";
        settings::signin_host = "accounts.example";
    }
};

}  // namespace

// The slash is encoded too, so a whole object path fits in one URL segment. Characters outside
// ASCII are encoded per UTF-8 byte: ü becomes C3 BC.
TEST_F(FirmwareAddresses, ObjectPathEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(encode_object_path(QStringLiteral("Orvolo Firmware/version.json")),
              QStringLiteral("Orvolo%20Firmware%2Fversion.json"));
    EXPECT_EQ(encode_object_path(QStringLiteral("a-b_c.d~e+f&g")), QStringLiteral("a-b_c.d~e%2Bf%26g"));
    EXPECT_EQ(encode_object_path(QString::fromUtf8("ü")), QStringLiteral("%C3%BC"));
}

// For each bucket variant the REST form comes first, with the slash as %2F and alt=media, then the
// public form, which keeps the slash. The variants are the current domain, the legacy domain and
// the bare project name. List equality also compares order, so swapping two candidates fails here.
TEST_F(FirmwareAddresses, SixCandidatesTwoPerBucketVariantInOrder)
{
    const QStringList expected = {
        "https://rest.example/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Fversion.json?alt=media",
        "https://gcs.example/orvolo-dsp.firebasestorage.app/Orvolo%20Firmware/version.json",
        "https://rest.example/v0/b/orvolo-dsp.appspot.com/o/Orvolo%20Firmware%2Fversion.json?alt=media",
        "https://gcs.example/orvolo-dsp.appspot.com/Orvolo%20Firmware/version.json",
        "https://rest.example/v0/b/orvolo-dsp/o/Orvolo%20Firmware%2Fversion.json?alt=media",
        "https://gcs.example/orvolo-dsp/Orvolo%20Firmware/version.json",
    };
    EXPECT_EQ(version_candidates(check_version_address(false)), expected);
}

// Both results have three entries even when some are equal. With no known domain to swap, the
// first two repeat the input; the third is cut at the dot, so "p.other.net" gives "p" and "plain"
// stays as it is.
TEST_F(FirmwareAddresses, BucketVariantsKeepDuplicatesWhenNoDomainMatches)
{
    EXPECT_EQ(bucket_variants(QStringLiteral("plain")), (QStringList{"plain", "plain", "plain"}));
    EXPECT_EQ(bucket_variants(QStringLiteral("p.other.net")), (QStringList{"p.other.net", "p.other.net", "p"}));
}

// The check address has no hyphen in "versionbeta" and the download address has one. They are
// separate file names, so making the spelling uniform would change which object is requested.
TEST_F(FirmwareAddresses, CheckAndDownloadSpellTheBetaFileDifferently)
{
    EXPECT_EQ(check_version_address(true),
              QStringLiteral("gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/versionbeta.json"));
    EXPECT_EQ(download_version_address(true),
              QStringLiteral("gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/version-beta.json"));
    EXPECT_EQ(download_version_address(false),
              QStringLiteral("gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/version.json"));
}

TEST_F(FirmwareAddresses, InputBecomesTheAddress)
{
    // Addresses at this stage keep the plain space in the folder name; encoding comes later, in
    // download_url_for.
    const QString folder = QStringLiteral("gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/");
    const QVariantMap with_token{{"Name", "fw-2.bin"}, {"GS_token", "tok"}};
    const QVariantMap lower_keys{{"name", "fw-3.bin"}, {"gs_token", "t3"}};
    const QVariantMap no_token{{"version", "1.2"}, {"SHA256", "ab"}};
    // An empty token counts as none: the name fw-4.bin is ignored and the version file is chosen.
    const QVariantMap empty_token{{"Name", "fw-4.bin"}, {"GS_token", ""}};
    struct Case {
        QString input;
        QVariantMap data;
        bool beta;
        QString address;
    };
    // "gs_version_url" is a keyword: with a name and a token in the data, in either key spelling,
    // it gives that file's address, otherwise the version file picked by the beta flag. A bare
    // token is joined to the name from the data, or to a built-in file name when there is none,
    // and keeps its letter case. Other input passes through unchanged, including a token that is
    // one character too long.
    const Case cases[] = {
        {"gs_version_url", with_token, false, folder + "fw-2.bin?token=tok"},
        {"gs_version_url", lower_keys, false, folder + "fw-3.bin?token=t3"},
        {"gs_version_url", no_token, false, folder + "version.json"},
        {"gs_version_url", no_token, true, folder + "version-beta.json"},
        {"gs_version_url", empty_token, false, folder + "version.json"},
        {"gs_version_url", {}, true, folder + "version-beta.json"},
        {K_TOKEN, {}, false, folder + "Orvolo-MCU-V1.1.5-20260130.bin?token=" + K_TOKEN},
        {K_TOKEN.toUpper(), with_token, false, folder + "fw-2.bin?token=" + K_TOKEN.toUpper()},
        {"https://x.example/a/b.bin", with_token, false, "https://x.example/a/b.bin"},
        {K_TOKEN + "0", {}, false, K_TOKEN + "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_download_address(c.input, c.data, c.beta), c.address) << c.input.toStdString();
    }
}

TEST_F(FirmwareAddresses, EmptyInputFails)
{
    try {
        resolve_download_address(QString(), {}, false);
        // FAIL() records the failure and returns from the test, so a call that does not throw
        // cannot pass unnoticed.
        FAIL() << "no error";
    } catch (const FirmwareError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("URL cannot be empty"));
    }
}

TEST_F(FirmwareAddresses, AddressBecomesTheDownloadUrl)
{
    const QString rest = QStringLiteral("https://rest.example/v0/b/");
    const QString uc = QStringLiteral("https://drive.example/uc?export=download&id=");
    // Drive links are reduced to their id, taken from the path or the query; confirm is kept,
    // while usp and x are dropped. A gs address becomes a REST URL with its path encoded and
    // alt=media placed before the token. A REST URL comes back untouched, as encoding it again
    // would turn %2F into %252F.
    const std::pair<QString, QString> cases[] = {
        {"https://drive.example/file/d/AbC_12-x/view?usp=sharing", uc + "AbC_12-x"},
        {"https://drive.example/open?id=XYZ&confirm=t0k&x=1", uc + "XYZ&confirm=t0k"},
        {"https://files.example/get?uid=7&x=1", uc + "7"},
        {"gs://bkt/Orvolo Firmware/fw.bin?token=tok", rest + "bkt/o/Orvolo%20Firmware%2Ffw.bin?alt=media&token=tok"},
        {"gs://bkt/dir/fw.bin", rest + "bkt/o/dir%2Ffw.bin?alt=media"},
        {"https://rest.example/v0/b/bkt/o/a%2Fb.bin?alt=media&token=t",
         "https://rest.example/v0/b/bkt/o/a%2Fb.bin?alt=media&token=t"},
        {"https://x.example/fw.bin", "https://x.example/fw.bin"},
    };
    for (const auto& [address, url] : cases) {
        EXPECT_EQ(download_url_for(address), url) << address.toStdString();
    }
}

TEST_F(FirmwareAddresses, GsAddressWithoutObjectPathFails)
{
    // One address has no slash after the bucket, the other has nothing behind it. Both count as a
    // missing object path, and the message ends with the address as it was given.
    for (const QString& address : {QStringLiteral("gs://bucket-only"), QStringLiteral("gs://bucket/")}) {
        try {
            download_url_for(address);
            FAIL() << "no error for " << address.toStdString();
        } catch (const FirmwareError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Failed to parse Firebase link: Invalid GS URL format: ") + address);
        }
    }
}

TEST_F(FirmwareAddresses, FileNameComesFromTheAddressPath)
{
    // The query and fragment are cut off and percent escapes decoded before the last part is
    // taken, with both slashes as separators: "b%5Cc.bin" decodes to "b\c.bin" and gives "c.bin".
    // Last parts such as "view" and "download", or an empty one, give the default name.
    const std::pair<QString, QString> cases[] = {
        {"gs://bkt/Orvolo Firmware/fw-1.bin?token=t", "fw-1.bin"},
        {"https://rest.example/v0/b/bkt/o/Orvolo%20Firmware%2Ffw%201.bin?alt=media", "fw 1.bin"},
        {"https://drive.example/file/d/ID/view", "firmware_update.bin"},
        {"https://x.example/download", "firmware_update.bin"},
        {"https://x.example/", "firmware_update.bin"},
        {"https://x.example", "firmware_update.bin"},
        {"https://x.example/a/b%5Cc.bin#frag", "c.bin"},
        {"C:\\temp\\fw.bin", "fw.bin"},
        {"plain-name.bin", "plain-name.bin"},
    };
    for (const auto& [address, name] : cases) {
        EXPECT_EQ(file_name_from_address(address), name) << address.toStdString();
    }
}

TEST_F(FirmwareAddresses, ContentDispositionNameLosesItsFolders)
{
    const QString current = QStringLiteral("current.bin");
    // The name may be quoted or bare, and folders are dropped at either kind of slash. "dir/"
    // leaves nothing after its folder, so the current name is kept, just as when the header has no
    // filename.
    const std::pair<QString, QString> cases[] = {
        {"attachment; filename=\"drive.bin\"", "drive.bin"}, {"attachment; filename=plain.bin", "plain.bin"},
        {"attachment; filename=\"../../x.bin\"", "x.bin"},   {"attachment; filename=\"..\\\\evil\\\\y.bin\"", "y.bin"},
        {"attachment; filename=\"dir/\"", current},          {"inline", current},
    };
    for (const auto& [header, name] : cases) {
        EXPECT_EQ(content_disposition_name(header, current), name) << header.toStdString();
    }
}

TEST_F(FirmwareAddresses, UnsafeFileNamesFallBackToTheDefault)
{
    // A refused name is replaced whole, not repaired: "a/b.bin" does not become "b.bin". Only the
    // exact names "." and ".." are refused for their dots, so "..fw.bin" stays. The control
    // character literal is split in two because "\x01b" would be read as a single hex escape.
    const std::pair<QString, QString> cases[] = {
        {"fw.bin", "fw.bin"},
        {"..", "firmware_update.bin"},
        {".", "firmware_update.bin"},
        {"", "firmware_update.bin"},
        {"a\x01"
         "b.bin",
         "firmware_update.bin"},
        {"line\nbreak.bin", "firmware_update.bin"},
        {"C:fw.bin", "firmware_update.bin"},
        {"a/b.bin", "firmware_update.bin"},
        {"a\\b.bin", "firmware_update.bin"},
        {"..fw.bin", "..fw.bin"},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(safe_file_name(name), safe) << name.toStdString();
    }
}

TEST_F(FirmwareAddresses, ProgressLineComesOncePerQuarterMebibyte)
{
    struct Case {
        qint64 count;
        qint64 total;
        QString line;
    };
    // A line appears when the count is at or just past a multiple of 262144: remainders 0 and 100
    // give one, 8192 and 37856 (from 300000) do not. Percentages are cut, not rounded up: 262144
    // of 300000 is 87.38 and shows 87. A total of -1 or 0 leaves the percentage out. One MB here
    // is 1048576 bytes, so 262144 shows as 0.25.
    const Case cases[] = {
        {8192, 300000, ""},
        {262144, 300000, "Downloading... 87% (0.25 MB)"},
        {300000, 300000, ""},
        {262144, -1, "Downloading... 0.25 MB"},
        {524288, 0, "Downloading... 0.50 MB"},
        {1048576 + 100, 2097152, "Downloading... 50% (1.00 MB)"},
        {100, 100, "Downloading... 100% (0.00 MB)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(download_progress_line(c.count, c.total), c.line) << c.count << "/" << c.total;
    }
}

TEST_F(FirmwareAddresses, ConfirmTokenIsFoundByEachPagePattern)
{
    // The token can sit in a link, in a hidden form field or in a link that follows a form. It
    // ends at the "&amp;" of the first page and is returned as written, so "%41B" is not decoded.
    // A page without one gives an empty string.
    const std::pair<QString, QString> cases[] = {
        {"<a href=\"/uc?export=download&amp;confirm=Ab_1.-z&amp;id=X\">", "Ab_1.-z"},
        {"<input type=\"hidden\" name=\"confirm\"  value=\"t+k/1\">", "t+k/1"},
        {"<form action=\"/uc?export=download\">\n<a href='x?confirm=%41B'>", "%41B"},
        {"<html>nothing here</html>", ""},
    };
    for (const auto& [page, token] : cases) {
        EXPECT_EQ(find_confirm_token(page), token) << page.toStdString();
    }
}

TEST_F(FirmwareAddresses, HtmlPageFailureNamesTheFirstMatchingCause)
{
    // The causes are tried in order, ignoring case: the second page has both a limit message and a
    // sign-in title, and the quota text wins. A link to the configured sign-in host is enough for
    // the sign-in message, even without a title. Otherwise the trimmed title is quoted; one that
    // contains a line break is not matched and reads "No Title".
    const std::pair<QString, QString> cases[] = {
        {"<title>Google Drive - Quota exceeded</title>",
         "Google Drive download quota exceeded. Please try again later or use a different account."},
        {"<p>Download LIMIT EXCEEDED</p><title>Sign in</title>",
         "Google Drive download quota exceeded. Please try again later or use a different account."},
        {"<TITLE> Sign in - Accounts </TITLE>",
         "Google Drive link requires sign-in. Please ensure the link is set to 'Anyone with the link can view'."},
        {"<a href=\"https://accounts.example/login\">",
         "Google Drive link requires sign-in. Please ensure the link is set to 'Anyone with the link can view'."},
        {"<title>Google Drive - Virus scan warning</title>",
         "Virus scan warning page detected, but the confirmation token could not be extracted."},
        {"<title>  Some Page </title>",
         "Cannot download: Google Drive returned an HTML page ('Some Page'). Please ensure the link is public and "
         "valid."},
        {"<title>split\n</title>",
         "Cannot download: Google Drive returned an HTML page ('No Title'). Please ensure the link is public and "
         "valid."},
    };
    for (const auto& [page, message] : cases) {
        EXPECT_EQ(html_page_failure(page), message) << page.toStdString();
    }
}

TEST_F(FirmwareAddresses, VersionFileMembersKeepTheirOrderAndKind)
{
    const VersionFile file =
        parse_version_file(QStringLiteral("{\"version\": \"1.2.0\", \"build\": 3, \"ratio\": -10.0, \"beta\": true,"
                                          " \"list\": [1, \"a\"], \"SHA256\": \"AB\"}"));
    // The checks below read lines and members, which mean little for another kind, so the test
    // stops here if the kind is wrong.
    ASSERT_EQ(file.kind, VersionFile::Object);
    // The lines follow the order in the file. Strings lose their quotes, -10.0 keeps its decimal,
    // and a nested list is written as compact JSON without the space after the comma.
    EXPECT_EQ(
        file.lines,
        (QStringList{"version: 1.2.0", "build: 3", "ratio: -10.0", "beta: true", "list: [1,\"a\"]", "SHA256: AB"}));
    EXPECT_EQ(file.members.value("version").toString(), QStringLiteral("1.2.0"));
    // A number can be read back both as an integer and as text, so callers need not know how the
    // file spelled it.
    EXPECT_EQ(file.members.value("build").toLongLong(), 3);
    EXPECT_EQ(file.members.value("build").toString(), QStringLiteral("3"));
    EXPECT_EQ(parse_version_file(QStringLiteral("{oops")).kind, VersionFile::NotJson);
    // A valid document whose top level is an array is told apart from text that does not parse.
    EXPECT_EQ(parse_version_file(QStringLiteral("[1, 2]")).kind, VersionFile::NotObject);
    // A member nested 100,000 deep is not JSON the program reads.
    EXPECT_EQ(parse_version_file("{\"version\": " + QString(100000, '[') + QString(100000, ']') + "}").kind,
              VersionFile::NotJson);
}
