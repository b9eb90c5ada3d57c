// Request strings that no page sends: each has a bounded cost, never sends
// a wrapped value or a factory reset, and logs a few lines.
#include <algorithm>

#include "capped_log.h"
#include "encoder_test_support.h"
#include "mirror.h"
#include "output_channel.h"

namespace {

std::string repeated(const std::string& item, std::size_t times)
{
    std::string out;
    out.reserve((item.size() + 1) * times);
    for (std::size_t i = 0; i < times; ++i)
        out += (i ? "&" : "") + item;
    return out;
}

std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Frames and what the call wrote to standard output.
struct Logged {
    std::vector<Frame> frames;
    std::string log;
};

Logged encode_logged(const std::string& request)
{
    testing::internal::CaptureStdout();
    Logged out;
    try {
        out.frames = parse_data(request).first;
    } catch (...) {
        out.log = testing::internal::GetCapturedStdout();
        throw;
    }
    out.log = testing::internal::GetCapturedStdout();
    return out;
}

}  // namespace

// --- a bounded cost per request ---------------------------------------------

struct RefusedRequest {
    const char* name;
    std::string request;
};

class RefusedWhole : public ProtocolTest, public ::testing::WithParamInterface<RefusedRequest> { };

TEST_P(RefusedWhole, AboveTheLimitsWithOneError)
{
    set_known_mirror();
    const std::string before = document_text(mirror().latest_acad_data);
    EXPECT_THROW(encode_logged(GetParam().request), EncodeError);
    EXPECT_EQ(document_text(mirror().latest_acad_data), before);
}

