// What a written frame sets on the box, read from its bytes: one row per
// command, the frame as hex and the settings as the reply decoder would
// report them (group partners included).
#include <gtest/gtest.h>

#include "frame_effect.h"
#include "document.h"
#include "parser_html.h"
#include "protocol_test_support.h"

namespace {

struct EffectCase {
    const char* name;
    const char* frame;  // out_frame() hex
    const char* settings;  // the effect's settings document, "null" for none
};

const EffectCase kCases[] = {
    {"volume", "F0 F0 02 00 03 6B 00 CB", R"({"context":{"channels":[{},{},{"Vol":-12.5}]}})"},
    {"volume of a group (mask 0x07)", "F0 F0 00 01 03 1D 07 CB",
     R"({"context":{"channels":[{"Vol":-20.3},{"Vol":-20.3},{"Vol":-20.3}]}})"},
    {"mute", "F0 F0 03 01 03 20 00 CA", R"({"context":{"channels":[{},{},{},{"Mute":1}]}})"},
    {"phase", "F1 F1 01 00 00 01", R"({"context":{"channels":[{},{"Phase":1}]}})"},
    {"source", "F2 F2 00 01", R"({"context":{"srcSel":1}})"},
    {"master volume and mute", "F3 F3 00 01 03 7F", R"({"context":{"masterVol":-10.5,"masterMute":1}})"},
    {"input level", "F4 F4 01 02 01 F4", R"({"context":{"channels":[{},{"input":[null,null,{"inputGain":50.0}]}]}})"},
    {"delay in ms", "FA FA 00 00 00 00 04 E2", R"({"context":{"channels":[{"Delay":1.25}]}})"},
    {"delay in cm, kept in ms", "FA FA 00 01 00 01 86 A0", R"({"context":{"channels":[{"Delay":2.915}]}})"},
    {"delay above 10 ms is 10 ms", "FA FA 00 00 00 00 30 D4", R"({"context":{"channels":[{"Delay":10.0}]}})"},
    {"band, grouped with channel 3", "FB FB 02 01 03 0E 00 AF 00 C8 02 0C",
     R"({"context":{"channels":[{},{},{"band":[null,null,null,{"gain":5.5,"freq":200,"q":1.4,"filter":2,"enable":1}]},)"
     R"({"band":[null,null,null,{"gain":5.5,"freq":200,"q":1.4,"filter":2,"enable":1}]}]}})"},
    {"group", "FC FC 04 00 02", R"({"context":{"channels":[{},{},{},{},{"group":2}]}})"},
    {"driver moves the channel into that group", "FC FC 00 01 03",
     R"({"context":{"channels":[{"driver":3,"group":3}]}})"},
    {"low-pass", "FD FD 01 01 00 03 00 00 1F 40 00",
     R"({"context":{"channels":[{},{"bandlpfEnable":1,"bandlpfFreq":8000,"bandlpfRolloff":3}]}})"},
    {"high-pass of a group (mask 0x03)", "FE FE 00 00 00 02 00 00 00 28 03",
     R"({"context":{"channels":[{"bandhpfEnable":0,"bandhpfFreq":40,"bandhpfRolloff":2},)"
     R"({"bandhpfEnable":0,"bandhpfFreq":40,"bandhpfRolloff":2}]}})"},
    {"EQ bypass", "D2 D2 05 01 00", R"({"context":{"channels":[{},{},{},{},{},{"bypassEQ":1}]}})"},
    {"channel name", "E5 E5 05 05 52 65 61 72 20/CD", R"({"context":{"channels":[{},{},{},{},{},{"chname":"Rear "}]}})"},
    {"limiter on", "E6 E6 07 00 01", R"({"context":{"channels":[{},{},{},{},{},{},{},{"limEnable":1}]}})"},
    {"limiter threshold", "E6 E6 00 01 03 84", R"({"context":{"channels":[{"th":-10.0}]}})"},
    {"limiter attack", "E6 E6 00 02 04", R"({"context":{"channels":[{"att":4}]}})"},
    {"limiter release", "E6 E6 00 03 02", R"({"context":{"channels":[{"rel":2}]}})"},
    {"auto-EQ output", "ED ED 01 01", R"({"context":{"channels":[{},{"aeqOutEnable":1}]}})"},
    {"dynamic bass on", "E8 E8 00 00 01", R"({"context":{"dBassEnable":1}})"},
    {"dynamic bass upper threshold", "E8 E8 03 03 20", R"({"context":{"dBassThHi":-20.0}})"},
    {"dynamic bass time constant", "E8 E8 05 00 19", R"({"context":{"dBassTC":2.5}})"},
    {"super bass crossover (80 Hz is index 6)", "E7 E7 01 00 50", R"({"context":{"sBassXovFreq":6}})"},
    {"super bass gain", "E7 E7 02 00 0F", R"({"context":{"sBassGain":1.5}})"},
    {"a read request sets nothing", "AB AB 03 03 03 03/CD", "null"},
    {"the all-zero frame sets nothing", "", "null"},
    {"a channel the box does not have", "F1 F1 08 00 00 01", "null"},
    {"input switch: not in the configuration", "F5 F5 01 02 01", "null"},
};

TEST(FrameEffect, EachCommandSetsWhatItsBytesSay)
{
    for (const EffectCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const FrameEffect e = frame_effect(out_frame(c.frame), 0);
        const ordered_json expected = ordered_json::parse(c.settings);
        // Compared by value: 50 and 50.0 are one level.
        EXPECT_EQ(e.settings, expected) << e.settings.dump();
        EXPECT_FALSE(e.unknown_after);
    }
}

TEST(FrameEffect, DelaysComeInTheUnitAsked)
{
    // 100 cm on the wire is 2915 microseconds in the box, 99.98 cm shown again.
    const FrameEffect e = frame_effect(out_frame("FA FA 00 01 00 01 86 A0"), 1);
    EXPECT_NEAR(e.settings["context"]["channels"][0]["Delay"].get<double>(), 2.915 * 34.3, 0.0006);
}

TEST(FrameEffect, RecallResetAndBulkLeaveTheSettingsUnknown)
{
    for (const char* hex : {"EC EC 00 03", "D0 D0 A5", "D7 D7 00 00 3A 04"}) {
        SCOPED_TRACE(hex);
        const FrameEffect e = frame_effect(out_frame(hex), 0);
        EXPECT_TRUE(e.unknown_after);
        EXPECT_TRUE(e.settings.is_null());
    }
}

TEST(FrameEffect, RenameAndGroupChangesSayWhatMoved)
{
    const FrameEffect renamed = frame_effect(out_frame("E9 E9 03 05 4E 69 67 68 74"), 0);
    ASSERT_TRUE(renamed.preset_name);
    EXPECT_EQ(renamed.preset_name->first, 3);
    EXPECT_EQ(renamed.preset_name->second, "3.Night");
    const FrameEffect joined = frame_effect(out_frame("FC FC 05 01 02"), 0);
    ASSERT_TRUE(joined.joined_group);
    EXPECT_EQ(*joined.joined_group, std::make_pair(5, 2));
}

// Every key the encoder knows, encoded and read back: what the frame sets is
// what the request asked for (a round trip through both directions).
TEST(FrameEffect, EncodedRequestsReadBackAsTheirValues)
{
    mirror().reset_for_tests();
    auto& m = mirror();
    for (int c = 0; c < 8; ++c) {
        m.latest_ab_data["context"]["channels"][c]["Vol"] = -20.0;
        m.latest_ab_data["context"]["channels"][c]["Mute"] = 0;
    }
    ordered_json bands = make_document_with_channels(8);
    for (auto& ch : bands["context"]["channels"])
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back(ordered_json{{"gain", 0}, {"freq", 1000}, {"enable", 0}, {"filter", 0}, {"q", 0.7}});
    m.latest_acad_data = bands;
    m.latest_ae_data = make_document_with_channels(8);
    const struct {
        const char* request;
        const char* path;
        const char* value;
    } rows[] = {
        {"channel-2-Vol=-12.5", "/context/channels/2/Vol", "-12.5"},
        {"channel-2-Mute=1", "/context/channels/2/Mute", "1"},
        {"channel-1-Phase=1", "/context/channels/1/Phase", "1"},
        {"channel-1-Delay=1.25", "/context/channels/1/Delay", "1.25"},
        {"channel-3-input-1-inputGain=50", "/context/channels/3/input/1/inputGain", "50.0"},
        {"channel-3-band-4-gain=-6.5", "/context/channels/3/band/4/gain", "-6.5"},
        {"channel-3-band-4-freq=177", "/context/channels/3/band/4/freq", "177"},
        {"channel-0-bandlpfFreq=2500", "/context/channels/0/bandlpfFreq", "2500"},
        {"channel-0-bandhpfRolloff=5", "/context/channels/0/bandhpfRolloff", "5"},
        {"channel-4-th=-10", "/context/channels/4/th", "-10.0"},
        {"channel-4-limEnable=1", "/context/channels/4/limEnable", "1"},
        {"channel-4-att=3", "/context/channels/4/att", "3"},
        {"channel-4-rel=1", "/context/channels/4/rel", "1"},
        {"channel-5-bypassEQ=1", "/context/channels/5/bypassEQ", "1"},
        {"channel-6-chname=Hochton", "/context/channels/6/chname", "\"Hochton\""},
        {"channel-6-group=2", "/context/channels/6/group", "2"},
        {"channel-6-driver=4", "/context/channels/6/driver", "4"},
        {"channel-7-aeqOutEnable=1", "/context/channels/7/aeqOutEnable", "1"},
        {"srcSel=3", "/context/srcSel", "3"},
        {"masterVol=-30.5", "/context/masterVol", "-30.5"},
        {"masterMute=1", "/context/masterMute", "1"},
        {"dBassBoost=2.5", "/context/dBassBoost", "2.5"},
        {"dBassThLow=-40", "/context/dBassThLow", "-40.0"},
        {"sBassXovFreq=9", "/context/sBassXovFreq", "9"},
        {"sBassEffect=1.5", "/context/sBassEffect", "1.5"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.request);
        const std::vector<Frame> frames = parse_data(std::string(r.request)).first;
        ASSERT_EQ(frames.size(), 1U);
        const FrameEffect e = frame_effect(frames[0], 0);
        const ordered_json::json_pointer at(r.path);
        ASSERT_TRUE(e.settings.contains(at)) << e.settings.dump();
        const ordered_json got = e.settings[at];
        const ordered_json want = ordered_json::parse(r.value);
        if (want.is_number())
            EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-9);
        else
            EXPECT_EQ(got, want);
    }
}

}  // namespace
