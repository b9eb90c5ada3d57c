// Items of the whole box: one frame each, or the whole call fails.
#include "encoder_test_support.h"

namespace {

struct GlobalCase {
    const char* request;
    const char* frames;
};

std::ostream& operator<<(std::ostream& os, const GlobalCase& c)
{
    return os << c.request;
}

}  // namespace

class GlobalEncoding : public ProtocolTest, public ::testing::WithParamInterface<GlobalCase> { };

TEST_P(GlobalEncoding, GivesTheseFrames)
{
    mirror().latest_aa_data["context"]["masterMute"] = 1;
    mirror().latest_aa_data["context"]["masterVol"] = -20.0;
    const auto [frames, count] = parse_data(std::string(GetParam().request));
    EXPECT_EQ(frames_hex(frames), expected_hex(GetParam().frames));
    EXPECT_EQ(count, static_cast<int>(frames.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GlobalEncoding,
    ::testing::Values(
        GlobalCase{"srcSel=3", "F2 F2 00 03"}, GlobalCase{"masterVol=-10.5", "F3 F3 00 01 03 7F"},
        GlobalCase{"masterMute=0", "F3 F3 00 00 03 20"}, GlobalCase{"getAutoeqParam", "AF AF 00 00"},
        GlobalCase{"getAutoeqParam=7", "AF AF 00 00"}, GlobalCase{"getAutoeqFFT=2", "B0 B0 02 02"},
        GlobalCase{"presetSave=2", "EB EB 00 02"}, GlobalCase{"presetLoad=4", "EC EC 00 04"},
        GlobalCase{"dBassEnable=1", "E8 E8 00 00 01"}, GlobalCase{"dBassBoost=6", "E8 E8 01 00 3C"},
        GlobalCase{"dBassFreq=80", "E8 E8 02 00 50"}, GlobalCase{"dBassThHi=-20", "E8 E8 03 03 20"},
        GlobalCase{"dBassThLow=-100", "E8 E8 04 00 00"}, GlobalCase{"dBassTC=2.5", "E8 E8 05 00 19"},
        GlobalCase{"sBassEnable=1", "E7 E7 00 00 01"}, GlobalCase{"sBassXovFreq=6", "E7 E7 01 00 50"},
        GlobalCase{"sBassXovFreq=14", "E7 E7 01 01 F4"}, GlobalCase{"sBassGain=1.5", "E7 E7 02 00 0F"},
        GlobalCase{"sBassEffect=0.3", "E7 E7 03 00 03"},
        GlobalCase{"presetRename=3.Night Mode", "E9 E9 03 0A 4E 69 67 68 74 20 4D 6F 64 65"},
        GlobalCase{"presetRename=2.ABCDEFGHIJKLMNOPQ", "E9 E9 02 0E 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E"},
        GlobalCase{"presetRename=4.Caf\xC3\xA9%20", "E9 E9 04 05 43 61 66 E9 20"},
        GlobalCase{"presetRename=5.", "E9 E9 05 00"}, GlobalCase{"lockBLE=1", "D3 D3 01"},
        GlobalCase{"testsignal=2", "D4 D4 02"}, GlobalCase{"dspReload", "D5 D5 01"},
        GlobalCase{"dspReload=2", "D5 D5 02"},
        // Keys the encoder does not know, the dispatcher's DelayUnit among
        // them, and empty items: the all-zero frame each.
        GlobalCase{"DelayUnit=1", "00"}, GlobalCase{"DelayUnit=0", "00"}, GlobalCase{"MasterVol=1", "00"},
        GlobalCase{"&", "00|00"}, GlobalCase{"srcSel=1&&presetLoad=2", "F2 F2 00 01|00|EC EC 00 02"},
        // Values outside their documented range whose code fits go out as given.
        GlobalCase{"masterVol=-70", "F3 F3 00 01 01 2C"}, GlobalCase{"masterVol=3", "F3 F3 00 01 04 06"},
        GlobalCase{"sBassGain=0", "E7 E7 02 00 00"}, GlobalCase{"sBassEffect=10", "E7 E7 03 00 64"},
        GlobalCase{"",
                   "AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE "
                   "AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE "
                   "AE AE AE AE / CD"},
        GlobalCase{"srcSel=1&", "F2 F2 00 01|00"}, GlobalCase{"srcSel=1=2&presetLoad=3", "F2 F2 00 01|EC EC 00 03"},
        GlobalCase{"channel-0-Phase=1&srcSel=2", "F1 F1 00 00 00 01|F2 F2 00 02"}));

TEST_F(ProtocolTest, MasterVolumeTakesMuteFromTheMirrorAndStoresTheRoundedValue)
{
    mirror().latest_aa_data["context"]["masterMute"] = 1;
    const auto [frames, count] = parse_data(std::string("masterVol=-10.55"));
    EXPECT_EQ(frames_hex(frames), expected_hex("F3 F3 00 01 03 7E"));  // -10.55 lies above the tie: -10.6, code 894
    EXPECT_EQ(mirror().latest_aa_data["context"]["masterVol"].dump(), "-10.6");
}

TEST_F(ProtocolTest, MasterMuteTakesTheVolumeFromTheMirror)
{
    const auto [frames, count] = parse_data(std::string("masterMute=1"));
    EXPECT_EQ(frames_hex(frames), expected_hex("F3 F3 00 01 03 E8"));
    EXPECT_EQ(mirror().latest_aa_data["context"]["masterMute"], 1);
}

class GlobalFailure : public ProtocolTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(GlobalFailure, FailsTheWholeCallAndLeavesTheMirrorAsEarlierItemsLeftIt)
{
    set_known_mirror();
    const std::string request = std::string("channel-0-Vol=-5&") + GetParam();
    EXPECT_THROW(parse_data(request), EncodeError);
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][0]["Vol"], -5.0);
    EXPECT_EQ(mirror().latest_aa_data["context"]["masterVol"], 0);
    EXPECT_EQ(mirror().latest_aa_data["context"]["masterMute"], 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, GlobalFailure,
                         ::testing::Values("srcSel=abc", "srcSel=256", "srcSel", "srcSel=", "srcSel=1.0", "masterVol",
                                           "masterVol=x", "masterVol=inf", "masterMute=2.5", "masterMute=-1",
                                           "getAutoeqFFT=-1", "presetSave=1e1", "dBassBoost=nan", "dBassFreq=1.5",
                                           "dBassThLow=", "sBassXovFreq=15", "sBassXovFreq=-1", "sBassGain",
                                           "presetRename", "presetRename=x.Name", "presetRename=3.\xE4\xB8\xAD",
                                           "presetRename=3.A\xFF", "factoryReset=999", "masterVol=-99999", "sBassGain=-1", "lockBLE=a", "testsignal=-3",
                                           "dspReload=", "dspReload=x"));

TEST_F(ProtocolTest, GlobalFailureAfterALaterMirrorChangeKeepsThatChange)
{
    EXPECT_THROW(parse_data(std::string("masterVol=-3&srcSel=abc")), EncodeError);
    EXPECT_EQ(mirror().latest_aa_data["context"]["masterVol"], -3.0);
}
