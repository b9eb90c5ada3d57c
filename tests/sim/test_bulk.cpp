// The bulk load: 20 packets of command 215 built by hand from the packet
// layout, reassembled and applied when the last one arrives; broken
// sequences are dropped.
#include <functional>

#include "sim_fixture.h"

using SimBulk = SimTest;

namespace {

constexpr int k_payload = 1082;

void put16(Bytes& p, int at, int v)
{
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}

// Every field gets a value that tells where it came from.
Bytes payload()
{
    Bytes p(k_payload, 0);
    p[0] = 2;
    p[1] = 1;
    put16(p, 2, 800);
    for (int c = 0; c < 8; ++c) {
        const int b = 4 + 40 * c;
        p[b] = uint8_t(c);
        p[b + 1] = uint8_t(c % 2);
        p[b + 2] = 1;
        put16(p, b + 3, 900 + c);
        for (int i = 0; i < 4; ++i)
            put16(p, b + 5 + 2 * i, 100 * c + 10 * i);
        p[b + 13] = uint8_t(c * 10);
        p[b + 14] = uint8_t(c % 3);
        put16(p, b + 15, 950);
        p[b + 17] = 1;
        p[b + 18] = 2;
        p[b + 19] = 1;
        put16(p, b + 20, 5000 + c);
        p[b + 22] = 4;
        p[b + 23] = 1;
        put16(p, b + 24, 40 + c);
        p[b + 26] = 2;
        p[b + 27] = uint8_t(c % 5);
        p[b + 28] = 1;
        p[b + 29] = 1;
        p[b + 30] = uint8_t(c % 2);
        put16(p, b + 31, 1000 * c + 7);
        for (int band = 0; band < 8; ++band) {
            const int k = 324 + 9 * (8 * c + band);
            p[k] = uint8_t(c);
            p[k + 1] = uint8_t(band);
            p[k + 2] = 1;
            p[k + 3] = uint8_t(10 + band);
            put16(p, k + 4, 120 + c);
            put16(p, k + 6, 100 * (band + 1));
            p[k + 8] = uint8_t(band);
        }
        const std::string name = "Out " + std::to_string(c);
        p[900 + 20 * c] = uint8_t(c);
        p[901 + 20 * c] = uint8_t(name.size());
        std::copy(name.begin(), name.end(), p.begin() + 902 + 20 * c);
    }
    p[1060] = 1;
    put16(p, 1061, 400);
    put16(p, 1063, 800);
    put16(p, 1065, 50);
    put16(p, 1067, 90);
    put16(p, 1069, 12);
    p[1073] = 1;
    put16(p, 1074, 100);
    put16(p, 1076, 20);
    put16(p, 1078, 30);
    return p;
}

std::vector<Bytes> packets(const Bytes& p)
{
    std::vector<Bytes> out;
    out.push_back(frame({215, 215, 0, 1, 0x3A, 0x04, 0x13, 0x00, 0}));
    for (int i = 1; i <= 19; ++i) {
        Bytes f = frame({215, 215, i, i == 19 ? 1 : 0});
        for (int j = 0; j < 60 && 60 * (i - 1) + j < k_payload; ++j)
            f[4 + j] = p[60 * (i - 1) + j];
        out.push_back(f);
    }
    for (Bytes& f : out)
        f[64] = 205;
    return out;
}

}  // namespace

