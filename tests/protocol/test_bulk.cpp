// Bulk configuration load: packets, payload blocks, defaults, conversions.
#include "encoder_test_support.h"

namespace {

std::vector<uint8_t> payload_of(const std::vector<Frame>& packets)
{
    std::vector<uint8_t> payload;
    for (std::size_t i = 1; i < packets.size(); ++i)
        payload.insert(payload.end(), packets[i].begin() + 4, packets[i].begin() + 64);
    payload.resize(1082);
    return payload;
}

std::string block(const std::vector<uint8_t>& payload, std::size_t offset, std::size_t size)
{
    return hex_of(Frame(payload.begin() + long(offset), payload.begin() + long(offset + size)));
}

std::vector<uint8_t> packed(const std::string& json, int model = 0)
{
    return payload_of(json_to_binary_bulk(ordered_json::parse(json), model));
}

std::string channel_block(const std::string& json, int c = 0)
{
    return block(packed(json), 4 + 40 * std::size_t(c), 40);
}

const char* K_DEFAULT_CHANNEL_TAIL =
    "00 00 03 E8 00 00 00 00 00 00 00 00 00 00 03 E8 00 00 00 4E 20 01 00 00 14 01 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00";

}  // namespace

TEST_F(ProtocolTest, EmptyDocumentGivesTwentyPacketsOfDefaults)
{
    const auto packets = json_to_binary_bulk(ordered_json::parse(R"({"context":{}})"));
    ASSERT_EQ(packets.size(), 20u);
    EXPECT_EQ(hex_of(packets[0]), hex_of(out_frame("D7 D7 00 01 3A 04 13 00 00 / CD")));
    for (std::size_t i = 1; i < 19; ++i) {
        EXPECT_EQ(packets[i][2], i);
        EXPECT_EQ(packets[i][3], 0);
        EXPECT_EQ(packets[i][64], 0xCD);
    }
    EXPECT_EQ(hex_of(packets[19]), hex_of(out_frame("D7 D7 13 01 00 00 / CD")));
    const auto p = payload_of(packets);
    EXPECT_EQ(block(p, 0, 4), "00 00 03 E8");
    for (int c = 0; c < 8; ++c) {
        char head[8];
        std::snprintf(head, sizeof head, "%02X ", c);
        EXPECT_EQ(block(p, 4 + 40 * std::size_t(c), 40), head + std::string(K_DEFAULT_CHANNEL_TAIL)) << c;
        for (int b = 0; b < 8; ++b) {
            char band[40];
            std::snprintf(band, sizeof band, "%02X %02X 00 07 00 78 03 E8 00", c, b);
            EXPECT_EQ(block(p, 324 + 9 * std::size_t(8 * c + b), 9), band);
        }
        EXPECT_EQ(block(p, 900 + 20 * std::size_t(c), 20),
                  std::string(head) + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    }
    EXPECT_EQ(block(p, 1060, 13), "00 00 00 03 20 00 00 00 50 00 00 00 00");
    EXPECT_EQ(block(p, 1073, 9), "00 00 14 00 01 00 01 00 00");
}

TEST_F(ProtocolTest, HeaderCarriesTheModelId)
{
    EXPECT_EQ(json_to_binary_bulk(ordered_json::object(), 1)[0][8], 1);
    EXPECT_THROW(json_to_binary_bulk(ordered_json::object(), 256), EncodeError);
}

TEST_F(ProtocolTest, EveryChannelKeyLandsInItsByte)
{
    const std::string doc = R"({"context":{"channels":[{"id":5,"Mute":1,"Phase":1,"Vol":-12.5,
        "input":[{"inputGain":50.7},{"inputGain":100},{},{"inputGain":0.1},{"inputGain":99}],
        "Delay":2.5,"group":3,"th":-2.5,"att":4,"rel":5,"bandlpfEnable":1,"bandlpfFreq":8000.9,
        "bandlpfRolloff":7,"bandhpfEnable":1,"bandhpfFreq":40,"bandhpfRolloff":2,"driver":4,
        "aeqOutEnable":1,"limEnable":1,"bypassEQ":1}]}})";
    EXPECT_EQ(channel_block(doc),
              "00 01 01 03 6B 01 FB 03 E8 00 00 00 01 19 03 03 CF 04 05 01 1F 40 07 01 00 28 02 04 "
              "01 01 01 09 C4 00 00 00 00 00 00 00");
}

TEST_F(ProtocolTest, GlobalAndBassKeysLandInTheirBytes)
{
    const auto p = packed(R"({"context":{"srcSel":3,"masterMute":1,"masterVol":-60.0,"dBassEnable":1,
        "dBassThLow":-50.0,"dBassThHi":-10.0,"dBassBoost":6.0,"dBassFreq":120,"dBassTC":2.5,
        "sBassEnable":1,"sBassXovFreq":80,"sBassGain":5,"sBassEffect":0.05}})");
    EXPECT_EQ(block(p, 0, 4), "03 01 01 90");
    EXPECT_EQ(block(p, 1060, 13), "01 01 F4 03 84 00 3C 00 78 00 19 00 00");
    EXPECT_EQ(block(p, 1073, 9), "01 00 50 00 1E 00 01 00 00");
}

