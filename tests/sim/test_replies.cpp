// Every read request (170 to 180) gets one 64-byte reply laid out as the
// program decodes it, whether asked in the long or the short form.
#include <set>

#include "sim_fixture.h"

using SimReplies = SimTest;

namespace {

struct At {
    int pos;
    std::vector<int> bytes;
};

void expect_bytes(const Bytes& reply, const std::vector<At>& table)
{
    ASSERT_EQ(reply.size(), 64u);
    for (const At& a : table)
        for (size_t i = 0; i < a.bytes.size(); ++i)
            EXPECT_EQ(reply[a.pos + i], a.bytes[i]) << "byte " << a.pos + i;
}

sim::BoxState known_state()
{
    sim::BoxState s = sim::box_state();
    sim::Channel& c = s.live.channels[3];
    c.mute = 1;
    c.phase = 1;
    c.vol_code = 797;
    c.input_level = {1000, 500, 0, 250};
    c.input_on = {1, 1, 1, 0};
    c.delay_us = 2500;
    c.group = 2;
    c.lim_th_code = 940;
    c.lim_att = 2;
    c.lim_rel = 4;
    c.lpf_enable = 1;
    c.lpf_freq = 8000;
    c.lpf_slope = 5;
    c.hpf_enable = 1;
    c.hpf_freq = 120;
    c.hpf_slope = 3;
    c.driver = 4;
    c.aeq_out = 1;
    c.lim_enable = 1;
    c.bypass_eq = 1;
    c.bands[1] = {1, 14, 175, 200, 2};
    c.bands[7] = {1, 200, 0, 20000, 10};
    c.name = "Tweeter";
    s.live.source = 3;
    s.live.master_vol_code = 895;
    s.live.master_mute = 1;
    s.delay_unit = 1;
    s.presets[1].name = "Night Mode";
    s.version = "V1.2.3";
    return s;
}

}  // namespace

TEST_F(SimReplies, LongAndShortRequestsGetTheSameReply)
{
    sim::set_box_state(known_state());
    const std::vector<std::pair<int, int>> requests = {{170, 0}, {171, 3}, {172, 3}, {173, 3}, {175, 0},
                                                       {176, 2}, {177, 2}, {178, 1}, {179, 3}, {180, 0}};
    for (const auto& [cmd, arg] : requests) {
        const Bytes a = ask(long_request(uint8_t(cmd), uint8_t(arg)));
        const Bytes b = ask(short_request(uint8_t(cmd), uint8_t(arg)));
        ASSERT_EQ(a.size(), 64u) << cmd;
        EXPECT_EQ(a[0], cmd);
        EXPECT_EQ(a, b) << "command " << cmd;
    }
}

TEST_F(SimReplies, GlobalReplyCarriesModelSourceMasterAndDelayUnit)
{
    sim::set_box_state(known_state());
    expect_bytes(ask(long_request(170, 0)), {{0, {170, 1}}, {3, {3, 0x03, 0x7F}}, {44, {1, 1}}});
}

TEST_F(SimReplies, ChannelReplyNamesTheChannelAndCarriesEveryField)
{
    sim::set_box_state(known_state());
    expect_bytes(ask(long_request(171, 3)),
                 {{0, {171, 3, 1, 1, 0x03, 0x1D}},
                  {6, {0x03, 0xE8, 0x01, 0xF4, 0x00, 0x00, 0x00, 0x00}},  // input 4 is switched off
                  {17, {0x09, 0xC4, 2, 0x03, 0xAC, 2, 4}},
                  {25, {1, 0x1F, 0x40, 5}},
                  {31, {1, 0x00, 0x78, 3}},
                  {36, {4, 1, 1, 1, 0x00, 0x00, 0x09, 0xC4}}});
}

TEST_F(SimReplies, BandRepliesCarryEightByteRecords)
{
    sim::set_box_state(known_state());
    expect_bytes(ask(long_request(172, 3)), {{0, {172, 3}}, {10, {1, 1, 14, 0x00, 0xAF, 0x00, 0xC8, 2}}});
    expect_bytes(ask(long_request(173, 3)),
                 {{0, {173, 3}}, {10, {7, 1, 200, 0x00, 0x00, 0x4E, 0x20, 10}}, {18, {0, 0}}});
}

