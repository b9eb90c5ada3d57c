// Reply decoding: frame texts to document texts, and the mirror on the way.
#include "document.h"
#include "parser_html.h"
#include "protocol_test_support.h"

namespace {

const std::string K_EIGHT_EMPTY = "[{},{},{},{},{},{},{},{}]";

Reply channel_reply(uint8_t c)
{
    Reply r(K_CMD_CHANNEL);
    r.at(1, c).at(2, 1).at(3, 0).u16(4, 875);
    r.u16(6, 500).u16(8, 0).u16(10, 1000).u16(12, 7);
    r.u16(17, 2500).at(19, 1).u16(20, 980).at(22, 2).at(23, 3);
    r.at(25, 1).u16(26, 8000).at(28, 4).at(31, 0).u16(32, 20).at(34, 1);
    r.at(36, 4).at(37, 1).at(38, 1).at(39, 0);
    return r;
}

const char* K_CHANNEL_TEXT =
    R"({"Vol":-12.5,"Phase":0,"Mute":1,"Delay":2.5,"group":1,"input":[{"inputGain":50.0},{"inputGain":0.0},)"
    R"({"inputGain":100.0},{"inputGain":0.7}],"bandlpfEnable":1,"bandlpfFreq":8000,"bandlpfRolloff":4,)"
    R"("bandhpfEnable":0,"bandhpfFreq":20,"bandhpfRolloff":1,"driver":4,"aeqOutEnable":1,"limEnable":1,)"
    R"("bypassEQ":0,"th":-2.0,"att":2,"rel":3})";

const std::string K_DEFAULT_BAND = R"({"gain":0,"freq":1000,"enable":0,"filter":0,"q":0.7})";

std::string band_text(int r)
{
    return R"({"gain":5.5,"freq":)" + std::to_string(200 + r) + R"(,"q":0.7,"filter":)" + std::to_string(r % 3) +
        R"(,"enable":1})";
}

Reply band_reply(uint8_t cmd, uint8_t c)
{
    Reply r(cmd);
    r.at(1, c);
    const int records = cmd == K_CMD_PEQ_A ? 6 : 2;
    for (int i = 0; i < records; ++i) {
        const int band = cmd == K_CMD_PEQ_A ? i : 6 + i;
        const std::size_t p = 2 + 8 * std::size_t(i);
        r.at(p, uint8_t(band))
            .at(p + 1, 1)
            .at(p + 2, 7)
            .u16(p + 3, 175)
            .u16(p + 5, unsigned(200 + band))
            .at(p + 7, uint8_t(band % 3));
    }
    return r;
}

std::string band_list(int first, int last, int defaults_after = 0)
{
    std::string s = "[";
    for (int b = first; b <= last; ++b)
        s += (b > first ? "," : "") + band_text(b);
    for (int i = 0; i < defaults_after; ++i)
        s += "," + K_DEFAULT_BAND;
    return s + "]";
}

std::string default_bands()
{
    std::string s = "[";
    for (int b = 0; b < 8; ++b)
        s += (b ? "," : "") + K_DEFAULT_BAND;
    return s + "]";
}

Reply meter_reply(unsigned master)
{
    Reply r(K_CMD_METERS);
    r.u16(1, 300).u16(3, 0).u16(5, 150).u16(7, 1000);
    for (std::size_t c = 0; c < 8; ++c)
        r.u16(9 + 2 * c, unsigned(100 + c));
    r.u16(25, master).at(30, 5).at(31, 1).at(32, 2).at(33, 9).at(35, 3).at(36, 4).at(37, 1).at(38, 6);
    return r;
}

}  // namespace

TEST_F(ProtocolTest, GlobalReplyFillsTheGlobalDocumentAndSetsTheDelayUnit)
{
    Reply r(K_CMD_GLOBAL);
    r.at(1, 1).at(3, 2).u16(4, 875).at(44, 1).at(45, 1);
    EXPECT_EQ(decoded(r),
              R"({"context":{"version":"0.01","srcSel":2,"masterVol":-12.5,"masterMute":1,"channels":)" +
                  K_EIGHT_EMPTY + R"(,"DelayUnit":1,"ovrc":1}})");
    EXPECT_EQ(mirror().DelayUnit, 1);
}

TEST_F(ProtocolTest, ChannelReplyDecodesEveryFieldIntoItsChannel)
{
    EXPECT_EQ(decoded(channel_reply(2)),
              std::string(R"({"context":{"version":"0.01","channels":[{},{},)") + K_CHANNEL_TEXT +
                  R"(,{},{},{},{},{}],"ovrc":1}})");
}

