// The user data directory that the preset names file lives in.
#include <fstream>
#include <sstream>

#include "protocol_test_support.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char* const K_HOME_VARIABLE = "USERPROFILE";
#else
const char* const K_HOME_VARIABLE = "HOME";
#endif

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(ProtocolTest, UserDataDirIsOrvoloUnderAppdataAndIsMade)
{
    const std::string dir = get_user_data_dir();
    EXPECT_EQ(path_from_utf8(dir), fs::absolute(appdata_ / "Orvolo"));
    EXPECT_TRUE(fs::is_directory(path_from_utf8(dir)));
    EXPECT_EQ(get_user_data_dir(), dir);
}

TEST_F(ProtocolTest, UserDataDirIsMadeAgainAfterItWasDeleted)
{
    fs::remove_all(path_from_utf8(get_user_data_dir()));
    EXPECT_TRUE(fs::is_directory(path_from_utf8(get_user_data_dir())));
}

TEST_F(ProtocolTest, UserDataFileIsAPathInsideAndCreatesNoFile)
{
    const std::string file = get_user_data_file("presetsnames.json");
    EXPECT_EQ(path_from_utf8(file), fs::absolute(appdata_ / "Orvolo" / "presetsnames.json"));
    EXPECT_FALSE(fs::exists(path_from_utf8(file)));
}

TEST_F(ProtocolTest, UserDataDirFallsBackToHomeWithoutAppdata)
{
    const std::optional<std::string> old_home = get_env(K_HOME_VARIABLE);
    set_env(K_HOME_VARIABLE, utf8_from_path(appdata_));
    for (bool empty : {false, true}) {
        if (empty)
            set_env("APPDATA", "");
        else
            unset_env("APPDATA");
        EXPECT_EQ(path_from_utf8(get_user_data_dir()), fs::absolute(appdata_ / "Orvolo")) << empty;
    }
    if (old_home)
        set_env(K_HOME_VARIABLE, *old_home);
    else
        unset_env(K_HOME_VARIABLE);
}

TEST_F(ProtocolTest, UserDataDirFailureReachesTheCaller)
{
    std::ofstream(appdata_ / "Orvolo") << "a file in the way";
    EXPECT_THROW(get_user_data_dir(), fs::filesystem_error);
}

// A user whose name holds letters outside any one ANSI code page (Zoë,
// Ελένη, 王): the folder is made under that name, the path comes back as
// UTF-8, and the preset names file is written and read there.
TEST_F(ProtocolTest, UserDataDirUnderANameWithNonAsciiLetters)
{
    const std::string user = "Zo\xC3\xAB \xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xE7\x8E\x8B";
    const fs::path appdata = appdata_ / path_from_utf8(user) / "AppData";
    fs::create_directories(appdata);
    set_env("APPDATA", utf8_from_path(appdata));

    const std::string dir = get_user_data_dir();
    EXPECT_NE(dir.find(user), std::string::npos) << dir;
    EXPECT_EQ(path_from_utf8(dir), fs::absolute(appdata / "Orvolo"));
    EXPECT_TRUE(fs::is_directory(appdata / "Orvolo"));

    decoded(Reply(K_CMD_PRESET_NAME).at(1, 2).text(2, "Zo\xC3\xAB"));
    EXPECT_EQ(read_file(appdata / "Orvolo" / "presetsnames.json"),
              "{\n    \"presets\": {\n        \"2\": \"2.Zo\xC3\xAB\"\n    }\n}");
    decoded(Reply(K_CMD_PRESET_NAME).at(1, 3).text(2, "Rock"));
    EXPECT_NE(read_file(appdata / "Orvolo" / "presetsnames.json").find("\"2\": \"2.Zo\xC3\xAB\""), std::string::npos);
}

TEST(PathText, Utf8RoundTripsThroughAPath)
{
    for (const std::string text : {"plain.json", "Zo\xC3\xAB.json", "\xE7\x8E\x8B/\xCE\xBB.json"})
        EXPECT_EQ(utf8_from_path(path_from_utf8(text)), text);
#ifdef _WIN32
    EXPECT_EQ(path_from_utf8("Zo\xC3\xAB \xE7\x8E\x8B").native(), std::wstring(L"Zo\u00EB \u738B"));
#endif
}
