// Configuration files on disk: the three kinds of read failure, the written
// form (indent, escapes, CR LF, order, number kinds) and atomic replacement.
#include "config_file.h"
#include "document.h"

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {

class ConfigFile : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.filePath(name); }

    void put(const QString& file, const std::string& bytes) const
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    std::string get(const QString& file) const
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    }

    QTemporaryDir dir_;
};

TEST_F(ConfigFile, WritesFourBlankIndentAsciiEscapesAndCrLf)
{
    const std::string payload = R"({"context":{"version":"0.01","channels":[{"id":0,"chname":"Caf\u00e9 \ud83c\udfb5",)"
                                R"("Vol":-10.0,"input":[],"band":{}}],"masterVol":3}})";
    const ConfigWriteResult r = write_config_file(path("a.json"), payload);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(get(path("a.json")),
              "{\r\n"
              "    \"context\": {\r\n"
              "        \"version\": \"0.01\",\r\n"
              "        \"channels\": [\r\n"
              "            {\r\n"
              "                \"id\": 0,\r\n"
              "                \"chname\": \"Caf\\u00e9 \\ud83c\\udfb5\",\r\n"
              "                \"Vol\": -10.0,\r\n"
              "                \"input\": [],\r\n"
              "                \"band\": {}\r\n"
              "            }\r\n"
              "        ],\r\n"
              "        \"masterVol\": 3\r\n"
              "    }\r\n"
              "}");
}

TEST_F(ConfigFile, RawUtf8InThePayloadIsEscapedToo)
{
    ASSERT_TRUE(write_config_file(path("u.json"), "{\"n\":\"\xC3\xA9\xF0\x9F\x8E\xB5\"}").ok);
    EXPECT_EQ(get(path("u.json")), "{\r\n    \"n\": \"\\u00e9\\ud83c\\udfb5\"\r\n}");
}

TEST_F(ConfigFile, KeepsKeyOrderAndNumberKindsThroughARoundTrip)
{
    const std::string payload = R"({"z":1,"a":-10.0,"m":[3,3.5,0.1,1e-05,100.0],"b":{"y":true,"x":null}})";
    ASSERT_TRUE(write_config_file(path("r.json"), payload).ok);
    const ConfigReadResult back = read_config_file(path("r.json"));
    ASSERT_TRUE(back.ok()) << back.message.toStdString();
    EXPECT_EQ(back.document.dump(), R"({"z":1,"a":-10.0,"m":[3,3.5,0.1,1e-05,100.0],"b":{"y":true,"x":null}})");
    EXPECT_TRUE(back.document["a"].is_number_float());
    EXPECT_TRUE(back.document["z"].is_number_integer());
    ASSERT_TRUE(write_config_file(path("r2.json"), back.document.dump()).ok);
    EXPECT_EQ(get(path("r.json")), get(path("r2.json")));
}

struct ReadCase {
    const char* name;
    std::string bytes;
    ConfigReadFailure failure;
    const char* message_start;
    const char* title;
};

class ReadFailures : public ConfigFile, public ::testing::WithParamInterface<ReadCase> { };

TEST_P(ReadFailures, KeepTheThreeKindsApart)
{
    const ReadCase& c = GetParam();
    put(path("f.json"), c.bytes);
    const ConfigReadResult r = read_config_file(path("f.json"));
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.message.left(int(strlen(c.message_start))).toStdString(), c.message_start) << r.message.toStdString();
    EXPECT_EQ(r.title().toStdString(), c.title);
}

const ReadCase K_READ_CASES[] = {
    {"ByteOrderMarkIsAJsonError", "\xEF\xBB\xBF{\"context\":{}}", ConfigReadFailure::NotJson,
     "Error decoding JSON data: Unexpected UTF-8 BOM", "JSON Decode Error"},
    {"InvalidUtf8IsADecodeError", "{\"a\":\"\xFF\"}", ConfigReadFailure::NotUtf8,
     "Error decoding file: 'utf-8' codec can't decode byte 0xff in position 6", "File Decode Error"},
    {"EncodedSurrogateIsADecodeError", "{\"a\":\"\xED\xA0\x80\"}", ConfigReadFailure::NotUtf8,
     "Error decoding file: 'utf-8' codec can't decode byte 0xed in position 6", "File Decode Error"},
    {"SyntaxErrorIsAJsonError", "{\"a\":", ConfigReadFailure::NotJson,
     "Error decoding JSON data: parse error at line 1, column 6", "JSON Decode Error"},
    {"NaNIsAJsonError", "{\"a\":NaN}", ConfigReadFailure::NotJson, "Error decoding JSON data: ", "JSON Decode Error"},
    {"NumberOverflowIsAJsonError", "{\"a\":1e400}", ConfigReadFailure::NotJson,
     "Error decoding JSON data: number overflow", "JSON Decode Error"},
    {"EmptyFileIsAJsonError", "", ConfigReadFailure::NotJson, "Error decoding JSON data: ", "JSON Decode Error"},
    {"TooDeepIsAJsonError", std::string(100000, '[') + std::string(100000, ']'), ConfigReadFailure::NotJson,
     "Error decoding JSON data: JSON text nested deeper than 64 levels", "JSON Decode Error"},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadFailures, ::testing::ValuesIn(K_READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, MissingFileCannotBeRead)
{
    const ConfigReadResult r = read_config_file(path("absent.json"));
    EXPECT_EQ(r.failure, ConfigReadFailure::CannotRead);
    EXPECT_TRUE(r.message.startsWith("Error loading JSON data: ")) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains("absent.json"));
    EXPECT_EQ(r.title(), "File Error");
}