TEST_F(ProtocolTest, ChannelReplyKeepsAnEarlierChannelName)
{
    mirror().latest_ab_data["context"]["channels"][0]["chname"] = "Sub";
    decoded(channel_reply(0));
    const auto& ch = mirror().latest_ab_data["context"]["channels"][0];
    EXPECT_EQ(ch["chname"], "Sub");
    EXPECT_EQ(ch.begin().key(), "chname");
}

struct DelayCase {
    int unit;
    unsigned long micros32;
    unsigned micros16;
    const char* text;
};

class ChannelDelay : public ProtocolTest, public ::testing::WithParamInterface<DelayCase> { };

TEST_P(ChannelDelay, UsesThe32BitFieldElseThe16BitOneInTheCurrentUnitToThreeDecimals)
{
    mirror().DelayUnit = GetParam().unit;
    Reply r = channel_reply(0);
    r.u32(40, GetParam().micros32).u16(17, GetParam().micros16);
    ASSERT_TRUE(parse_url(r.str()));
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][0]["Delay"].dump(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChannelDelay,
                         ::testing::Values(DelayCase{0, 0, 2500, "2.5"}, DelayCase{1, 0, 2500, "85.75"},
                                           DelayCase{0, 1234, 9999, "1.234"}, DelayCase{2, 10000, 0, "135.039"},
                                           DelayCase{1, 333, 0, "11.422"}, DelayCase{0, 0, 0, "0.0"},
                                           DelayCase{3, 0, 1500, "1.5"}));

TEST_F(ProtocolTest, RepliesForChannel8OrMoreAreIgnoredWithoutTouchingTheMirror)
{
    const std::string before_ab = document_text(mirror().latest_ab_data);
    EXPECT_FALSE(parse_url(channel_reply(8).str()));
    EXPECT_FALSE(parse_url(band_reply(K_CMD_PEQ_A, 9).str()));
    EXPECT_FALSE(parse_url(band_reply(K_CMD_PEQ_B, 255).str()));
    EXPECT_EQ(document_text(mirror().latest_ab_data), before_ab);
    EXPECT_TRUE(mirror().latest_acad_data.empty());
}

TEST_F(ProtocolTest, BandReplyACreatesDefaultsAndLeavesSixBandsUntilReplyBComes)
{
    const std::string other = "{\"band\":" + default_bands() + "}";
    const std::string six = "{\"band\":" + band_list(0, 5) + "}";
    const std::string eight = "{\"band\":" + band_list(0, 7) + "}";
    EXPECT_EQ(decoded(band_reply(K_CMD_PEQ_A, 2)),
              R"({"context":{"version":"0.01","channels":[)" + other + "," + other + "," + six + "," + other + "," +
                  other + "," + other + "," + other + "," + other + R"(],"ovrc":1}})");
    EXPECT_EQ(decoded(band_reply(K_CMD_PEQ_B, 2)),
              R"({"context":{"version":"0.01","channels":[)" + other + "," + other + "," + eight + "," + other + "," +
                  other + "," + other + "," + other + "," + other + R"(],"ovrc":1}})");
}

TEST_F(ProtocolTest, BandReplyBBeforeAnyAReplacesPlaces6And7OfThatChannelOnly)
{
    ASSERT_TRUE(parse_url(band_reply(K_CMD_PEQ_B, 5).str()));
    const auto& channels = mirror().latest_acad_data["context"]["channels"];
    for (int c = 0; c < 8; ++c) {
        ASSERT_EQ(channels[c]["band"].size(), 8u);
        EXPECT_EQ(channels[c]["band"][6].dump(), c == 5 ? band_text(6) : K_DEFAULT_BAND) << c;
        EXPECT_EQ(channels[c]["band"][7].dump(), c == 5 ? band_text(7) : K_DEFAULT_BAND) << c;
    }
}

TEST_F(ProtocolTest, FirstMeterReplyBuildsTheMeterDocument)
{
    std::string channels = "[";
    for (int c = 0; c < 8; ++c)
        channels += std::string(c ? "," : "") +
            R"({"input":[{"inputMeter":-30.0},{"inputMeter":0.0},{"inputMeter":-15.0},{"inputMeter":-100.0}],"OutMeter":)" +
            ordered_json(-(100 + c) / 10.0).dump() + "}";
    channels += "]";
    EXPECT_EQ(decoded(meter_reply(900)),
              R"({"context":{"version":"0.01","channels":)" + channels +
                  R"(,"masterVol":-10.0,"autoEQ":{"progress":5,"state":1,"pos":2,"total":9},"SW_STATE":{"state":3},)"
                  R"("SW_MODE":{"state":4},"POWER_MODE":{"state":6},"ovrc":1,"bleLock":1}})");
    EXPECT_EQ(mirror().old_ae_data["context"]["masterVol"], -10.0);
}