// The reproductions of the hang (20,000 copies of one band item, 480 KB) and
// of the runaway memory (a million empty items).
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedWhole,
    ::testing::Values(RefusedRequest{"BandFreq20000Times", repeated("channel-0-band-0-freq=5", 20000)},
                      RefusedRequest{"Band9_20000Times", repeated("channel-0-band-9-freq=100", 20000)},
                      RefusedRequest{"FilterText20000Times", repeated("channel-0-bandlpfFreq=x", 20000)},
                      RefusedRequest{"AMillionAmpersands", std::string(1000000, '&')},
                      RefusedRequest{"OneItemTooMany", repeated("srcSel=1", K_REQUEST_MAX_ITEMS + 1)},
                      RefusedRequest{"OneByteTooMany",
                                     "channel-0-chname=" + std::string(K_REQUEST_MAX_BYTES - 16, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, RequestAtTheLimitsIsEncoded)
{
    set_known_mirror();
    EXPECT_EQ(parse_data(repeated("channel-0-Phase=1", K_REQUEST_MAX_ITEMS)).second, int(K_REQUEST_MAX_ITEMS));
    EXPECT_EQ(parse_data("channel-0-chname=" + std::string(K_REQUEST_MAX_BYTES - 17, 'a')).second, 1);
}

TEST_F(ProtocolTest, EmptyAndUnknownItemsYieldTheAllZeroFrameEachAndOneLine)
{
    set_known_mirror();
    const Logged out = encode_logged(std::string(3000, '&') + "channel-2-foo=1&MasterVol=1&DelayUnit=1&srcSel=2");
    ASSERT_EQ(out.frames.size(), 3004u);
    for (std::size_t i = 0; i < 3003; ++i)
        ASSERT_EQ(out.frames[i], build_zero_frame()) << i;
    EXPECT_EQ(hex_of(out.frames.back()), hex_of(out_frame("F2 F2 00 02")));
    EXPECT_EQ(line_count(out.log), 1u) << out.log;
    EXPECT_NE(
        out.log.find("All-zero frame for 3002 request items that are empty or not recognised: '', '', '', '', ''"),
        std::string::npos)
        << out.log;
    EXPECT_NE(out.log.find("and 2997 more"), std::string::npos) << out.log;
}

TEST(UnknownRequestItems, AreTheItemsThatYieldTheAllZeroFrameWhateverTheMirrorHolds)
{
    EXPECT_EQ(unknown_request_items("channel-2-Vol=-12.5&noSuchKey=1&&DelayUnit=1&channel-2-foo=1&"
                                    "channel-1-input-3=100&channel-0&channel-2-inputMeter=-30&srcSel=x&"
                                    "channel-9-Vol=1&channel-1-input-0-inputGain=50"),
              (std::vector<std::string>{"noSuchKey=1", "", "DelayUnit=1", "channel-2-foo=1", "channel-1-input-3=100",
                                        "channel-0"}));
    EXPECT_TRUE(unknown_request_items("").empty());
    EXPECT_TRUE(unknown_request_items("masterVol=-10&channel-0-band-1-gain=2").empty());
}

TEST_F(ProtocolTest, AllZeroFramesStayWithinTheItemLimit)
{
    set_known_mirror();
    EXPECT_EQ(encode_logged(std::string(K_REQUEST_MAX_ITEMS - 1, '&')).frames.size(), K_REQUEST_MAX_ITEMS);
    EXPECT_THROW(encode_logged(std::string(K_REQUEST_MAX_ITEMS, '&')), EncodeError);
}

TEST_F(ProtocolTest, ManyFailingItemsWriteAFewLines)
{
    set_known_mirror();
    const Logged out = encode_logged(repeated("channel-0-Vol=x", K_REQUEST_MAX_ITEMS));
    EXPECT_EQ(out.frames.size(), K_REQUEST_MAX_ITEMS);  // a failed item keeps its all-zero frame
    EXPECT_LE(line_count(out.log), K_LOG_MAX_LINES + 1) << out.log;
    EXPECT_NE(out.log.find("and " + std::to_string(K_REQUEST_MAX_ITEMS - K_LOG_MAX_LINES) + " more"),
              std::string::npos);
}

TEST_F(ProtocolTest, LongFailingValueIsLoggedShort)
{
    set_known_mirror();
    const Logged out = encode_logged("channel-0-Vol=" + std::string(200000, 'x'));
    EXPECT_LT(out.log.size(), 1000u);
}

TEST_F(ProtocolTest, RepeatedRejectedBandItemsAreGatheredOnce)
{
    // Rejected items add no mark, so every copy is encoded again; each copy
    // looks its values up instead of scanning the whole string.
    set_known_mirror();
    const Logged out = encode_logged(repeated("channel-0-band-0-freq=5", K_REQUEST_MAX_ITEMS));
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.log.empty());
}

TEST_F(ProtocolTest, LaterBandValuesOverrideEarlierOnesAcrossTheString)
{
    set_known_mirror();
    const auto [frames, count] = parse_data(std::string(
        "channel-2-band-3-gain=1&channel-1-band-3-gain=9&channel-02-band-03-gain=2&channel-2-bandlpfFreq=100&"
        "channel-2-bandlpfFreq=200"));
    EXPECT_EQ(frames_hex(frames),
              expected_hex("FB FB 02 01 03 0E 00 8C 00 64 02 00|FB FB 01 00 03 07 00 D2 03 E8 00 00|"
                           "FD FD 02 01 00 03 00 00 00 C8 00"));
}

// --- values: sent as given, or refused when the field cannot carry them ------

struct RangeCase {
    const char* request;
    const char* frames;  // "" for none; "throws" when the whole call fails
};

std::ostream& operator<<(std::ostream& os, const RangeCase& c)
{
    return os << c.request;
}

class ValueRanges : public ProtocolTest, public ::testing::WithParamInterface<RangeCase> { };

TEST_P(ValueRanges, GoOutAsGivenOrAreRefusedNeverWrapped)
{
    set_known_mirror();
    mirror().latest_aa_data["context"]["masterVol"] = -20.0;
    if (std::string(GetParam().frames) == "throws") {
        EXPECT_THROW(encode_logged(GetParam().request), EncodeError);
        return;
    }
    const Logged out = encode_logged(GetParam().request);
    EXPECT_EQ(frames_hex(out.frames), expected_hex(GetParam().frames));
}

INSTANTIATE_TEST_SUITE_P(Rows, ValueRanges,
                         ::testing::Values(
                             // Outside the documented range, the code fits: as given.
                             RangeCase{"channel-0-Vol=5", "F0 F0 00 00 04 1A 00 CB"},
                             RangeCase{"masterVol=-70", "F3 F3 00 00 01 2C"},
                             RangeCase{"masterVol=3", "F3 F3 00 00 04 06"},
                             RangeCase{"channel-3-th=-50", "E6 E6 03 01 01 F4"},
                             RangeCase{"channel-1-input-0-inputGain=150", "F4 F4 01 00 05 DC"},
                             RangeCase{"channel-2-band-3-gain=50", "FB FB 02 01 03 0E 02 6C 00 64 02 00"},
                             RangeCase{"channel-2-band-3-gain=15", "FB FB 02 01 03 0E 01 0E 00 64 02 00"},
                             RangeCase{"channel-0-bandlpfFreq=25000", "FD FD 00 01 00 03 00 00 61 A8 00"},
                             RangeCase{"channel-0-bandhpfFreq=5", "FE FE 00 00 00 02 00 00 00 05 00"},
                             RangeCase{"sBassGain=10", "E7 E7 02 00 64"}, RangeCase{"sBassGain=0", "E7 E7 02 00 00"},
                             RangeCase{"sBassEffect=0", "E7 E7 03 00 00"},
                             // The code does not fit its field: a channel item fails (the
                             // all-zero frame), an item of the whole box fails the call.
                             RangeCase{"channel-0-Vol=-1000000", "00"}, RangeCase{"channel-0-Vol=-120", "00"},
                             RangeCase{"channel-3-th=-105", "00"}, RangeCase{"channel-3-th=1e300", "00"},
                             RangeCase{"channel-1-input-0-inputGain=-7000", "00"},
                             RangeCase{"channel-1-input-0-inputGain=7000", "00"},
                             RangeCase{"channel-2-band-3-gain=-10000", "00"},
                             RangeCase{"channel-0-bandhpfFreq=-5", "00"}, RangeCase{"channel-0-bandlpfFreq=65536", "00"},
                             RangeCase{"masterVol=-99999", "throws"}, RangeCase{"sBassGain=-0.1", "throws"},
                             RangeCase{"dBassBoost=-5", "throws"}, RangeCase{"dBassBoost=7000", "throws"},
                             RangeCase{"dBassThLow=-101", "throws"}, RangeCase{"dBassThHi=99999", "throws"},
                             RangeCase{"dBassFreq=70000", "throws"},
                             RangeCase{"dBassTC=-0.01", "E8 E8 05 00 00"},  // the code truncates to 0
                             RangeCase{"dBassFreq=65535", "E8 E8 02 FF FF"}));

TEST_F(ProtocolTest, ValueOutsideItsDocumentedRangeIsSentAsGivenWithALogLine)
{
    set_known_mirror();
    const Logged out = encode_logged("channel-0-Vol=5");
    EXPECT_NE(out.log.find("channel-0-Vol: 5 is outside the documented -100 to 0; sent as given"), std::string::npos)
        << out.log;
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][0]["Vol"], 5.0);
}

