// The one writer of whole files: write, flush, rename; the program's own
// files and folders private to the user; the size of a text checked while it
// is built.
#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "ab_slots.h"
#include "backup_store.h"
#include "document.h"
#include "durable_file.h"
#include "json_dump.h"
#include "mirror.h"
#include "preset_names_file.h"
#include "safety_test_support.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// File modes are POSIX's; Windows keeps files private by their folder.
unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
#endif

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(DurableFile, ReplacesAFileWholeAndLeavesNoTemporaryFile)
{
    TempFolder dir{"durable"};
    const fs::path path = dir.path / "file.json";
    ASSERT_EQ(write_file_durably(path, "first"), "");
    ASSERT_EQ(write_file_durably(path, "second, longer"), "");
    EXPECT_EQ(read_all(path), "second, longer");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"file.json"});

    // Into a folder that is not there: the reason names it, nothing is made.
    const std::string error = write_file_durably(dir.path / "missing" / "file.json", "x");
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"file.json"});
}

#ifndef _WIN32
TEST(DurableFile, ProgramFilesArePrivateAndSavesKeepTheirPermissions)
{
    const mode_t old_mask = ::umask(0);  // the worst case: nothing masked
    TempFolder dir{"durable-modes"};
    ASSERT_EQ(write_file_durably(dir.path / "private.json", "x", FileAccess::Private), "");
    EXPECT_EQ(mode_of(dir.path / "private.json"), 0600u);

    // A save over a file the user made readable to others keeps that.
    const fs::path shared = dir.path / "shared.json";
    std::ofstream(shared) << "old";
    ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
    ASSERT_EQ(write_file_durably(shared, "new", FileAccess::Ordinary), "");
    EXPECT_EQ(mode_of(shared), 0644u);
    EXPECT_EQ(read_all(shared), "new");

    // Folders made for the program's files: each one private; one that was
    // there is left as it was.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    std::error_code ec;
    ASSERT_TRUE(make_private_folders(dir.path / "a" / "b", ec)) << ec.message();
    EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(dir.path), 0755u);
    std::ofstream(dir.path / "a-file") << "x";
    EXPECT_FALSE(make_private_folders(dir.path / "a-file", ec));
    ::umask(old_mask);
}

// Backups, A/B slots and the preset names file: written through the one
// writer, private to the user whatever the umask.
TEST(DurableFile, EveryFileOfTheUserDataFolderIsPrivate)
{
    mirror().reset_for_tests();
    const mode_t old_mask = ::umask(0);
    TempFolder home{"durable-home"};
    BackupStore backups{home.path};
    const BackupWriteResult b = backups.write(full_document(), "test");
    ASSERT_TRUE(b.ok) << b.error;
    AbSlots slots{home.path};
    ASSERT_EQ(slots.store(AbSlot::A, full_document()), "");
    const fs::path names = home.path / "presetsnames.json";
    write_text_file_atomically(utf8_from_path(names), "{}");
    ::umask(old_mask);

    EXPECT_EQ(mode_of(backups.folder()), 0700u);
    EXPECT_EQ(mode_of(b.path), 0600u);
    EXPECT_EQ(mode_of(home.path / "AB"), 0700u);
    EXPECT_EQ(mode_of(slots.file_of(AbSlot::A)), 0600u);
    EXPECT_EQ(mode_of(names), 0600u);
    EXPECT_EQ(names_in(backups.folder()).size(), 1u);
}
#endif

// A small document nested deep is hundreds of times larger once indented: the
// limit is found while the text is built, never after.
TEST(DurableFile, TextSizeIsCheckedWhileItIsBuilt)
{
    // 60 levels of lists, each holding a few numbers and the next level.
    ordered_json deep = ordered_json::array({1, 2, 3});
    for (int level = 0; level < 60; ++level)
        deep = ordered_json::array({level, level + 0.5, deep, "x"});
    ordered_json doc = {{"context", {{"nested", ordered_json::array()}}}};
    for (int i = 0; i < 400; ++i)
        doc["context"]["nested"].push_back(deep);
    const std::string compact = doc.dump();
    const std::string indented = doc.dump(4);
    ASSERT_GT(indented.size(), 10 * compact.size());  // the shape of the fault

    EXPECT_EQ(dump_within(doc, 4, true, indented.size()), indented);
    EXPECT_EQ(dump_within(doc, -1, false, compact.size()), compact);
    EXPECT_FALSE(dump_within(doc, 4, true, indented.size() - 1));
    EXPECT_FALSE(dump_within(doc, 4, true, 4 * compact.size()));
    EXPECT_FALSE(dump_within(doc, -1, false, 0));
    // A rewritten file falls back to the compact text.
    EXPECT_EQ(file_json_text(doc, 4, K_FILE_MAX_BYTES), compact);

    // A backup of such a document is refused with the reason, and nothing
    // is written.
    mirror().reset_for_tests();
    TempFolder home{"durable-deep"};
    ASSERT_GT(indented.size(), K_FILE_MAX_BYTES);
    ordered_json big = full_document();
    big["context"]["nested"] = doc["context"]["nested"];
    const std::string error = write_document_file(home.path / "big.json", big);
    EXPECT_NE(error.find("more than the"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(home.path / "big.json"));
}