TEST_F(ProtocolTest, MeterDocumentCarriesMasterVolOnlyWhenItChanged)
{
    decoded(meter_reply(900));
    const std::string same = decoded(meter_reply(900));
    EXPECT_EQ(same.find("masterVol"), std::string::npos);
    const std::string changed = decoded(meter_reply(880));
    EXPECT_NE(changed.find(R"("bleLock":1,"masterVol":-12.0}})"), std::string::npos) << changed;
    EXPECT_EQ(decoded(meter_reply(880)).find("masterVol"), std::string::npos);
    EXPECT_EQ(mirror().old_ae_data["context"]["masterVol"], -12.0);
}

TEST_F(ProtocolTest, MeterDocumentCarriesTheAutoEqOutputEnableThatTheEncoderStored)
{
    decoded(meter_reply(900));
    parse_data(std::string("channel-1-aeqOutEnable=1"));
    EXPECT_NE(decoded(meter_reply(900)).find(R"("aeqOutEnable":1)"), std::string::npos);
}

TEST_F(ProtocolTest, AutoEqResultReplyGivesFiveEnabledBands)
{
    Reply r(K_CMD_AUTOEQ_PARAM);
    for (std::size_t i = 0; i < 5; ++i)
        r.at(1 + 5 * i, uint8_t(10 + i)).u16(2 + 5 * i, unsigned(100 + 10 * i)).u16(4 + 5 * i, unsigned(63 * (i + 1)));
    EXPECT_EQ(decoded(r),
              R"({"context":{"version":"0.01","channels":[],"autoEQ":{"bands":[)"
              R"({"gain":-2.0,"freq":63,"enable":1,"q":1.0},{"gain":-1.0,"freq":126,"enable":1,"q":1.1},)"
              R"({"gain":0.0,"freq":189,"enable":1,"q":1.2},{"gain":1.0,"freq":252,"enable":1,"q":1.3},)"
              R"({"gain":2.0,"freq":315,"enable":1,"q":1.4}]}}})");
    EXPECT_TRUE(mirror().latest_b0_data.empty());
}

TEST_F(ProtocolTest, SpectrumSegmentsFillBinsAndOnlySegment4ReturnsTheSpectrum)
{
    const std::string placeholder = R"({"context":{"version":"0.01","channels":[]}})";
    for (uint8_t s = 0; s < 4; ++s) {
        Reply r(K_CMD_AUTOEQ_FFT);
        r.at(1, s);
        for (std::size_t i = 2; i < 64; ++i)
            r.at(i, uint8_t(20 + i - 2 + s));
        EXPECT_EQ(decoded(r), placeholder);
    }
    Reply last(K_CMD_AUTOEQ_FFT);
    last.at(1, 4);
    for (std::size_t i = 2; i < 10; ++i)
        last.at(i, uint8_t(70 + i));
    const std::string text = decoded(last);
    EXPECT_EQ(text.rfind(R"({"context":{"version":"0.01","channels":[],"autoEQ":{"meters":[1,-20,2.34375,-21,)", 0), 0u)
        << text.substr(0, 120);
    const auto meters = ordered_json::parse(text)["context"]["autoEQ"]["meters"];
    ASSERT_EQ(meters.size(), 512u);
    EXPECT_EQ(meters[2 * 61 + 1], -81);  // bin 61, last of segment 0
    EXPECT_EQ(meters[2 * 62].dump(), "145.3125");  // bin 62, first of segment 1
    EXPECT_EQ(meters[496].dump(), "581.25");  // bin 248
    EXPECT_EQ(meters[497], -72);
    EXPECT_EQ(meters[511], -79);
}

TEST_F(ProtocolTest, SpectrumSegmentAbove4ChangesNothing)
{
    Reply r(K_CMD_AUTOEQ_FFT);
    r.at(1, 5).at(2, 99);
    EXPECT_EQ(decoded(r), R"({"context":{"version":"0.01","channels":[]}})");
    for (const auto& v : mirror().latest_b0_data["context"]["autoEQ"]["meters"])
        EXPECT_EQ(v, 0);
}

