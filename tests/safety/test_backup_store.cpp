// Backups: names, atomic writes, listing, keeping the newest, reading back
// with the checks of a configuration file.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "backup_store.h"
#include "document.h"
#include "mirror.h"
#include "safety_test_support.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-15 21:15:30 local time.
std::time_t at(int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_of(const std::vector<BackupEntry>& entries)
{
    std::vector<std::string> names;
    for (const BackupEntry& e : entries)
        names.push_back(e.file_name);
    return names;
}

class BackupStoreTest : public ::testing::Test {
protected:
    void SetUp() override { mirror().reset_for_tests(); }
    TempFolder home{"backups"};
    BackupStore store{home.path};
};

}  // namespace

TEST(BackupNames, ReasonsAndTimesReadBackFromTheName)
{
    EXPECT_EQ(backup_reason_text("Preset recall 3"), "preset-recall-3");
    EXPECT_EQ(backup_reason_text("  Load file: ../My Car (v2).json "), "load-file-my-car-v2-json");
    EXPECT_EQ(backup_reason_text("%%%"), "backup");
    EXPECT_EQ(backup_reason_text(std::string(300, 'x')).size(), 40u);
    const BackupTime t{2026, 12, 15, 21, 15, 30};
    EXPECT_EQ(backup_file_name(t, "preset recall 3"), "2026-12-15_211530_preset-recall-3.json");
    EXPECT_EQ(backup_file_name(t, "preset recall 3", 2), "2026-12-15_211530_preset-recall-3_2.json");

    const BackupEntry e = parse_backup_file_name("2026-12-15_211530_preset-recall-3_2.json");
    ASSERT_TRUE(e.recognised);
    EXPECT_EQ(e.time.text(), "2026-12-15 21:15:30");
    EXPECT_EQ(e.reason, "preset-recall-3");
    EXPECT_EQ(e.suffix, 2);
    for (const char* foreign : {"settings.json", "2026-12-15_211530_.json", "2026-13-15_211530_x.json",
                                "2026-12-15_211530_x.txt", "2026-12-15_211530_X.json", "2026-12-15_211530_x_1.json",
                                "2026-12-15_211530_x_.json", "2026-12-15-211530_x.json", "2026-12-15_211530_a--b.json",
                                "2026-12-15_211530_-a.json", "2026-12-15_211530_a_02.json"})
        EXPECT_FALSE(parse_backup_file_name(foreign).recognised) << foreign;
}

TEST_F(BackupStoreTest, ABackupIsAConfigurationFileThatReadsBackTheSame)
{
    const ordered_json doc = full_document(1);
    const BackupWriteResult w = store.write(doc, "Load file", at(15, 21, 15, 30));
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.path, home.path / "Backups" / "2026-12-15_211530_load-file.json");
    std::ifstream in(w.path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, document_file_text(doc));
    EXPECT_NE(text.find("\r\n    \"context\": {"), std::string::npos);
    EXPECT_NE(text.find("\"masterVol\": -11.0"), std::string::npos);

    const std::vector<BackupEntry> list = store.list();
    ASSERT_EQ(list.size(), 1u);
    const DocumentRead back = store.read(list[0]);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.document, doc);
    EXPECT_EQ(back.document.dump(), doc.dump());  // order and kinds of numbers too
}

TEST_F(BackupStoreTest, NewestFirstAndASecondNameInOneSecondGetsASuffix)
{
    for (const auto& [when, reason] :
         std::vector<std::pair<std::time_t, std::string>>{{at(14, 9, 0, 0), "wizard"},
                                                          {at(15, 21, 15, 30), "preset recall 3"},
                                                          {at(15, 21, 15, 30), "preset recall 3"},
                                                          {at(16, 0, 0, 1), "factory reset"}})
        ASSERT_TRUE(store.write(full_document(), reason, when).ok);
    write_bytes(store.folder() / "notes.txt", "mine");
    EXPECT_EQ(names_of(store.list()),
              (std::vector<std::string>{
                  "2026-12-16_000001_factory-reset.json", "2026-12-15_211530_preset-recall-3_2.json",
                  "2026-12-15_211530_preset-recall-3.json", "2026-12-14_090000_wizard.json", "notes.txt"}));
    EXPECT_FALSE(store.list().back().recognised);
}

TEST_F(BackupStoreTest, KeepsTheNewestAndNeverTouchesForeignFiles)
{
    store.set_keep(3);
    fs::create_directories(store.folder());
    write_bytes(store.folder() / "my-tune.json", document_file_text(full_document()));
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(store.write(full_document(i), "step " + std::to_string(i), at(15, 10, i, 0)).ok);
    EXPECT_EQ(names_of(store.list()),
              (std::vector<std::string>{"2026-12-15_100500_step-5.json", "2026-12-15_100400_step-4.json",
                                        "2026-12-15_100300_step-3.json", "my-tune.json"}));
    // A backup made while the clock stands in the past is kept all the same.
    const BackupWriteResult old = store.write(full_document(), "clock wrong", at(1, 0, 0, 0));
    ASSERT_TRUE(old.ok);
    EXPECT_TRUE(fs::exists(old.path));
    EXPECT_FALSE(fs::exists(store.folder() / "2026-12-15_100300_step-3.json"));
    EXPECT_EQ(store.prune(1), 2u);
    EXPECT_EQ(store.list().size(), 2u);
}

