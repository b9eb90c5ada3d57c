// The user data directory that the preset names file lives in.
#include "protocol_test_support.h"
#include "utils.h"

namespace fs = std::filesystem;

TEST_F(ProtocolTest, UserDataDirIsOrvoloUnderAppdataAndIsMade)
{
    const std::string dir = get_user_data_dir();
    EXPECT_EQ(fs::path(dir), fs::absolute(appdata_ / "Orvolo"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(get_user_data_dir(), dir);
}

TEST_F(ProtocolTest, UserDataDirIsMadeAgainAfterItWasDeleted)
{
    fs::remove_all(get_user_data_dir());
    EXPECT_TRUE(fs::is_directory(get_user_data_dir()));
}

TEST_F(ProtocolTest, UserDataFileIsAPathInsideAndCreatesNoFile)
{
    const std::string file = get_user_data_file("presetsnames.json");
    EXPECT_EQ(fs::path(file), fs::absolute(appdata_ / "Orvolo" / "presetsnames.json"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ProtocolTest, UserDataDirFallsBackToHomeWithoutAppdata)
{
    const char* home = std::getenv("HOME");
    const std::string old_home = home ? home : "";
    setenv("HOME", appdata_.c_str(), 1);
    for (bool empty : {false, true}) {
        if (empty)
            setenv("APPDATA", "", 1);
        else
            unsetenv("APPDATA");
        EXPECT_EQ(fs::path(get_user_data_dir()), fs::absolute(appdata_ / "Orvolo")) << empty;
    }
    setenv("HOME", old_home.c_str(), 1);
}

TEST_F(ProtocolTest, UserDataDirFailureReachesTheCaller)
{
    std::ofstream(appdata_ / "Orvolo") << "a file in the way";
    EXPECT_THROW(get_user_data_dir(), fs::filesystem_error);
}