TEST_F(ConfigFile, ValidFileReadsWithUtf8Names)
{
    put(path("ok.json"), "{\"context\":{\"channels\":[{\"chname\":\"\xC3\xA9\"}]}}");
    const ConfigReadResult r = read_config_file(path("ok.json"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.document["context"]["channels"][0]["chname"], "\xC3\xA9");
    EXPECT_TRUE(r.message.isEmpty());
}

TEST_F(ConfigFile, PayloadThatDoesNotParseLeavesTheFileUntouched)
{
    put(path("keep.json"), "old contents");
    const ConfigWriteResult r = write_config_file(path("keep.json"), "{\"context\": ");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(get(path("keep.json")), "old contents");
}

TEST_F(ConfigFile, WriteIntoAMissingFolderFailsWithAReason)
{
    const ConfigWriteResult r = write_config_file(path("no/such/dir/x.json"), "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
}

// A write that fails part-way (the file size limit stops it) keeps the
// previous file whole.
TEST_F(ConfigFile, WriteFailingPartWayLeavesThePreviousFile)
{
    put(path("big.json"), "previous");
    const std::string payload = "[\"" + std::string(200000, 'x') + "\"]";
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ConfigWriteResult r = write_config_file(path("big.json"), payload);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(get(path("big.json")), "previous");
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"big.json"});
}

struct PathCase {
    const char* given;
    const char* expected;
};

TEST(NormaliseSavePath, FoldsPartsAndAddsTheSuffixOnlyWhenMissing)
{
    const PathCase cases[] = {
        {"/home/u/cfg", "/home/u/cfg.json"},
        {"/home/u/CFG.JSON", "/home/u/CFG.JSON"},
        {"/home/u/a.Json", "/home/u/a.Json"},
        {"/home//u/./x/../cfg.txt", "/home/u/cfg.txt.json"},
        {"/home/u/cfg.json.bak", "/home/u/cfg.json.bak.json"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(normalise_save_path(c.given), QDir::toNativeSeparators(c.expected)) << c.given;
}

TEST(HasJsonSuffix, IgnoresCase)
{
    EXPECT_TRUE(has_json_suffix("a.JSON"));
    EXPECT_TRUE(has_json_suffix("a.json"));
    EXPECT_FALSE(has_json_suffix("a.jsn"));
    EXPECT_FALSE(has_json_suffix("json"));
}

TEST_F(ConfigFile, HalfASurrogatePairIsReadAsBytesThatAreNotUtf8)
{
    put(path("s.json"),
        R"({"context":{"channels":[{"chname":"A\ud800B","x":"\udfff","pair":"\ud83c\udfb5",)"
        R"("slash":"\\ud800"}]}})");
    const ConfigReadResult r = read_config_file(path("s.json"));
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    const ordered_json& ch = r.document["context"]["channels"][0];
    EXPECT_EQ(ch["chname"],
              "A\xED\xA0\x80"
              "B");
    EXPECT_EQ(ch["x"], "\xED\xBF\xBF");
    EXPECT_EQ(ch["pair"], "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(ch["slash"], "\\ud800");
}

TEST_F(ConfigFile, SurrogateTextWithOtherErrorsIsStillAJsonError)
{
    put(path("s.json"), R"({"chname":"\ud800",})");
    EXPECT_EQ(read_config_file(path("s.json")).failure, ConfigReadFailure::NotJson);
}

TEST_F(ConfigFile, SpecialAndHugeFilesCannotBeReadAndDoNotBlock)
{
    ASSERT_EQ(mkfifo(path("pipe.json").toStdString().c_str(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero.json")));
    put(path("huge.json"), "[\"" + std::string(K_FILE_MAX_BYTES, ' ') + "\"]");
    for (const char* name : {"pipe.json", "zero.json", "huge.json"}) {
        const ConfigReadResult r = read_config_file(path(name));
        EXPECT_EQ(r.failure, ConfigReadFailure::CannotRead) << name;
        EXPECT_TRUE(r.message.startsWith("Error loading JSON data: ")) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(name)) << r.message.toStdString();
    }
}

TEST_F(ConfigFile, SaveThatCouldNotBeLoadedAgainIsRefused)
{
    // Sixty levels deep around 100,000 numbers: indented by 4 per level it
    // would be some 25 MB.
    std::string list = "[";
    for (int i = 0; i < 100000; ++i)
        list += i ? ",1" : "1";
    list += "]";
    put(path("keep.json"), "old contents");
    const ConfigWriteResult r =
        write_config_file(path("keep.json"), std::string(59, '[') + list + std::string(59, ']'));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("more than the 4194304 bytes")) << r.error.toStdString();
    EXPECT_EQ(get(path("keep.json")), "old contents");
}

}  // namespace
