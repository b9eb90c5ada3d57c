// The whole-box backup's form: a configuration document whose extra
// "presets" member is read back whole or refused whole.
#include <gtest/gtest.h>

#include "document.h"
#include "document_file.h"
#include "whole_box.h"

namespace {

ordered_json live()
{
    return make_document_with_channels(8);
}

ordered_json with_presets(const ordered_json& presets)
{
    ordered_json doc = live();
    doc["presets"] = presets;
    return doc;
}

ordered_json preset(ordered_json index, ordered_json name)
{
    return ordered_json{{"index", index}, {"name", name}, {"context", live()["context"]}};
}

TEST(WholeBoxDocument, RoundTripsThroughTheFileFormAndStaysALoadableConfiguration)
{
    std::vector<PresetContent> presets;
    for (int n = 1; n <= 6; ++n)
        presets.push_back({n, "Name " + std::to_string(n), live()});
    const ordered_json doc = whole_box_document(live(), presets);
    // Every reader of a backup takes it as the live settings.
    EXPECT_EQ(configuration_problem(doc), "");
    const DocumentRead back = parse_document_bytes(document_file_text(doc), "whole.json");
    ASSERT_TRUE(back.ok()) << back.error;
    const WholeBoxPresets read = presets_of(back.document);
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.presets.size(), 6u);
    EXPECT_EQ(read.presets[5].index, 6);
    EXPECT_EQ(read.presets[5].name, "Name 6");
    EXPECT_EQ(read.presets[5].document["context"], live()["context"]);
}

TEST(WholeBoxDocument, APlainBackupHoldsNoPresets)
{
    const WholeBoxPresets read = presets_of(live());
    EXPECT_TRUE(read.ok());
    EXPECT_TRUE(read.presets.empty());
    EXPECT_FALSE(holds_presets(live()));
}

struct BadPresets {
    const char* what;
    ordered_json presets;
    const char* error_has;
};

class WholeBoxRefused : public ::testing::TestWithParam<BadPresets> { };

TEST_P(WholeBoxRefused, IsRefusedWholeWithTheReason)
{
    const WholeBoxPresets read = presets_of(with_presets(GetParam().presets));
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(read.presets.empty());
    EXPECT_NE(read.error.find(GetParam().error_has), std::string::npos) << read.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeBoxRefused,
    ::testing::Values(BadPresets{"not a list", ordered_json::object(), "not a list"},
                      BadPresets{"empty", ordered_json::array(), "not a list"},
                      BadPresets{"seven", ordered_json::array({preset(1, "a"), preset(2, "b"), preset(3, "c"),
                                                               preset(4, "d"), preset(5, "e"), preset(6, "f"),
                                                               preset(1, "g")}),
                                 "not a list"},
                      BadPresets{"number 0", ordered_json::array({preset(0, "a")}), "not 1 to 6"},
                      BadPresets{"number 7", ordered_json::array({preset(7, "a")}), "not 1 to 6"},
                      BadPresets{"number as text", ordered_json::array({preset("2", "a")}), "no number"},
                      BadPresets{"twice", ordered_json::array({preset(2, "a"), preset(2, "b")}), "twice"},
                      BadPresets{"name not text", ordered_json::array({preset(2, 5)}), "no usable name"},
                      BadPresets{"name too long", ordered_json::array({preset(2, std::string(65, 'x'))}),
                                 "no usable name"},
                      BadPresets{"no settings", ordered_json::array({ordered_json{{"index", 3}, {"name", "x"}}}),
                                 "no settings"},
                      BadPresets{"settings not a context",
                                 ordered_json::array({ordered_json{{"index", 3}, {"name", "x"}, {"context", 4}}}),
                                 "cannot be used"},
                      BadPresets{"entry not an object", ordered_json::array({3}), "no number"}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(WholeBoxDocument, PresetNameProperDropsOnlyItsOwnNumber)
{
    EXPECT_EQ(preset_name_proper(2, "2.Music"), "Music");
    EXPECT_EQ(preset_name_proper(2, "3.Music"), "3.Music");
    EXPECT_EQ(preset_name_proper(2, "Music"), "Music");
    EXPECT_EQ(preset_name_proper(2, "2."), "");
}

}  // namespace
