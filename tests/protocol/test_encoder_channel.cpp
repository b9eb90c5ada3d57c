// Channel items: request strings to frames, group handling, band and filter
// merging, failures.
#include "encoder_test_support.h"

namespace {

struct EncodeCase {
    const char* groups;
    int delay_unit;
    const char* request;
    const char* frames;
};

std::ostream& operator<<(std::ostream& os, const EncodeCase& c)
{
    return os << c.request;
}

}  // namespace

class ChannelEncoding : public ProtocolTest, public ::testing::WithParamInterface<EncodeCase> { };

TEST_P(ChannelEncoding, GivesTheseFrames)
{
    set_known_mirror(GetParam().groups, GetParam().delay_unit);
    const auto [frames, count] = parse_data(std::string(GetParam().request));
    EXPECT_EQ(frames_hex(frames), expected_hex(GetParam().frames));
    EXPECT_EQ(count, static_cast<int>(frames.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ChannelEncoding,
    ::testing::Values(EncodeCase{"00000000", 0, "channel-3-Mute=1", "F0 F0 03 01 03 20 00 CA"},
                      EncodeCase{"00000000", 0, "channel-1-Vol=-12.5", "F0 F0 01 01 03 6B 00 CB"},
                      EncodeCase{"00000000", 0, "channel-1-Vol= -0.04 ", "F0 F0 01 01 03 E8 00 CB"},
                      EncodeCase{"00000000", 0, "channel-1-Vol=-12.25",
                                 "F0 F0 01 01 03 6E 00 CB"},  // -12.2: tie to even
                      EncodeCase{"00000000", 0, "channel-0-Vol=-120", "00"},  // code -200 does not fit
                      EncodeCase{"00000000", 0, "channel-0-Vol=5", "F0 F0 00 00 04 1A 00 CB"},
                      EncodeCase{"00000000", 0, "channel-4-Phase=1", "F1 F1 04 00 00 01"},
                      EncodeCase{"00000000", 0, "channel-1-insrc-2=1", "F5 F5 01 02 01"},
                      EncodeCase{"00000000", 0, "channel-1-input-0-inputGain=50.7", "F4 F4 01 00 01 F4"},
                      EncodeCase{"00000000", 0, "channel-1-input-3-inputGain=100", "F4 F4 01 03 03 E8"},
                      EncodeCase{"00000000", 0, "channel-1-input-3=100", "00"},  // not recognised
                      EncodeCase{"00000000", 0, "channel-0-Delay=12", "FA FA 00 00 00 00 27 10"},
                      EncodeCase{"00000000", 1, "channel-0-Delay=100", "FA FA 00 01 00 01 86 A0"},
                      EncodeCase{"00000000", 2, "channel-0-Delay=1000", "FA FA 00 02 00 02 0F 7F"},
                      // A unit the conversions do not know goes out as the box reported
                      // it, the delay counted in ms.
                      EncodeCase{"00000000", 3, "channel-0-Delay=1", "FA FA 00 03 00 00 03 E8"},
                      EncodeCase{"00000000", 99, "channel-0-Delay=12", "FA FA 00 63 00 00 27 10"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=5&DelayUnit=0", "FA FA 00 00 00 00 13 88|00"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=0.0025", "FA FA 00 00 00 00 00 02"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=-5", "FA FA 00 00 00 00 00 00"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=abc", "FA FA 00 00 00 00 27 10"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=-inf", "FA FA 00 00 00 00 00 00"},
                      EncodeCase{"00000000", 0, "channel-0-Delay=1e999", "FA FA 00 00 00 00 27 10"},
                      EncodeCase{"00000000", 0, "channel-0-autoeq=2", "EE EE 00 02"},
                      EncodeCase{"00000000", 0, "channel-6-aeqOutEnable=1", "ED ED 06 01"},
                      EncodeCase{"00000000", 0, "channel-3-limEnable=1", "E6 E6 03 00 01 00"},
                      EncodeCase{"00000000", 0, "channel-3-th=-2.5", "E6 E6 03 01 03 CF"},
                      EncodeCase{"00000000", 0, "channel-3-att=4", "E6 E6 03 02 04 00"},
                      EncodeCase{"00000000", 0, "channel-3-rel=5", "E6 E6 03 03 05 00"},
                      EncodeCase{"00000000", 0, "channel-2-group=3", "FC FC 02 00 03"},
                      EncodeCase{"00000000", 0, "channel-0-driver=3", "FC FC 00 01 03"},
                      EncodeCase{"00000000", 0, "channel-0-bypassEQ=1", "D2 D2 00 01 00"},
                      EncodeCase{"00000000", 0, "channel-5-chname=Left%20Tweeter",
                                 "E5 E5 05 0C 4C 65 66 74 20 54 77 65 65 74 65 72 / CD"},
                      EncodeCase{"00000000", 0, "channel-5-chname=%20Caf\xC3\xA9%20", "E5 E5 05 04 43 61 66 E9 / CD"},
                      EncodeCase{"00000000", 0, "channel-5-chname=undefined", ""},
                      EncodeCase{"00000000", 0, "channel-5-chname=NaN&channel-5-chname=null&channel-5-chname=%20", ""},
                      EncodeCase{"00000000", 0, "channel-5-chname=\xE4\xB8\xAD", "00"},
                      EncodeCase{"00000000", 0, "channel-2-foo=1", "00"},
                      EncodeCase{"00000000", 0, "channel-2-inputMeter=-30", ""},
                      EncodeCase{"00000000", 0, "channel-2-Vol=-3&x=outMeter", "F0 F0 02 00 03 CA 00 CB"},
                      EncodeCase{"00000000", 0, "",
                                 "AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE "
                                 "AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE AE "
                                 "AE AE AE AE AE AE AE AE AE AE AE AE AE AE / CD"}));

INSTANTIATE_TEST_SUITE_P(
    Groups, ChannelEncoding,
    ::testing::Values(
        EncodeCase{"11100000", 0, "channel-0-Vol=-20.3", "F0 F0 00 00 03 1D 07 CB"},
        EncodeCase{"11100000", 0, "channel-0-Vol=-20.3&channel-1-Vol=-20.3&channel-2-Vol=-20.3",
                   "F0 F0 00 00 03 1D 07 CB"},
        EncodeCase{"11100000", 0, "channel-0-Mute=1&channel-1-Mute=1", "F0 F0 00 01 03 20 00 CA"},
        EncodeCase{"11100000", 0, "channel-0-bypassEQ=1&channel-1-bypassEQ=1", "D2 D2 00 01 07"},
        EncodeCase{"00000000", 0, "channel-0-bypassEQ=1&channel-1-bypassEQ=1", "D2 D2 00 01 00|D2 D2 01 01 00"},
        EncodeCase{"11100000", 0, "channel-0-Phase=1&channel-1-Phase=1", "F1 F1 00 00 00 01|F1 F1 01 00 00 01"},
        EncodeCase{"02002000", 0, "channel-1-group=0&channel-1-Vol=-10", "FC FC 01 00 00|F0 F0 01 01 03 84 00 CB"},
        EncodeCase{"00002200", 0, "channel-1-Vol=-10&channel-1-group=2", "F0 F0 01 01 03 84 32 CB|FC FC 01 00 02"},
        EncodeCase{"22000000", 0, "channel-0-Vol=-10&channel-1-Vol=-10&channel-0-Mute=1",
                   "F0 F0 00 00 03 84 03 CB|F0 F0 00 01 03 84 00 CA"},
        // The driver type becomes the channel's group: the volume then goes to
        // channels 0, 3 and 5.
        EncodeCase{"00030300", 0, "channel-0-driver=3&channel-0-Vol=-10", "FC FC 00 01 03|F0 F0 00 00 03 84 29 CB"}));

INSTANTIATE_TEST_SUITE_P(
    BandsAndFilters, ChannelEncoding,
    ::testing::Values(
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=5.5&channel-2-band-3-freq=200",
                   "FB FB 02 01 03 0E 00 AF 00 C8 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=1&channel-2-band-3-gain=2",
                   "FB FB 02 01 03 0E 00 8C 00 64 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3", "FB FB 02 01 03 0E 00 5A 00 64 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-q=0.7", "FB FB 02 01 03 07 00 5A 00 64 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=-12&channel-2-band-4-gain=12",
                   "FB FB 02 01 03 0E 00 00 00 64 02 00|FB FB 02 00 04 07 00 F0 03 E8 00 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=-0.05", "FB FB 02 01 03 0E 00 77 00 64 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=15", "FB FB 02 01 03 0E 01 0E 00 64 02 00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=-13", "00"},  // code -10 does not fit
        EncodeCase{"00000000", 0, "channel-2-band-3-freq=5", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-freq=20001", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-enable=2", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-q=0.05", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-q=20.5", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-filter=11", ""},
        EncodeCase{"00000000", 0, "channel-2-band-3-filter=-1", ""},
        EncodeCase{"00000000", 0, "channel-2-band-8-gain=1", "00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-gain=x", "00"},
        EncodeCase{"00000000", 0, "channel-2-band-3-enable=-1", "00"},
        EncodeCase{"11000000", 0, "channel-0-band-1-gain=1&channel-1-band-1-gain=2&channel-1-band-2-gain=2",
                   "FB FB 00 00 01 07 00 82 03 E8 00 03|FB FB 01 00 02 07 00 8C 03 E8 00 03"},
        EncodeCase{"00000000", 0, "channel-0-bandlpfFreq=100&channel-0-bandlpfEnable=0",
                   "FD FD 00 00 00 03 00 00 00 64 00"},
        EncodeCase{"00000000", 0, "channel-1-bandhpfRolloff=4", "FE FE 01 00 00 04 00 00 00 28 00"},
        EncodeCase{"00000000", 0, "channel-1-bandhpfRolloff=4&channel-1-bandlpfFreq=9000",
                   "FE FE 01 00 00 04 00 00 00 28 00|FD FD 01 01 00 03 00 00 23 28 00"},
        EncodeCase{"11000000", 0, "channel-0-bandlpfFreq=100&channel-1-bandlpfFreq=200",
                   "FD FD 00 01 00 03 00 00 00 64 03"},
        EncodeCase{"00000000", 0, "channel-0-bandlpfFreq=25000", "FD FD 00 01 00 03 00 00 61 A8 00"},
        EncodeCase{"00000000", 0, "channel-0-bandlpfFreq=70000", "00"},  // does not fit 16 bits
        EncodeCase{"00000000", 0, "channel-0-bandlpfEnable=256", "00"},
        EncodeCase{"00000000", 0, "channel-9-bandlpfFreq=100", "00"}));

INSTANTIATE_TEST_SUITE_P(
    Failures, ChannelEncoding,
    ::testing::Values(
        EncodeCase{"00000000", 0, "channel-9-Vol=-10", "00"}, EncodeCase{"00000000", 0, "channel-x-Vol=-10", "00"},
        EncodeCase{"00000000", 0, "channel-0-Vol=abc", "00"}, EncodeCase{"00000000", 0, "channel-0-Vol=nan", "00"},
        EncodeCase{"00000000", 0, "channel-0-Vol=1e999", "00"}, EncodeCase{"00000000", 0, "channel-0-Vol", "00"},
        EncodeCase{"00000000", 0, "channel-0-Vol=", "00"}, EncodeCase{"00000000", 0, "channel-0-Mute=300", "00"},
        EncodeCase{"00000000", 0, "channel-0-Mute=1.0", "00"}, EncodeCase{"00000000", 0, "channel-0-Phase=-1", "00"},
        EncodeCase{"00000000", 0, "channel-300-insrc-1=1", "00"}, EncodeCase{"00000000", 0, "channel-1-insrc=1", "00"},
        EncodeCase{"00000000", 0, "channel-0", "00"},
        EncodeCase{"00000000", 0, "channel-0-Vol=-1&channel-9-Vol=-1&channel-1-Vol=-1",
                   "F0 F0 00 00 03 DE 00 CB|00|F0 F0 01 01 03 DE 00 CB"}));

TEST_F(ProtocolTest, GroupMarksLiveForOneCallOnly)
{
    set_known_mirror("11100000");
    for (const char* request : {"channel-0-Vol=-20.3", "channel-1-Vol=-20.3", "channel-2-Vol=-20.3"}) {
        const auto [frames, count] = parse_data(std::string(request));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(frames[0][6], 0x07) << request;
    }
}

TEST_F(ProtocolTest, EncoderKeepsTheMirrorInStepWithWhatItSends)
{
    set_known_mirror();
    parse_data(std::string("channel-1-Vol=-12.25&channel-1-Mute=0&channel-1-Phase=1&channel-1-group=2&"
                           "channel-1-driver=4&channel-1-bandhpfFreq=60&channel-2-band-3-gain=5.5&"
                           "channel-2-band-3-freq=200&channel-6-aeqOutEnable=1"));
    const auto& ch = mirror().latest_ab_data["context"]["channels"][1];
    EXPECT_EQ(ch["Vol"].dump(), "-12.2");
    EXPECT_EQ(ch["Mute"], 0);
    EXPECT_EQ(ch["Phase"], 1);
    // group=2 then driver=4: the driver number is the channel's group now.
    EXPECT_EQ(ch["group"], 4);
    EXPECT_EQ(ch["bandhpfFreq"], 60);
    EXPECT_EQ(ch["bandhpfEnable"], 0);
    EXPECT_EQ(ch["bandhpfRolloff"], 2);
    const auto& band = mirror().latest_acad_data["context"]["channels"][2]["band"][3];
    EXPECT_EQ(band.dump(), R"({"gain":5.5,"freq":100,"enable":1,"filter":2,"q":1.4})");
    EXPECT_EQ(mirror().latest_ae_data["context"]["aeqOutEnable"], 1);
}

TEST_F(ProtocolTest, FailedChannelItemLogsAndLeavesTheMirrorAlone)
{
    set_known_mirror();
    const std::string before = document_text(mirror().latest_ab_data);
    testing::internal::CaptureStdout();
    const auto [frames, count] = parse_data(std::string("channel-0-Mute=1.5&channel-0-Vol=x&channel-0-Phase=256"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 3);
    for (const Frame& f : frames)
        EXPECT_EQ(f, build_zero_frame());
    EXPECT_EQ(document_text(mirror().latest_ab_data), before);
    EXPECT_NE(log.find("Error: "), std::string::npos);
}

TEST_F(ProtocolTest, MuteFailsWhileTheMirrorHasNoVolumeForTheChannel)
{
    const auto [frames, count] = parse_data(std::string("channel-0-Mute=1"));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0], build_zero_frame());
}

TEST_F(ProtocolTest, VolumeWithoutMirrorMuteSendsMute0)
{
    const auto [frames, count] = parse_data(std::string("channel-0-Vol=-1"));
    EXPECT_EQ(frames_hex(frames), expected_hex("F0 F0 00 00 03 DE 00 CB"));
}

TEST_F(ProtocolTest, BandItemFailsBeforeAnyBandReply)
{
    const auto [frames, count] = parse_data(std::string("channel-0-band-0-gain=1&channel-0-band-0-freq=100&"
                                                        "channel-0-band-0-q=1&channel-0-band-0-enable=1&"
                                                        "channel-0-band-0-filter=0"));
    // The first item fails; the others are tried in turn and fail the same way.
    EXPECT_EQ(count, 5);
    for (const Frame& f : frames)
        EXPECT_EQ(f, build_zero_frame());
}

TEST_F(ProtocolTest, AutoEqOutputEnableFailsUntilTheFirstMeterReply)
{
    const auto [frames, count] = parse_data(std::string("channel-6-aeqOutEnable=1"));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0], build_zero_frame());
    EXPECT_TRUE(mirror().latest_ae_data.empty());
}