// Backups are ordered by when they were written, not by the time in their
// names: files named 2030-… (a clock that was once ahead, or a folder copied
// in) never push out the backups written since, and never come first.
TEST_F(BackupStoreTest, AClockThatJumpedNeverMakesPruningDeleteTheNewestBackup)
{
    using namespace std::chrono_literals;
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        fs::file_time_type stale_written;  // the file time of the 2030 files
    };
    for (const Case& c : {Case{"a folder copied in yesterday", now - 24h}, Case{"written while the clock said 2030", now + 24h * 365 * 4}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder{"backups-2030"};
        BackupStore s{folder.path, 3};
        fs::create_directories(s.folder());
        for (int i = 0; i < 3; ++i) {
            const fs::path stale = s.folder() / ("2030-01-0" + std::to_string(i + 1) + "_120000_load-file.json");
            write_bytes(stale, document_file_text(full_document(i)));
            fs::last_write_time(stale, c.stale_written + std::chrono::seconds(i));
        }
        std::vector<fs::path> real;
        for (int i = 0; i < 4; ++i) {
            const BackupWriteResult w = s.write(full_document(i), "step " + std::to_string(i), at(15, 10, i, 0));
            ASSERT_TRUE(w.ok) << w.error;
            // A second apart, as real backups are.
            fs::last_write_time(w.path, now - 10s + std::chrono::seconds(i));
            real.push_back(w.path);
            // The backup written before this one is still there.
            if (i > 0) {
                EXPECT_TRUE(fs::exists(real[std::size_t(i) - 1])) << i;
            }
        }
        const std::vector<BackupEntry> list = s.list();
        ASSERT_EQ(list.size(), 3u);
        // The newest real backup comes first ("backup restore 1", the top of
        // the Backups window), then the ones before it.
        EXPECT_EQ(list[0].path, real[3]);
        EXPECT_EQ(list[1].path, real[2]);
        EXPECT_EQ(list[2].path, real[1]);
    }
}

TEST_F(BackupStoreTest, BadFilesAreListedButNeverLoaded)
{
    fs::create_directories(store.folder());
    const std::string good = document_file_text(full_document());
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"2026-12-15_100000_garbage.json", "\x01\x02 not json at all", "not a whole JSON document"},
        {"2026-12-15_100001_truncated.json", good.substr(0, good.size() / 2), "cut short"},
        {"2026-12-15_100002_empty.json", "", "is empty"},
        {"2026-12-15_100003_foreign.json", "{\"curve\": [1, 2, 3]}", "no \"context\" object"},
        {"2026-12-15_100004_bom.json", "\xEF\xBB\xBF" + good, "byte-order mark"},
        {"2026-12-15_100005_deep.json", std::string(5000, '[') + std::string(5000, ']'), "nested deeper"},
        {"2026-12-15_100006_huge.json", std::string(K_FILE_MAX_BYTES + 1, ' '), "limit"},
        {"2026-12-15_100007_bad-value.json", "{\"context\": {\"channels\": [{\"Vol\": \"loud\"}]}}",
         "could not take it"},
        {"2026-12-15_100008_nine.json", "{\"context\": {\"channels\": [{},{},{},{},{},{},{},{},{}]}}", "at most 8"},
        {"2026-12-15_100009_latin1.json", "{\"context\": {\"channels\": [{\"chname\": \"Gr\xFC\xDF\"}]}}",
         "not a whole JSON document"},
    };
    for (const Case& c : cases)
        write_bytes(store.folder() / c.name, c.bytes);
    fs::create_directories(store.folder() / "2026-12-15_100010_folder.json");
    const std::vector<BackupEntry> list = store.list();
    ASSERT_EQ(list.size(), cases.size());
    for (const Case& c : cases) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const BackupEntry& e) { return e.file_name == c.name; });
        ASSERT_NE(it, list.end()) << c.name;
        const DocumentRead r = store.read(*it);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.name << ": " << r.error;
        EXPECT_TRUE(r.document.is_null());
    }
    BackupEntry foreign = parse_backup_file_name("my-tune.json");
    foreign.path = store.folder() / "my-tune.json";
    write_bytes(foreign.path, document_file_text(full_document()));
    EXPECT_NE(store.read(foreign).error.find("not a backup made by this program"), std::string::npos);
}

TEST_F(BackupStoreTest, AFailedWriteSaysWhyAndLeavesNothingBehind)
{
    // Not a configuration: refused before anything is written.
    BackupWriteResult w = store.write(ordered_json{{"curve", 1}}, "x");
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find("The backup was not made: "), std::string::npos) << w.error;
    EXPECT_FALSE(fs::exists(store.folder()));
    // The folder cannot be made: a file holds its name.
    write_bytes(store.folder(), "in the way");
    w = store.write(full_document(), "x");
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find("cannot be made"), std::string::npos) << w.error;
    fs::remove(store.folder());
    // A file of the backup's name cannot be replaced: the next name is taken.
    fs::create_directories(store.folder() / "2026-12-15_211530_x.json");
    w = store.write(full_document(), "x", at(15, 21, 15, 30));
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.path.filename(), "2026-12-15_211530_x_2.json");
}

TEST_F(BackupStoreTest, AWriteIntoAMissingFolderSaysWhyAndLeavesNothing)
{
    const std::string error = replace_file_atomically(home.path / "missing" / "x.json", "{}");
    EXPECT_NE(error.find("cannot create a file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(home.path));
}