struct BulkDelayCase {
    int unit;
    const char* delay;
    const char* tenths;
    const char* micros;
};

class BulkDelay : public ProtocolTest, public ::testing::WithParamInterface<BulkDelayCase> { };

TEST_P(BulkDelay, IsConvertedFromTheMirrorUnitAndRoundedToEven)
{
    mirror().DelayUnit = GetParam().unit;
    const auto block_text =
        channel_block(std::string(R"({"context":{"DelayUnit":0,"channels":[{"Delay":)") + GetParam().delay + "}]}}");
    EXPECT_EQ(block_text.substr(13 * 3, 2), GetParam().tenths);
    EXPECT_EQ(block_text.substr(31 * 3, 5), GetParam().micros);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BulkDelay,
    ::testing::Values(BulkDelayCase{0, "0.25", "02", "00 FA"}, BulkDelayCase{0, "0.35", "04", "01 5E"},
                      BulkDelayCase{0, "12", "64", "27 10"}, BulkDelayCase{1, "343.0", "64", "27 10"},
                      BulkDelayCase{1, "85.75", "19", "09 C4"}, BulkDelayCase{2, "135.03937007874015", "64", "27 10"},
                      BulkDelayCase{0, "-1", "00", "00 00"}));

class SuperBassCrossover : public ProtocolTest,
                           public ::testing::WithParamInterface<std::pair<const char*, const char*>> { };

TEST_P(SuperBassCrossover, IsAnIndexBelow20AndAFrequencyFrom20)
{
    const auto p = packed(std::string(R"({"context":{"sBassXovFreq":)") + GetParam().first + "}}");
    EXPECT_EQ(block(p, 1074, 2), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Rows, SuperBassCrossover,
                         ::testing::Values(std::make_pair("6", "00 50"), std::make_pair("80", "00 50"),
                                           std::make_pair("15", "00 14"), std::make_pair("19", "00 14"),
                                           std::make_pair("-2", "00 14"), std::make_pair("14.9", "01 F4"),
                                           std::make_pair("20", "00 14"), std::make_pair("1000.5", "03 E8")));

TEST_F(ProtocolTest, ChannelNameIsCutTo16Bytes)
{
    const auto p = packed(R"({"context":{"channels":[{"chname":"ABCDEFGHIJKLMNOPQRST"},{"chname":"é é é é é é é"}]}})");
    EXPECT_EQ(block(p, 900, 20), "00 10 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00 00");
    EXPECT_EQ(block(p, 920, 20), "01 10 C3 A9 20 C3 A9 20 C3 A9 20 C3 A9 20 C3 A9 20 C3 00 00");
}

TEST_F(ProtocolTest, ChannelNameThatIsNotUtf8GoesWithAReplacementCharacter)
{
    // A file's "\ud800" is read as the bytes ED A0 80 (configuration files).
    ordered_json doc = ordered_json::parse(R"({"context":{"channels":[{"chname":""}]}})");
    doc["context"]["channels"][0]["chname"] = "A\xED\xA0\x80"
                                              "B\xFF";
    const auto p = payload_of(json_to_binary_bulk(doc));
    EXPECT_EQ(block(p, 900, 12), "00 08 41 EF BF BD 42 EF BF BD 00 00");
}

TEST_F(ProtocolTest, ShortBandListIsFilledWithDefaultBands)
{
    const auto p = packed(R"({"context":{"channels":[{},{"band":[{"gain":5.5,"freq":200,"q":1.4,"filter":2,"enable":1},
        {"gain":-12},{"q":20}]}]}})");
    EXPECT_EQ(block(p, 324 + 9 * 8, 9), "01 00 01 0E 00 AF 00 C8 02");
    EXPECT_EQ(block(p, 324 + 9 * 9, 9), "01 01 00 07 00 00 03 E8 00");
    EXPECT_EQ(block(p, 324 + 9 * 10, 9), "01 02 00 C8 00 78 03 E8 00");
    for (std::size_t b = 3; b < 8; ++b)
        EXPECT_EQ(block(p, 324 + 9 * (8 + b), 9), "01 0" + std::to_string(b) + " 00 07 00 78 03 E8 00");
}

TEST_F(ProtocolTest, BulkLoadNeitherReadsNorChangesTheMirrorBeyondTheDelayUnit)
{
    set_known_mirror("11100000", 0);
    const std::string before = document_text(mirror().latest_ab_data) + document_text(mirror().latest_aa_data);
    EXPECT_EQ(channel_block(R"({"context":{}})", 1).substr(0, 14), "01 00 00 03 E8");
    EXPECT_EQ(document_text(mirror().latest_ab_data) + document_text(mirror().latest_aa_data), before);
}

