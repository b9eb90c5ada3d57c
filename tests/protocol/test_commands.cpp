// Frame shapes and the big-endian field helpers.
#include "protocol_test_support.h"

TEST(FrameShapes, ReadRequestForChannel3RepeatsTheArgumentAndEndsWith205)
{
    Frame expected(65, 3);
    expected[0] = expected[1] = 171;
    expected[64] = 205;
    EXPECT_EQ(hex_of(build_read_request(K_CMD_CHANNEL, 3)), hex_of(expected));
}

TEST(FrameShapes, MeterPollIsSixtyFourBytesOf174ThenTheEndMarker)
{
    Frame expected(65, 174);
    expected[64] = 205;
    EXPECT_EQ(hex_of(build_meter_poll()), hex_of(expected));
}

TEST(FrameShapes, ShortRequestCarriesItsArgumentInBytes2And3WithoutEndMarker)
{
    EXPECT_EQ(hex_of(build_short_request(K_CMD_VERSION)), hex_of(out_frame("B4 B4")));
    EXPECT_EQ(hex_of(build_short_request(K_CMD_AUTOEQ_FFT, 2)), hex_of(out_frame("B0 B0 02 02")));
}

TEST(FrameShapes, EmptyParameterFrameAndZeroFrame)
{
    EXPECT_EQ(hex_of(build_empty_frame(K_CMD_GROUP)), hex_of(out_frame("FC FC")));
    EXPECT_EQ(build_zero_frame(), Frame(65, 0));
}

struct Put16Case {
    long long value;
    const char* hex;
};

class Put16 : public ::testing::TestWithParam<Put16Case> { };

TEST_P(Put16, WritesTheLow16BitsBigEndian)
{
    Frame f = build_empty_frame(0);
    put_u16_be(f, 2, GetParam().value);
    EXPECT_EQ(hex_of(f), hex_of(out_frame(GetParam().hex)));
}

INSTANTIATE_TEST_SUITE_P(Values, Put16,
                         ::testing::Values(Put16Case{0, "00 00 00 00"},  // -100.0 dB
                                           Put16Case{1000, "00 00 03 E8"},  // 0.0 dB
                                           Put16Case{240, "00 00 00 F0"},  // +12.0 dB gain
                                           Put16Case{-50, "00 00 FF CE"},  // two's complement
                                           Put16Case{-200, "00 00 FF 38"},  // -120.0 dB
                                           Put16Case{0x12345, "00 00 23 45"}));

TEST(FieldHelpers, Put32AndReadBackBigEndian)
{
    Frame f = build_empty_frame(0);
    put_u32_be(f, 4, 100000);
    EXPECT_EQ(hex_of(f), hex_of(out_frame("00 00 00 00 00 01 86 A0")));
    EXPECT_EQ(get_u32_be(f, 4), 100000u);
    EXPECT_EQ(get_u16_be(f, 6), 0x86A0u);
    put_u32_be(f, 4, -1);
    EXPECT_EQ(get_u32_be(f, 4), 4294967295ul);
}