TEST_F(ProtocolTest, ValueWhoseCodeDoesNotFitIsRefusedWithALogLineAndLeavesTheMirror)
{
    set_known_mirror();
    const Logged out = encode_logged("channel-0-Vol=-1000000");
    EXPECT_NE(out.log.find("Error: channel-0-Vol: code -9999000 does not fit 16 bits"), std::string::npos) << out.log;
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][0]["Vol"], -20.0);
}

TEST_F(ProtocolTest, MirrorVolumeThatDoesNotFitFailsTheMuteItem)
{
    set_known_mirror();
    mirror().latest_ab_data["context"]["channels"][0]["Vol"] = -1000.0;
    EXPECT_EQ(frames_hex(parse_data(std::string("channel-0-Mute=1")).first), expected_hex("00"));
}

struct DelayUnitCase {
    int unit;
    const char* frames;
};

std::ostream& operator<<(std::ostream& os, const DelayUnitCase& c)
{
    return os << "unit " << c.unit;
}

class DelayUnits : public ProtocolTest, public ::testing::WithParamInterface<DelayUnitCase> { };

// The unit byte echoes the mirror's unit; a unit the conversions do not know
// counts in ms; only a unit that does not fit its byte fails the item.
TEST_P(DelayUnits, AreEchoedWhenTheyFitTheirByte)
{
    set_known_mirror("00000000", GetParam().unit);
    EXPECT_EQ(frames_hex(parse_data(std::string("channel-0-Delay=1")).first), expected_hex(GetParam().frames));
}