class BulkFailure : public ProtocolTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(BulkFailure, FailsWithoutPackets)
{
    EXPECT_THROW(json_to_binary_bulk(ordered_json::parse(GetParam())), EncodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BulkFailure,
    ::testing::Values(R"([1,2])", R"({"context":5})", R"({"context":{"channels":{}}})",
                      R"({"context":{"channels":[5]}})", R"({"context":{"channels":[{"Vol":"abc"}]}})",
                      R"({"context":{"channels":[{"Vol":null}]}})", R"({"context":{"channels":[{"Mute":256}]}})",
                      R"({"context":{"channels":[{"Mute":-1}]}})", R"({"context":{"channels":[{"input":[{},{},{}]}]}})",
                      R"({"context":{"channels":[{"input":5}]}})",
                      R"({"context":{"channels":[{"input":[1,{},{},{}]}]}})",
                      R"({"context":{"channels":[{"band":[7]}]}})", R"({"context":{"channels":[{"band":[{"q":30}]}]}})",
                      R"({"context":{"srcSel":"x"}})", R"({"context":{"sBassXovFreq":"x"}})",
                      R"({"context":{"masterVol":[1]}})", R"({"context":{"channels":[{"Delay":"soon"}]}})",
                      // Codes that would not fit their 16-bit field.
                      R"({"context":{"dBassFreq":70000}})", R"({"context":{"dBassThLow":-101}})",
                      R"({"context":{"sBassXovFreq":70000}})", R"({"context":{"channels":[{"band":[{"freq":-5}]}]}})",
                      R"({"context":{"channels":[{"Vol":-1000000}]}})", R"({"context":{"channels":[{"Vol":-120}]}})",
                      R"({"context":{"channels":[{"th":-105}]}})",
                      R"({"context":{"channels":[{"bandlpfFreq":70000}]}})",
                      R"({"context":{"channels":[{"input":[{"inputGain":-1},{},{},{}]}]}})",
                      R"({"context":{"channels":[{"band":[{"gain":-50}]}]}})", R"({"context":{"masterVol":-99999}})"));

struct PackedValueCase {
    const char* document;
    std::size_t offset;
    std::size_t size;
    const char* bytes;
};

std::ostream& operator<<(std::ostream& os, const PackedValueCase& c)
{
    return os << c.document;
}

class PackedValue : public ProtocolTest, public ::testing::WithParamInterface<PackedValueCase> { };

// Values outside their documented range go out as the file gives them when
// their code fits the field (the validation warns about them first); only the
// super bass gain and effect are limited to 0.1 to 3.0.
TEST_P(PackedValue, LandsAsTheFileGivesIt)
{
    EXPECT_EQ(block(packed(GetParam().document), GetParam().offset, GetParam().size), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PackedValue,
    ::testing::Values(PackedValueCase{R"({"context":{"channels":[{"Vol":7}]}})", 4 + 3, 2, "04 2E"},
                      PackedValueCase{R"({"context":{"channels":[{"th":-99}]}})", 4 + 15, 2, "00 0A"},
                      PackedValueCase{R"({"context":{"channels":[{"bandlpfFreq":25000}]}})", 4 + 20, 2, "61 A8"},
                      PackedValueCase{R"({"context":{"channels":[{"bandhpfFreq":5}]}})", 4 + 24, 2, "00 05"},
                      PackedValueCase{R"({"context":{"channels":[{"input":[{"inputGain":150},{},{},{}]}]}})", 4 + 5,
                                      2, "05 DC"},
                      PackedValueCase{R"({"context":{"channels":[{"band":[{"gain":15}]}]}})", 324 + 4, 2, "01 0E"},
                      PackedValueCase{R"({"context":{"masterVol":-70}})", 2, 2, "01 2C"},
                      PackedValueCase{R"({"context":{"sBassGain":0,"sBassEffect":5}})", 1073 + 3, 4, "00 01 00 1E"}));

TEST_F(ProtocolTest, NumbersWrittenAsTextAndBooleansAreAccepted)
{
    EXPECT_EQ(channel_block(R"({"context":{"channels":[{"Vol":"-12.5","Mute":true}]}})").substr(0, 14),
              "00 01 00 03 6B");
    EXPECT_EQ(channel_block(R"({"context":{"channels":[{"chname":12}]}})", 0), channel_block("{}"));
    EXPECT_EQ(block(packed(R"({"context":{"channels":[{"chname":12}]}})"), 900, 4), "00 02 31 32");
}

TEST(HexDump, WritesRowsOf16BytesLedByTheirOffset)
{
    const auto lines = hex_dump_lines(out_frame("D7 D7 00 01 3A 04 13 00 01 / CD"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "00: D7 D7 00 01 3A 04 13 00 01 00 00 00 00 00 00 00");
    EXPECT_EQ(lines[4], "40: CD");
}