TEST_F(SimReplies, TextRepliesCarryLengthThenBytes)
{
    sim::set_box_state(known_state());
    const Bytes preset = ask(long_request(177, 2));
    EXPECT_EQ(Bytes(preset.begin(), preset.begin() + 13),
              (Bytes{177, 2, 10, 'N', 'i', 'g', 'h', 't', ' ', 'M', 'o', 'd', 'e'}));
    const Bytes name = ask(long_request(179, 3));
    EXPECT_EQ(Bytes(name.begin(), name.begin() + 10), (Bytes{179, 3, 7, 'T', 'w', 'e', 'e', 't', 'e', 'r'}));
    const Bytes version = ask(short_request(180));
    EXPECT_EQ(Bytes(version.begin(), version.begin() + 8), (Bytes{180, 6, 'V', '1', '.', '2', '.', '3'}));
}

TEST_F(SimReplies, BassReplyCarriesDynamicAndSuperBass)
{
    sim::BoxState s = sim::box_state();
    s.live.bass = {1, 400, 800, 60, 80, 25, 1, 63, 15, 10};
    sim::set_box_state(s);
    expect_bytes(ask(long_request(178, 1)),
                 {{0, {178, 1, 0x01, 0x90, 0x03, 0x20, 0x00, 0x3C, 0x00, 0x50, 0x00, 0x19, 0, 0}},
                  {14, {1, 0x00, 0x3F, 0x00, 0x0F, 0x00, 0x0A}}});
}

TEST_F(SimReplies, AutoEqResultAndSpectrumSegments)
{
    sim::BoxState s = sim::box_state();
    s.autoeq.bands[0] = {14, 75, 45};
    for (int k = 0; k < 256; ++k)
        s.autoeq.spectrum[k] = uint8_t(k % 100);
    sim::set_box_state(s);
    expect_bytes(ask(short_request(175)), {{0, {175, 14, 0x00, 0x4B, 0x00, 0x2D}}});
    expect_bytes(ask(short_request(176, 1)), {{0, {176, 1, 62, 63}}, {63, {23}}});
    const Bytes last = ask(short_request(176, 4));
    expect_bytes(last, {{0, {176, 4, 48, 49}}, {9, {55, 0}}});  // bins 248 to 255, then zeros
    expect_bytes(ask(short_request(176, 9)), {{0, {176, 9, 0, 0}}});
}

TEST_F(SimReplies, MetersMoveAndMutedOutputsReadSilence)
{
    sim::BoxState s = sim::box_state();
    s.live.channels[5].mute = 1;
    sim::set_box_state(s);
    Bytes poll(65, 174);
    poll[64] = 205;
    std::set<int> seen;
    for (int i = 0; i < 20; ++i) {
        const Bytes r = ask(poll);
        ASSERT_EQ(r[0], 174);
        seen.insert(r[1] << 8 | r[2]);
        EXPECT_LE(r[9] << 8 | r[10], 1000);
        EXPECT_EQ(r[19] << 8 | r[20], 1000) << "channel 5 is muted";
    }
    EXPECT_GT(seen.size(), 3u) << "input meter 1 should wander";
}

TEST_F(SimReplies, SilenceHoldsEveryMeterAtMinus100)
{
    ASSERT_TRUE(sim::run_control_command("signal silence"));
    Bytes poll(65, 174);
    poll[64] = 205;
    for (int i = 0; i < 10; ++i) {
        const Bytes r = ask(poll);
        for (int m = 0; m < 12; ++m)
            ASSERT_EQ(r[1 + 2 * m] << 8 | r[2 + 2 * m], 1000) << "meter " << m << " poll " << i;
    }
    ASSERT_TRUE(sim::run_control_command("signal music"));
    std::set<int> seen;
    for (int i = 0; i < 10; ++i) {
        const Bytes r = ask(poll);
        seen.insert(r[1] << 8 | r[2]);
    }
    EXPECT_GT(seen.size(), 3u) << "music moves the input meters again";
}

TEST_F(SimReplies, AutoEqRunReportsProgressUntilDone)
{
    send(frame({238, 238, 0, 1}));
    Bytes poll(65, 174);
    poll[64] = 205;
    int last = -1;
    Bytes r;
    for (int i = 0; i < 60; ++i) {
        r = ask(poll);
        EXPECT_GE(r[30], last);
        last = r[30];
    }
    EXPECT_EQ(r[30], 100);
    EXPECT_EQ(r[31], 2);
    send(frame({238, 238, 0, 2}));
    r = ask(poll);
    EXPECT_EQ(r[30], 0);
    EXPECT_EQ(r[31], 0);
}

TEST_F(SimReplies, ChannelOutsideTheBoxGetsAnEmptyReply)
{
    expect_bytes(ask(long_request(171, 9)), {{0, {171, 9, 0, 0, 0, 0}}, {40, {0, 0, 0, 0}}});
}