INSTANTIATE_TEST_SUITE_P(Rows, DelayUnits,
                         ::testing::Values(DelayUnitCase{0, "FA FA 00 00 00 00 03 E8"},
                                           DelayUnitCase{2, "FA FA 00 02 00 00 03 E8"},
                                           DelayUnitCase{3, "FA FA 00 03 00 00 03 E8"},
                                           DelayUnitCase{99, "FA FA 00 63 00 00 03 E8"},
                                           DelayUnitCase{255, "FA FA 00 FF 00 00 03 E8"},
                                           DelayUnitCase{-1, "00"}, DelayUnitCase{300, "00"}));

// --- factory reset -------------------------------------------------------------

class FactoryResetText : public ProtocolTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(FactoryResetText, IsRefusedByTheEncoderAndFoundByTheCheck)
{
    set_known_mirror();
    EXPECT_TRUE(holds_factory_reset(GetParam()));
    std::vector<Frame> frames;
    try {
        frames = encode_logged(GetParam()).frames;
    } catch (const EncodeError&) { }
    for (const Frame& f : frames)
        EXPECT_NE(f[0], K_CMD_FACTORY_RESET) << hex_of(f);
}

// The reproductions: each sent the reset frame without the question.
INSTANTIATE_TEST_SUITE_P(Rows, FactoryResetText,
                         ::testing::Values("factoryReset=+165", "factoryReset= 165", "factoryReset=0165",
                                           "factoryReset=\t165", "channel-0-Vol=1&factoryReset=+165",
                                           "factoryReset=165", "factoryReset=1", "factoryReset", " factoryReset=165",
                                           "factoryreset=165", "srcSel=1&\tFactoryReset\t=165&presetLoad=2"));

TEST(FactoryReset, OtherTextsHoldNone)
{
    for (const char* text : {"", "srcSel=1", "channel-0-factoryReset=1", "factoryResetX=1", "x=factoryReset",
                             "factory Reset=1", "wizard=1&factoryReset2=1"})
        EXPECT_FALSE(holds_factory_reset(text)) << text;
}

TEST(FactoryReset, TheConfirmedResetHasItsOwnEntry)
{
    EXPECT_EQ(hex_of(encode_factory_reset(165)), hex_of(out_frame("D0 D0 A5")));
    EXPECT_THROW(encode_factory_reset(256), EncodeError);
    EXPECT_THROW(encode_factory_reset(-1), EncodeError);
}

// --- impossible channels ---------------------------------------------------------

TEST(ChannelIndexOf, OnlyChannelsTheBoxHas)
{
    struct Row {
        const char* request;
        int outputs;
        std::optional<int> index;
    };
    for (const Row& r :
         {Row{"channel-0-loadEQ=1", 8, 0}, Row{"channel-7-loadRefCurve=1", 8, 7}, Row{"channel-3-resetGraph=1", 4, 3},
          Row{"channel-4-loadEQ=1", 4, std::nullopt}, Row{"channel-8-loadEQ=1", 8, std::nullopt},
          Row{"channel-99-loadEQ=1", 8, std::nullopt}, Row{"channel-2147483647-loadRefCurve=1", 8, std::nullopt},
          Row{"channel-99999999999999999999-loadEQ=1", 8, std::nullopt}, Row{"channel--1-loadEQ=1", 8, std::nullopt},
          Row{"channel-x-loadEQ=1", 8, std::nullopt}, Row{"channel-1", 8, std::nullopt},
          Row{"xchannel-1-loadEQ=1", 8, std::nullopt}, Row{"channel- 2 -loadEQ=1", 8, 2}})
        EXPECT_EQ(channel_index_of(r.request, r.outputs), r.index) << r.request;
}

TEST(OutputChannel, OnlyIndicesOfTheModelsOutputs)
{
    EXPECT_EQ(OutputChannel::from(7)->number(), 8);
    EXPECT_EQ(OutputChannel::from(3, 4)->index(), 3);
    for (const auto& [index, outputs] : std::vector<std::pair<long long, int>>{
             {8, 8}, {4, 4}, {-1, 8}, {2147483647LL, 8}, {2147483648LL, 8}, {0, 0}, {0, 9}})
        EXPECT_FALSE(OutputChannel::from(index, outputs)) << index << " of " << outputs;
}
