// Parameter frames change the box's state exactly as the program meant:
// group masks reach every channel in the mask, variants pick their field.
#include <functional>

#include "sim_fixture.h"

using SimParams = SimTest;

namespace {

struct Case {
    const char* what;
    Bytes frame;
    std::function<void(sim::BoxState&)> change;  // applied to the state before
};

Bytes with_text(Bytes f, int length_pos, const std::string& text, bool end_marker)
{
    f[length_pos] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), f.begin() + length_pos + 1);
    if (end_marker)
        f[64] = 205;
    return f;
}

std::vector<Case> cases()
{
    using S = sim::BoxState;
    return {
        {"mute of channel 3", frame({240, 240, 3, 1, 0x03, 0x20, 0, 202}), [](S& s) { s.live.channels[3].mute = 1; }},
        {"volume for a group mask 0x07", frame({240, 240, 0, 0, 0x03, 0x1D, 0x07, 203}),
         [](S& s) {
             for (int c : {0, 1, 2})
                 s.live.channels[c].vol_code = 797;
         }},
        {"volume without group", frame({240, 240, 6, 1, 0x02, 0x58, 0, 203}),
         [](S& s) { s.live.channels[6].vol_code = 600; }},
        {"phase", frame({241, 241, 2, 0, 0, 1}), [](S& s) { s.live.channels[2].phase = 1; }},
        {"input switch", frame({245, 245, 1, 2, 1}), [](S& s) { s.live.channels[1].input_on[2] = 1; }},
        {"input level", frame({244, 244, 1, 3, 0x01, 0xF4}), [](S& s) { s.live.channels[1].input_level[3] = 500; }},
        {"PEQ band", frame({251, 251, 2, 1, 3, 7, 0, 175, 0, 200, 4, 0}),
         [](S& s) {
             s.live.channels[2].bands[3] = {1, 7, 175, 200, 4};
         }},
        {"PEQ band for a group mask 0x30", frame({251, 251, 4, 1, 7, 20, 0, 100, 0x4E, 0x20, 1, 0x30}),
         [](S& s) {
             for (int c : {4, 5})
                 s.live.channels[c].bands[7] = {1, 20, 100, 20000, 1};
         }},
        {"low-pass for a group mask 0x03", frame({253, 253, 0, 1, 0, 3, 0, 0, 0x00, 0x50, 0x03}),
         [](S& s) {
             for (int c : {0, 1}) {
                 s.live.channels[c].lpf_enable = 1;
                 s.live.channels[c].lpf_slope = 3;
                 s.live.channels[c].lpf_freq = 80;
             }
         }},
        {"high-pass", frame({254, 254, 7, 1, 0, 2, 0, 0, 0x00, 0x1E, 0}),
         [](S& s) {
             s.live.channels[7].hpf_enable = 1;
             s.live.channels[7].hpf_slope = 2;
             s.live.channels[7].hpf_freq = 30;
         }},
        {"bypass EQ for a group mask 0x0C", frame({210, 210, 2, 1, 0x0C}),
         [](S& s) { s.live.channels[2].bypass_eq = s.live.channels[3].bypass_eq = 1; }},
        {"delay in milliseconds", frame({250, 250, 0, 0, 0, 0, 0x09, 0xC4}),
         [](S& s) { s.live.channels[0].delay_us = 2500; }},
        {"delay in centimetres (34.3 cm = 1 ms)", frame({250, 250, 1, 1, 0, 0, 0x85, 0xFC}),
         [](S& s) {
             s.live.channels[1].delay_us = 1000;
             s.delay_unit = 1;
         }},
        {"delay in inches (13.504 in = 1 ms)", frame({250, 250, 1, 2, 0, 0, 0x34, 0xC0}),
         [](S& s) {
             s.live.channels[1].delay_us = 1000;
             s.delay_unit = 2;
         }},
        {"delay of 100 cm", frame({250, 250, 2, 1, 0, 0x01, 0x86, 0xA0}),
         [](S& s) {
             s.live.channels[2].delay_us = 2915;
             s.delay_unit = 1;
         }},
        {"delay beyond 10 ms is limited", frame({250, 250, 2, 0, 0, 0, 0x2E, 0xE0}),
         [](S& s) { s.live.channels[2].delay_us = 10000; }},
        {"delay of unknown unit is ignored", frame({250, 250, 2, 3, 0, 0, 0x09, 0xC4}), [](S&) {}},
        {"limiter enable", frame({230, 230, 4, 0, 1, 0}), [](S& s) { s.live.channels[4].lim_enable = 1; }},
        {"limiter threshold", frame({230, 230, 4, 1, 0x03, 0xAC}), [](S& s) { s.live.channels[4].lim_th_code = 940; }},
        {"limiter attack", frame({230, 230, 4, 2, 5, 0}), [](S& s) { s.live.channels[4].lim_att = 5; }},
        {"limiter release", frame({230, 230, 4, 3, 1, 0}), [](S& s) { s.live.channels[4].lim_rel = 1; }},
        {"group", frame({252, 252, 5, 0, 3, 0}), [](S& s) { s.live.channels[5].group = 3; }},
        {"driver", frame({252, 252, 5, 1, 4, 0}),
         [](S& s) {
             s.live.channels[5].driver = 4;
             s.live.channels[5].group = 4;
         }},
        {"channel name", with_text(frame({229, 229, 5}), 3, "Left Tweeter", true),
         [](S& s) { s.live.channels[5].name = "Left Tweeter"; }},
        {"auto-EQ output", frame({237, 237, 4, 1}), [](S& s) { s.live.channels[4].aeq_out = 1; }},
        {"source", frame({242, 242, 0, 2}), [](S& s) { s.live.source = 2; }},
        {"master volume and mute", frame({243, 243, 0, 1, 0x03, 0x7F}),
         [](S& s) {
             s.live.master_mute = 1;
             s.live.master_vol_code = 895;
         }},
        {"dynamic bass enable", frame({232, 232, 0, 0, 0}), [](S& s) { s.live.bass.dyn_enable = 0; }},
        {"dynamic bass boost", frame({232, 232, 1, 0x00, 0x19}), [](S& s) { s.live.bass.dyn_boost_tenths = 25; }},
        {"dynamic bass frequency", frame({232, 232, 2, 0x00, 0x64}), [](S& s) { s.live.bass.dyn_freq = 100; }},
        {"dynamic bass upper threshold", frame({232, 232, 3, 0x03, 0x20}),
         [](S& s) { s.live.bass.dyn_th_hi_code = 800; }},
        {"dynamic bass lower threshold", frame({232, 232, 4, 0x00, 0x00}),
         [](S& s) { s.live.bass.dyn_th_low_code = 0; }},
        {"dynamic bass time constant", frame({232, 232, 5, 0x00, 0x19}), [](S& s) { s.live.bass.dyn_tc_tenths = 25; }},
        {"super bass enable", frame({231, 231, 0, 0, 1}), [](S& s) { s.live.bass.sb_enable = 1; }},
        {"super bass crossover in Hz", frame({231, 231, 1, 0x00, 0x50}), [](S& s) { s.live.bass.sb_xover_hz = 80; }},
        {"super bass gain", frame({231, 231, 2, 0x00, 0x1E}), [](S& s) { s.live.bass.sb_gain_tenths = 30; }},
        {"super bass effect", frame({231, 231, 3, 0x00, 0x05}), [](S& s) { s.live.bass.sb_effect_tenths = 5; }},
        {"BLE lock", frame({211, 211, 1}), [](S& s) { s.status.ble_lock = 1; }},
        {"test signal", frame({212, 212, 1}), [](S& s) { s.status.test_signal = 1; }},
        {"DSP reload", frame({213, 213, 1}), [](S& s) { ++s.status.dsp_reloads; }},
        {"auto-EQ start", frame({238, 238, 0, 1}),
         [](S& s) {
             s.autoeq.state = 1;
             s.autoeq.progress = 0;
             s.autoeq.pos = 1;
             s.autoeq.total = 5;
         }},
        {"all-zero frame", frame({}), [](S&) {}},
        {"unknown command", frame({0x42, 0x42, 1, 2, 3}), [](S&) {}},
        {"channel outside the box", frame({241, 241, 9, 0, 0, 1}), [](S&) {}},
        {"unknown volume sub-command", frame({240, 240, 0, 0, 0, 0, 0, 7}), [](S&) {}},
    };
}

}  // namespace

TEST_F(SimParams, EachFrameChangesExactlyWhatItAddresses)
{
    for (const Case& c : cases()) {
        restart();
        sim::BoxState expected = sim::box_state();
        c.change(expected);
        EXPECT_EQ(send(c.frame), 65) << c.what;
        EXPECT_TRUE(sim::box_state() == expected) << c.what;
        EXPECT_EQ(receive(0).size(), 0u) << c.what << ": parameter frames are not answered";
    }
}

TEST_F(SimParams, ChangesShowInTheReadBack)
{
    send(frame({240, 240, 0, 0, 0x03, 0x1D, 0x07, 203}));
    for (uint8_t c : {0, 1, 2}) {
        const Bytes r = ask(long_request(171, c));
        EXPECT_EQ((r[4] << 8) | r[5], 797) << int(c);
    }
    send(with_text(frame({229, 229, 4}), 3, "Door", true));
    const Bytes name = ask(long_request(179, 4));
    EXPECT_EQ(Bytes(name.begin(), name.begin() + 7), (Bytes{179, 4, 4, 'D', 'o', 'o', 'r'}));
}
