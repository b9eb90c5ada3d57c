// Comparing configuration documents as the wire encodes them, and the
// request strings that turn one into the other.
#include <map>

#include <gtest/gtest.h>

#include "document_compare.h"
#include "mirror.h"
#include "parser_html.h"
#include "payload_layout.h"
#include "safety_test_support.h"

namespace {

// A value of each setting that encodes differently from its default.
ordered_json other_value(const std::string& key)
{
    static const std::map<std::string, ordered_json> values = {{"srcSel", 1},
                                                               {"masterMute", 1},
                                                               {"masterVol", -10.0},
                                                               {"dBassEnable", 1},
                                                               {"dBassThLow", -50.0},
                                                               {"dBassThHi", -10.0},
                                                               {"dBassBoost", 3.0},
                                                               {"dBassFreq", 60},
                                                               {"dBassTC", 1.0},
                                                               {"sBassEnable", 1},
                                                               {"sBassXovFreq", 3},
                                                               {"sBassGain", 1.0},
                                                               {"sBassEffect", 2.0},
                                                               {"driver", 2},
                                                               {"group", 2},
                                                               {"Vol", -5.0},
                                                               {"Mute", 1},
                                                               {"Phase", 1},
                                                               {"inputGain", 30.0},
                                                               {"Delay", 1.5},
                                                               {"limEnable", 1},
                                                               {"th", -3.0},
                                                               {"att", 5},
                                                               {"rel", 7},
                                                               {"bandlpfEnable", 1},
                                                               {"bandlpfFreq", 5000},
                                                               {"bandlpfRolloff", 2},
                                                               {"bandhpfEnable", 1},
                                                               {"bandhpfFreq", 80},
                                                               {"bandhpfRolloff", 3},
                                                               {"aeqOutEnable", 1},
                                                               {"bypassEQ", 1},
                                                               {"enable", 1},
                                                               {"freq", 200},
                                                               {"gain", 3.5},
                                                               {"q", 2.0},
                                                               {"filter", 2},
                                                               {"chname", "Sub"}};
    return values.at(key);
}

// A document holding only `id` set to `value`.
ordered_json document_with(const SettingId& id, const ordered_json& value)
{
    ordered_json doc = {{"context", ordered_json::object()}};
    ordered_json& ctx = doc["context"];
    if (id.channel < 0) {
        ctx[id.key] = value;
        return doc;
    }
    ctx["channels"] = ordered_json::array();
    for (int c = 0; c <= id.channel; ++c)
        ctx["channels"].push_back(ordered_json::object());
    ordered_json& ch = ctx["channels"][std::size_t(id.channel)];
    if (id.key == "inputGain") {
        ch["input"] = ordered_json::array();
        for (int i = 0; i < 4; ++i)
            ch["input"].push_back({{"inputGain", i == id.index ? value : ordered_json(0.0)}});
    } else if (id.index >= 0) {
        ch["band"] = ordered_json::array();
        for (int b = 0; b <= id.index; ++b)
            ch["band"].push_back(ordered_json::object());
        ch["band"][std::size_t(id.index)][id.key] = value;
    } else {
        ch[id.key] = value;
    }
    return doc;
}

class DocumentCompare : public ::testing::Test {
protected:
    void SetUp() override { mirror().reset_for_tests(); }
};

}  // namespace

TEST_F(DocumentCompare, EverySettingOfTheLoadIsSeenAloneAndInItsChannel)
{
    std::size_t checked = 0;
    for (const PayloadField& f : payload_fields()) {
        SCOPED_TRACE(f.label + " of channel " + std::to_string(f.id.channel));
        const ordered_json doc = document_with(f.id, other_value(f.id.key));
        const DocumentDiff diff = compare_documents(ordered_json{{"context", ordered_json::object()}}, doc);
        ASSERT_TRUE(diff.ok) << diff.error;
        ASSERT_EQ(diff.count(), 1u);
        EXPECT_EQ(diff.groups[0].channel, f.id.channel);
        EXPECT_EQ(diff.groups[0].title, f.id.channel < 0 ? "General" : "OUT " + std::to_string(f.id.channel + 1));
        const SettingChange& change = diff.groups[0].changes[0];
        EXPECT_EQ(change.id, f.id);
        EXPECT_TRUE(change.from_default);
        EXPECT_EQ(change.from, f.fallback);
        EXPECT_EQ(change.to, other_value(f.id.key));
        ++checked;
    }
    // 13 settings of the whole box, 8 × (18 + 4 inputs + 8 × 5 band values + name).
    EXPECT_EQ(checked, 13u + 8u * (18u + 4u + 40u + 1u));
}