TEST_F(ProtocolTest, BassReplyPassesTenthsThroughUnrounded)
{
    Reply r(K_CMD_BASS);
    r.at(1, 1).u16(2, 0).u16(4, 800).u16(6, 3).u16(8, 80).u16(10, 25).u16(12, 999);
    r.at(14, 1).u16(15, 90).u16(17, 7).u16(19, 15);
    EXPECT_EQ(decoded(r),
              R"({"context":{"version":"0.01","dBassEnable":1,"dBassThLow":-100.0,"dBassThHi":-20.0,)"
              R"("dBassBoost":0.30000000000000004,"dBassFreq":80.0,"dBassTC":2.5,"sBassEnable":1,)"
              R"("sBassXovFreq":6,"sBassGain":0.7000000000000001,"sBassEffect":1.5}})");
}

class SuperBassNearest : public ProtocolTest, public ::testing::WithParamInterface<std::pair<unsigned, int>> { };

TEST_P(SuperBassNearest, TakesTheNearestEntryAndTheLowerOneOnATie)
{
    Reply r(K_CMD_BASS);
    r.u16(15, GetParam().first);
    EXPECT_EQ(ordered_json::parse(decoded(r))["context"]["sBassXovFreq"], GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Rows, SuperBassNearest,
                         ::testing::Values(std::make_pair(90u, 6), std::make_pair(36u, 2), std::make_pair(450u, 13),
                                           std::make_pair(0u, 0), std::make_pair(20u, 0), std::make_pair(22u, 0),
                                           std::make_pair(500u, 14), std::make_pair(65535u, 14),
                                           std::make_pair(80u, 6)));

TEST_F(ProtocolTest, VersionReplySetsTheMirrorVersionWithoutTrailingNuls)
{
    Reply r(K_CMD_VERSION);
    r.text(1, std::string("V1.2.3\0\0", 8));
    EXPECT_EQ(decoded(r), R"({"context":{"version":"0.01","deviceVersion":"V1.2.3"}})");
    EXPECT_EQ(mirror().device_version(), "V1.2.3");
}

TEST_F(ProtocolTest, VersionReplyReplacesInvalidUtf8AndEscapesNonAscii)
{
    Reply r(K_CMD_VERSION);
    r.text(1,
           "V\xFF"
           "2\xC3\xA9");
    EXPECT_EQ(decoded(r), R"({"context":{"version":"0.01","deviceVersion":"V\ufffd2\u00e9"}})");
    EXPECT_EQ(mirror().device_version(),
              "V\xEF\xBF\xBD"
              "2\xC3\xA9");
}

TEST_F(ProtocolTest, UnknownCommandYieldsTheFallbackDocument)
{
    testing::internal::CaptureStdout();
    Reply r(0x42);
    const std::string doc = decoded(r);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc, R"({"context":{"version":"0.01","channels":[{}]}})");
    EXPECT_NE(log.find("Incorrect command received from usb device 0x42"), std::string::npos);
}

TEST_F(ProtocolTest, TextFormKeepsOnlyDigitsAndCommas)
{
    EXPECT_EQ(parse_url("x[66]y"), std::optional<std::string>(R"({"context":{"version":"0.01","channels":[{}]}})"));
    EXPECT_EQ(parse_url("(180,\t3 ,\n86,49,50)"),
              std::optional<std::string>(R"({"context":{"version":"0.01","deviceVersion":"V12"}})"));
}

class BadFrameText : public ProtocolTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(BadFrameText, IsIgnoredWithALogLineAndLeavesTheMirrorAlone)
{
    const std::string aa = document_text(mirror().latest_aa_data);
    const std::string ab = document_text(mirror().latest_ab_data);
    testing::internal::CaptureStdout();
    const auto doc = parse_url(GetParam());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(doc);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(document_text(mirror().latest_aa_data), aa);
    EXPECT_EQ(document_text(mirror().latest_ab_data), ab);
    EXPECT_TRUE(mirror().latest_acad_data.empty());
    EXPECT_TRUE(mirror().latest_ae_data.empty());
    EXPECT_TRUE(mirror().latest_b0_data.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, BadFrameText,
                         ::testing::Values("", "[]", "no digits", "[256, 1]", "[170, 99999999999999999999]", "[170,,1]",
                                           "[,170]", "[170, 1, ]", "[170, 1, 0]", "[171, 0, 1, 2]", "[172, 0]",
                                           "[173, 1, 1, 7]", "[174, 1, 2, 3]", "[175, 1]", "[176]", "[176, 0, 1, 2]",
                                           "[176, 4, 1, 2, 3]", "[177, 6]", "[178, 1, 0, 0]", "[179, 2]", "[180]"));