TEST_F(ProtocolTest, ChannelNameIsCutTo60Characters)
{
    const auto [frames, count] = parse_data("channel-0-chname=" + std::string(70, 'a'));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0][3], 60);
    EXPECT_EQ(frames[0][63], 'a');
    EXPECT_EQ(frames[0][64], K_FRAME_END);
}

TEST_F(ProtocolTest, SkippedChannelNameIsLogged)
{
    testing::internal::CaptureStdout();
    parse_data(std::string("channel-4-chname=undefined"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Skipping invalid channel name for channel 4: undefined"),
              std::string::npos);
}

TEST(GroupMask, ComesFromTheGivenDocumentOrTheMirror)
{
    mirror().reset_for_tests();
    const auto doc = ordered_json::parse(
        R"({"context":{"channels":[{"group":1},{"group":1},{},{"group":1},{"group":0},{"group":2},{},{}]}})");
    EXPECT_EQ(calculate_group_mask(0, &doc), 0x0B);
    EXPECT_EQ(calculate_group_mask(5, &doc), 0x20);
    EXPECT_EQ(calculate_group_mask(4, &doc), 0);
    EXPECT_EQ(calculate_group_mask(2, &doc), 0);
    EXPECT_EQ(calculate_group_mask(9, &doc), 0);
    EXPECT_EQ(calculate_group_mask(0), 0);
    const ordered_json no_context = ordered_json::object();
    EXPECT_EQ(calculate_group_mask(0, &no_context), 0);
}

TEST(GroupMask, RequestGroupsOverrideTheMirror)
{
    mirror().reset_for_tests();
    mirror().latest_ab_data["context"]["channels"][1]["group"] = 2;
    mirror().latest_ab_data["context"]["channels"][2]["group"] = 2;
    const auto doc = create_current_data_with_groups({{2, 0}, {4, 2}});
    EXPECT_EQ(document_text(doc), R"({"context":{"channels":[{},{"group":2},{"group":0},{},{"group":2},{},{},{}]}})");
    EXPECT_EQ(calculate_group_mask(1, &doc), 0x12);
}