TEST_F(DocumentCompare, ValuesThatEncodeAlikeAreEqual)
{
    struct Case {
        SettingId id;
        ordered_json a, b;
        bool equal;
    };
    const Case cases[] = {
        {{2, -1, "Vol"}, -10.0, -9.96, true},
        {{2, -1, "Vol"}, -10.0, -10.04, false},
        {{2, -1, "Vol"}, -10.0, -10, true},
        {{2, -1, "Vol"}, "-10.0", -10.0, true},
        {{1, 3, "gain"}, 1.0, 1.04, true},
        {{1, 3, "gain"}, 1.0, 1.1, false},
        {{1, 3, "freq"}, 1000, 1000.4, true},
        {{1, 3, "q"}, 0.7, 0.71, true},
        {{1, 3, "q"}, 0.7, 0.8, false},
        // Outside the documented range the load still sends each value as it is.
        {{-1, -1, "masterVol"}, -60.0, -70.0, false},
        // The load limits the super bass gain to 0.1 to 3.0.
        {{-1, -1, "sBassGain"}, 0.0, 0.1, true},
        {{0, -1, "Delay"}, 1.0, 1.0004, true},
        {{0, -1, "Delay"}, 1.0, 1.002, false},
        {{0, -1, "chname"}, "Left Tweeter 1234", "Left Tweeter 1234567", true},
        {{0, -1, "chname"}, "Left", "left", false},
        {{-1, -1, "sBassXovFreq"}, 0, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.key + ": " + c.a.dump() + " and " + c.b.dump());
        const DocumentDiff diff = compare_documents(document_with(c.id, c.a), document_with(c.id, c.b));
        ASSERT_TRUE(diff.ok) << diff.error;
        EXPECT_EQ(diff.empty(), c.equal);
    }
}

TEST_F(DocumentCompare, DelaysAreComparedInTheirOwnUnits)
{
    ordered_json ms = document_with({3, -1, "Delay"}, 1.0);
    ordered_json cm = document_with({3, -1, "Delay"}, 34.3);
    cm["context"]["DelayUnit"] = 1;
    EXPECT_TRUE(compare_documents(ms, cm).empty());
    // The box is in centimetres: the request is written in its unit.
    cm["context"]["channels"][3]["Delay"] = 68.6;
    const DocumentDiff diff = compare_documents(cm, ms);
    ASSERT_EQ(diff.count(), 1u);
    EXPECT_EQ(difference_requests(diff, cm, ms), std::vector<std::string>{"channel-3-Delay=34.3"});
}

TEST_F(DocumentCompare, DelaysCanBeReadAsTheBulkLoadReadsThem)
{
    ordered_json box = document_with({3, -1, "Delay"}, 1.0);
    ordered_json file = document_with({3, -1, "Delay"}, 34.3);
    file["context"]["DelayUnit"] = 1;
    CompareOptions as_loaded;
    as_loaded.delay_unit = 0;  // the box shows milliseconds; the load reads 34.3 ms
    const DocumentDiff diff = compare_documents(box, file, as_loaded);
    ASSERT_EQ(diff.count(), 1u);
    // In the box's unit, the document means what it says.
    const ordered_json in_ms = with_delays_in_unit(file, 0);
    EXPECT_EQ(in_ms["context"]["DelayUnit"], 0);
    EXPECT_DOUBLE_EQ(in_ms["context"]["channels"][3]["Delay"].get<double>(), 1.0);
    EXPECT_TRUE(compare_documents(box, in_ms, as_loaded).empty());
    EXPECT_EQ(with_delays_in_unit(box, 0), box);
}

TEST_F(DocumentCompare, ChangesAreGroupedByChannelWithTheWholeBoxFirst)
{
    const ordered_json box = full_document();
    ordered_json file = box;
    file["context"]["channels"][2]["band"][1]["gain"] = 4.5;
    file["context"]["channels"][2]["Vol"] = -1.0;
    file["context"]["channels"][0]["Mute"] = 1;
    file["context"]["masterVol"] = -3.0;
    file["context"]["channels"][5]["Vol"] = -15.0 + 0.01;  // -15.0 in the box: same code
    const DocumentDiff diff = compare_documents(box, file);
    ASSERT_TRUE(diff.ok);
    const std::vector<std::string> expected = {"General: master volume -10.0 dB → -3.0 dB", "OUT 1: mute off → on",
                                               "OUT 3: volume -18.0 dB → -1.0 dB",
                                               "OUT 3: gain band 2 -2.5 dB → 4.5 dB"};
    EXPECT_EQ(describe_diff(diff), expected);
    EXPECT_EQ(describe_diff(diff, 3), (std::vector<std::string>{expected[0], expected[1], "… and 2 more"}));
}