TEST_F(SimBulk, TwentyPacketsApplyTheWholeConfiguration)
{
    for (const Bytes& f : packets(payload()))
        ASSERT_EQ(send(f), 65);
    EXPECT_EQ(receive(0).size(), 0u);

    const sim::Settings s = sim::box_state().live;
    EXPECT_EQ(s.source, 2);
    EXPECT_EQ(s.master_mute, 1);
    EXPECT_EQ(s.master_vol_code, 800);
    const sim::Channel& c5 = s.channels[5];
    EXPECT_EQ(c5.mute, 1);
    EXPECT_EQ(c5.phase, 1);
    EXPECT_EQ(c5.vol_code, 905);
    EXPECT_EQ(c5.input_level, (std::array<uint16_t, 4>{500, 510, 520, 530}));
    EXPECT_EQ(c5.delay_us, 5007u);
    EXPECT_EQ(c5.group, 2);
    EXPECT_EQ(c5.lim_th_code, 950);
    EXPECT_EQ(c5.lim_att, 1);
    EXPECT_EQ(c5.lim_rel, 2);
    EXPECT_EQ(c5.lpf_enable, 1);
    EXPECT_EQ(c5.lpf_freq, 5005);
    EXPECT_EQ(c5.lpf_slope, 4);
    EXPECT_EQ(c5.hpf_enable, 1);
    EXPECT_EQ(c5.hpf_freq, 45);
    EXPECT_EQ(c5.hpf_slope, 2);
    EXPECT_EQ(c5.driver, 0);
    EXPECT_EQ(c5.aeq_out, 1);
    EXPECT_EQ(c5.lim_enable, 1);
    EXPECT_EQ(c5.bypass_eq, 1);
    EXPECT_EQ(s.channels[0].input_on, (std::array<uint8_t, 4>{0, 1, 1, 1})) << "level 0 is off";
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(s.channels[c].name, "Out " + std::to_string(c));
        for (int b = 0; b < 8; ++b)
            EXPECT_TRUE((s.channels[c].bands[b] ==
                         sim::Band{1, uint8_t(10 + b), uint16_t(120 + c), uint16_t(100 * (b + 1)), uint8_t(b)}))
                << c << "/" << b;
    }
    const sim::Bass expected_bass{1, 400, 800, 50, 90, 12, 1, 100, 20, 30};
    EXPECT_TRUE(s.bass == expected_bass);
    EXPECT_EQ(ask(long_request(179, 3))[2], 5) << "names read back";
}

TEST_F(SimBulk, BrokenSequencesAreDroppedWithoutChange)
{
    using Edit = std::function<void(std::vector<Bytes>&)>;
    const std::vector<std::pair<const char*, Edit>> breaks = {
        {"missing chunk", [](std::vector<Bytes>& p) { p.erase(p.begin() + 7); }},
        {"chunks out of order", [](std::vector<Bytes>& p) { std::swap(p[3], p[4]); }},
        {"header with a bad size",
         [](std::vector<Bytes>& p) {
             p[0][4] = 0xE8;
             p[0][5] = 0x03;
         }},
        {"no header", [](std::vector<Bytes>& p) { p.erase(p.begin()); }},
        {"last flag too early", [](std::vector<Bytes>& p) { p[18][3] = 1; }},
        {"last packet never comes", [](std::vector<Bytes>& p) { p.pop_back(); }},
        {"last packet without its flag", [](std::vector<Bytes>& p) { p[19][3] = 0; }},
    };
    for (const auto& [what, edit] : breaks) {
        restart();
        const sim::BoxState before = sim::box_state();
        std::vector<Bytes> p = packets(payload());
        edit(p);
        for (const Bytes& f : p)
            send(f);
        EXPECT_TRUE(sim::box_state() == before) << what;
    }
}

TEST_F(SimBulk, AGoodLoadAfterABrokenOneStillApplies)
{
    std::vector<Bytes> p = packets(payload());
    for (int i = 0; i < 10; ++i)
        send(p[i]);
    for (const Bytes& f : p)
        send(f);
    EXPECT_EQ(sim::box_state().live.master_vol_code, 800);
}

TEST_F(SimBulk, OtherFramesBetweenPacketsDoNotBreakTheLoad)
{
    std::vector<Bytes> p = packets(payload());
    Bytes poll(65, 174);
    poll[64] = 205;
    for (size_t i = 0; i < p.size(); ++i) {
        send(p[i]);
        if (i == 10) {
            EXPECT_EQ(ask(poll)[0], 174);
        }
    }
    EXPECT_EQ(sim::box_state().live.source, 2);
}
