// Page requests as undo steps: the settings a request sets, the box's values
// of the same settings, and the way back as requests.
#include <gtest/gtest.h>

#include "document_compare.h"
#include "mirror.h"
#include "parser_html.h"
#include "request_document.h"
#include "safety_test_support.h"
#include "undo_history.h"

TEST(RequestDocument, SettingsOfARequestBecomeASmallDocument)
{
    const ordered_json doc = request_document(
        "channel-2-band-3-gain=5.5&channel-2-band-3-freq=200&channel-0-Vol=-3&masterVol=-10.0&"
        "channel-1-chname=" +
        percent_encode_value("L&R 100%") +
        "&channel-1-input-2-inputGain=50&"
        "channel-1-inputMeter=1&channel-0-insrc-1=1&presetLoad=3&foo=3&channel-9-Vol=1&channel-0-band-8-gain=1&"
        "channel-0-Mute=loud&channel-0-band-1-gain");
    const ordered_json expected = ordered_json::parse(R"({"context": {"channels": [
        {"id": 0, "Vol": -3},
        {"id": 1, "chname": "L&R 100%", "input": [null, null, {"inputGain": 50}]},
        {"id": 2, "band": [null, null, null, {"gain": 5.5, "freq": 200}]}],
        "masterVol": -10.0}})");
    EXPECT_EQ(doc, expected);
    EXPECT_EQ(step_label(request_document("channel-2-band-1-gain=5.5")), "OUT 3 gain band 2");
    EXPECT_EQ(request_document(""), (ordered_json{{"context", ordered_json::object()}}));
}

TEST(RequestDocument, TheWayBackIsTheBoxsValuesSentAsRequests)
{
    mirror().reset_for_tests();
    const ordered_json box = full_document();
    const ordered_json next = request_document("channel-2-band-1-gain=5.5&channel-2-band-1-q=3.0&masterVol=-3.0");
    const ordered_json previous = values_in(box, next);
    EXPECT_EQ(previous["context"]["channels"][2]["band"][1]["gain"], -2.5);
    EXPECT_EQ(previous["context"]["channels"][2]["band"][1]["q"], 1.0);
    EXPECT_EQ(previous["context"]["masterVol"], -10.0);
    EXPECT_EQ(previous["context"]["channels"][0], (ordered_json{{"id", 0}}));

    // The box after the change, then back.
    const ordered_json changed = overlay_documents(box, next);
    CompareOptions small;
    small.absent_means_default = false;
    const DocumentDiff back = compare_documents(changed, previous, small);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(
        difference_requests(back, changed, previous),
        (std::vector<std::string>{"channel-2-band-1-enable=1&channel-2-band-1-freq=100&channel-2-band-1-gain=-2.5&"
                                  "channel-2-band-1-q=1.0&channel-2-band-1-filter=0",
                                  "masterVol=-10.0"}));
}