TEST_F(DocumentCompare, ValuesAreShownWithTheirUnitsAndNames)
{
    struct Case {
        SettingId id;
        ordered_json value;
        int delay_unit;
        const char* shown;
    };
    const Case cases[] = {
        {{2, 1, "freq"}, 120, 0, "120 Hz"},
        {{2, -1, "bandhpfFreq"}, 80, 0, "80 Hz"},
        {{-1, -1, "dBassTC"}, 2.5, 0, "2.5 ms"},
        {{2, -1, "th"}, -3.0, 0, "-3.0 dB"},
        {{2, 1, "q"}, 1.4, 0, "1.4"},
        {{2, -1, "Delay"}, 1.25, 0, "1.25 ms"},
        {{2, -1, "Delay"}, 34.3, 1, "34.3 cm"},
        {{2, -1, "Delay"}, 13.5, 2, "13.5 inch"},
        {{2, -1, "Delay"}, 13.5, 3, "13.5"},
        {{2, -1, "Phase"}, 1, 0, "180°"},
        {{2, -1, "limEnable"}, 0, 0, "off"},
        {{2, -1, "Mute"}, 2, 0, "2"},
        {{2, 3, "filter"}, 2, 0, "Low Shelf"},
        {{2, 3, "filter"}, 8, 0, "8"},
        {{2, -1, "bandlpfRolloff"}, 12, 0, "LR -24dB/Oct"},
        {{2, -1, "driver"}, 1, 0, "Subwoofer"},
        {{-1, -1, "srcSel"}, 3, 0, "Bluetooth"},
        {{-1, -1, "sBassXovFreq"}, 6, 0, "80 Hz"},
        {{-1, -1, "sBassXovFreq"}, 80, 0, "80 Hz"},
        {{-1, -1, "sBassXovFreq"}, 19, 0, "20 Hz"},
        {{2, -1, "att"}, 3, 0, "3"},
        {{2, -1, "chname"}, "Sub \"L\"", 0, "\"Sub \\\"L\\\"\""},
        {{2, -1, "Vol"}, "loud", 0, "\"loud\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_in_words(c.id, c.value, c.delay_unit), c.shown) << c.id.key << " " << c.value.dump();
}

TEST_F(DocumentCompare, ChannelsTheBoxDoesNotHaveAreLeftOut)
{
    const ordered_json box = full_document();
    const ordered_json file = full_document(1);
    CompareOptions istra;
    istra.output_channels = 4;
    const DocumentDiff diff = compare_documents(box, file, istra);
    ASSERT_TRUE(diff.ok);
    for (const ChannelChanges& g : diff.groups)
        EXPECT_LT(g.channel, 4);
    EXPECT_EQ(diff.groups.size(), 5u);
}

TEST_F(DocumentCompare, AFileTheLoadWouldRefuseIsNotCompared)
{
    const std::vector<ordered_json> refused = {
        ordered_json::array(),
        {{"context", {{"channels", {{{"Vol", "loud"}}}}}}},
        {{"context", {{"channels", {{{"input", {{{"inputGain", 1.0}}}}}}}}}},
        {{"context", {{"channels", {{{"band", {{{"freq", 1e9}}}}}}}}}},
    };
    for (const ordered_json& doc : refused) {
        const DocumentDiff diff = compare_documents(full_document(), doc);
        EXPECT_FALSE(diff.ok) << doc.dump();
        EXPECT_NE(diff.error.find("the second document"), std::string::npos) << diff.error;
        EXPECT_TRUE(difference_requests(diff, full_document(), doc).empty());
    }
}

TEST_F(DocumentCompare, RequestsCarryWholeBandsFiltersAndEncodedNames)
{
    const ordered_json box = full_document();
    ordered_json next = box;
    ordered_json& ch = next["context"]["channels"][1];
    ch["band"][2]["gain"] = 6.0;
    ch["bandhpfFreq"] = 45;
    ch["chname"] = "L&R = 100%";
    ch["input"][3]["inputGain"] = 25.0;
    ch["Vol"] = -10.0;
    ch["driver"] = 3;
    next["context"]["masterVol"] = -12.0;
    const DocumentDiff diff = compare_documents(box, next);
    const std::vector<std::string> expected = {
        "channel-1-driver=3",
        "channel-1-group=0",
        "channel-1-Vol=-10.0",
        "channel-1-input-3-inputGain=25.0&channel-1-insrc-3=1",
        "channel-1-bandhpfEnable=1&channel-1-bandhpfFreq=45&channel-1-bandhpfRolloff=2",
        "channel-1-band-2-enable=1&channel-1-band-2-freq=150&channel-1-band-2-gain=6.0&channel-1-band-2-q=1.0&"
        "channel-1-band-2-filter=0",
        "channel-1-chname=" + percent_encode_value("L&R = 100%"),
        "masterVol=-12.0",
    };
    EXPECT_EQ(difference_requests(diff, box, next), expected);
    // Each request is one frame (the input gain and its source two).
    mirror().latest_ab_data = box;
    mirror().latest_acad_data = box;
    mirror().latest_aa_data = box;
    std::size_t frames = 0;
    for (const std::string& r : expected)
        frames += parse_data(r).first.size();
    EXPECT_EQ(frames, expected.size() + 1);
}

TEST_F(DocumentCompare, ASmallDocumentLeavesWhatItDoesNotNameAlone)
{
    const ordered_json box = full_document();
    // An undo step: the previous gain of one band, nothing else.
    const ordered_json previous = {
        {"context", {{"channels", {{{"id", 0}}, {{"id", 1}}, {{"id", 2}, {"band", {{}, {{"gain", 0.5}}}}}}}}}};
    CompareOptions small;
    small.absent_means_default = false;
    const DocumentDiff diff = compare_documents(box, previous, small);
    ASSERT_TRUE(diff.ok) << diff.error;
    ASSERT_EQ(diff.count(), 1u);
    EXPECT_EQ(difference_requests(diff, box, previous),
              std::vector<std::string>{"channel-2-band-1-enable=1&channel-2-band-1-freq=100&channel-2-band-1-gain=0.5&"
                                       "channel-2-band-1-q=1.0&channel-2-band-1-filter=0"});
    // A channel naming one input of four is read as that input alone.
    const ordered_json one_input = {{"context", {{"channels", {{{"input", {{{"inputGain", 7.0}}}}}}}}}};
    const DocumentDiff inputs = compare_documents(box, one_input, small);
    ASSERT_TRUE(inputs.ok) << inputs.error;
    EXPECT_EQ(difference_requests(inputs, box, one_input),
              std::vector<std::string>{"channel-0-input-0-inputGain=7.0&channel-0-insrc-0=1"});
}

TEST_F(DocumentCompare, EqualDocumentsGiveNothingToSend)
{
    const DocumentDiff diff = compare_documents(full_document(2), full_document(2));
    ASSERT_TRUE(diff.ok);
    EXPECT_TRUE(diff.empty());
    EXPECT_TRUE(difference_requests(diff, full_document(2), full_document(2)).empty());
}

TEST_F(DocumentCompare, RequestValuesAreWhatTheEncoderReads)
{
    const ordered_json box = full_document();
    ordered_json file = box;
    ordered_json& ctx = file["context"];
    ctx["channels"][0]["band"][0]["freq"] = 1234.0;  // a whole number written as a decimal
    ctx["channels"][0]["att"] = "9";
    ctx["sBassXovFreq"] = 80;  // a frequency: the request names its index
    ctx.erase("masterVol");  // absent from a file: the load's default
    const DocumentDiff diff = compare_documents(box, file);
    ASSERT_TRUE(diff.ok) << diff.error;
    const std::vector<std::string> expected = {
        "channel-0-att=9",
        "channel-0-band-0-enable=1&channel-0-band-0-freq=1234&channel-0-band-0-gain=-3.0&channel-0-band-0-q=1.0&"
        "channel-0-band-0-filter=0",
        "masterVol=0.0",
        "sBassXovFreq=6",
    };
    EXPECT_EQ(difference_requests(diff, box, file), expected);
    mirror().latest_ab_data = box;
    mirror().latest_acad_data = box;
    mirror().latest_aa_data = box;
    for (const std::string& r : expected) {
        const auto frames = parse_data(r).first;
        ASSERT_EQ(frames.size(), 1u) << r;
        EXPECT_NE(frames[0], Frame(K_OUT_FRAME_SIZE, 0)) << r;
    }
}
