// The device state mirror: initial state, delay unit conversions, version.
#include <thread>

#include "document.h"
#include "protocol_test_support.h"

TEST_F(ProtocolTest, MirrorStartsWithTheDocumentedInitialState)
{
    EXPECT_EQ(
        document_text(mirror().latest_aa_data),
        R"({"context":{"version":"0.01","srcSel":0,"masterVol":0,"masterMute":0,"channels":[{},{},{},{},{},{},{},{}]}})");
    EXPECT_EQ(document_text(mirror().latest_ab_data),
              R"({"context":{"version":"0.01","channels":[{},{},{},{},{},{},{},{}]}})");
    EXPECT_TRUE(mirror().latest_acad_data.empty());
    EXPECT_TRUE(mirror().latest_ae_data.empty());
    EXPECT_TRUE(mirror().old_ae_data.empty());
    EXPECT_TRUE(mirror().latest_b0_data.empty());
    EXPECT_EQ(mirror().DelayUnit, 0);
    EXPECT_EQ(mirror().device_version(), "");
}

TEST(DelayUnits, ConstantsAndConversionsAreSingleDoubleOperations)
{
    EXPECT_EQ(MS_TO_INCH, 13.503937007874015);
    EXPECT_EQ(ms_to_delay_unit(10, 1), 343.0);
    EXPECT_EQ(ms_to_delay_unit(10, 2), 135.03937007874015);
    EXPECT_EQ(ms_to_delay_unit(10, 0), 10.0);
    EXPECT_EQ(delay_unit_to_ms(343.0, 1), 10.0);
    EXPECT_EQ(delay_unit_to_ms(135.03937007874015, 2), 10.0);
}

TEST(DelayUnits, UnknownUnitLeavesTheValueUnchanged)
{
    EXPECT_EQ(ms_to_delay_unit(7.25, 3), 7.25);
    EXPECT_EQ(delay_unit_to_ms(7.25, 3), 7.25);
    EXPECT_EQ(ms_to_delay_unit(7.25, -1), 7.25);
}

TEST_F(ProtocolTest, DeviceVersionIsSafeToReadFromAnotherThread)
{
    std::thread reader([] {
        for (int i = 0; i < 1000; ++i) {
            const std::string v = mirror().device_version();
            ASSERT_TRUE(v.empty() || v == "V1.0" || v == "V2.0");
        }
    });
    for (int i = 0; i < 1000; ++i)
        mirror().set_device_version(i % 2 ? "V1.0" : "V2.0");
    reader.join();
}
