// The box's whole configuration from the documents of a state read.
#include <gtest/gtest.h>

#include "box_document.h"
#include "document_compare.h"
#include "document_file.h"
#include "mirror.h"
#include "safety_test_support.h"

TEST(BoxDocument, TheStateReadsDocumentsBecomeOneConfigurationInTheSavesOrder)
{
    mirror().reset_for_tests();
    const ordered_json global = ordered_json::parse(
        R"({"context": {"version": "0.01", "srcSel": 1, "masterVol": -10, "DelayUnit": 0, "masterMute": 0, "ovrc": 1}})");
    ordered_json channels = ordered_json::parse(R"({"context": {"version": "0.01", "ovrc": 1, "channels": [
        {"Vol": -20.0, "Phase": 0, "Mute": 1, "Delay": 0.5, "group": 0,
         "input": [{"inputGain": 100.0}, {"inputGain": 0}, {"inputGain": 0.0}, {"inputGain": 0.0}],
         "bandlpfEnable": 1, "bandlpfFreq": 18000, "bandlpfRolloff": 2, "bandhpfEnable": 0, "bandhpfFreq": 20,
         "bandhpfRolloff": 1, "driver": 0, "aeqOutEnable": 0, "limEnable": 0, "bypassEQ": 0, "th": 0,
         "att": 5, "rel": 50, "chname": "Left", "OutMeter": -40.0}]}})");
    const ordered_json bands = ordered_json::parse(R"({"context": {"ovrc": 1, "channels": [
        {"band": [{"freq": 100, "gain": 1, "q": 0.7, "filter": 0, "enable": 1}]}, {"band": []}]}})");
    const ordered_json bass = ordered_json::parse(R"({"context": {"version": "0.01", "dBassEnable": 1,
        "dBassThLow": -60.0, "dBassThHi": -20.0, "dBassBoost": 3.0, "dBassFreq": 80.0, "dBassTC": 1.0,
        "sBassEnable": 0, "sBassXovFreq": 6, "sBassGain": 1.0, "sBassEffect": 1.0}})");
    const ordered_json doc = box_document(global, channels, bands, bass);
    const std::string expected =
        R"({"context":{"version":"0.01","srcSel":1,"masterVol":-10.0,"masterMute":0,"DelayUnit":0,"channels":[)"
        R"({"id":0,"chname":"Left","driver":0,"group":0,"input":[{"inputGain":100.0},{"inputGain":0.0},)"
        R"({"inputGain":0.0},{"inputGain":0.0}],"Vol":-20.0,"Mute":1,"Phase":0,"Delay":0.5,)"
        R"("band":[{"gain":1.0,"freq":100,"q":0.7,"filter":0,"enable":1}],"bandlpfEnable":1,"bandlpfFreq":18000,)"
        R"("bandlpfRolloff":2,"bandhpfEnable":0,"bandhpfFreq":20,"bandhpfRolloff":1,"limEnable":0,"th":0.0,)"
        R"("att":5,"rel":50,"bypassEQ":0,"aeqOutEnable":0},{"id":1,"band":[]}],)"
        R"("dBassEnable":1,"dBassBoost":3.0,"dBassFreq":80.0,"dBassThHi":-20.0,"dBassThLow":-60.0,"dBassTC":1.0,)"
        R"("sBassEnable":0,"sBassXovFreq":6,"sBassGain":1.0,"sBassEffect":1.0}})";
    EXPECT_EQ(doc.dump(), expected);
    EXPECT_EQ(configuration_problem(doc), "");
    EXPECT_EQ(box_document({}, {}, {}, {}).dump(), R"({"context":{"version":"0.01","channels":[]}})");
}

TEST(BoxDocument, AFullBoxReadBackComparesEqualToWhatWasSaved)
{
    mirror().reset_for_tests();
    const ordered_json saved = full_document(2);
    const ordered_json& ctx = saved["context"];
    ordered_json global = {{"context",
                            {{"srcSel", ctx["srcSel"]},
                             {"masterVol", ctx["masterVol"]},
                             {"masterMute", ctx["masterMute"]},
                             {"DelayUnit", ctx["DelayUnit"]}}}};
    const ordered_json doc = box_document(global, saved, saved, saved);
    EXPECT_TRUE(compare_documents(saved, doc).empty());
}
