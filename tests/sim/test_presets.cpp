// Presets hold complete snapshots; factory reset needs the confirmation code.
#include "sim_fixture.h"

using SimPresets = SimTest;

namespace {

Bytes rename_frame(uint8_t preset, const std::string& name)
{
    Bytes f = frame({233, 233, preset, uint8_t(name.size())});
    std::copy(name.begin(), name.end(), f.begin() + 4);
    return f;
}

}  // namespace

TEST_F(SimPresets, SaveRenameAndRecallRestoreTheWholeSnapshot)
{
    send(frame({240, 240, 0, 0, 0x02, 0x58, 0x03, 203}));  // channels 0 and 1 at -40 dB
    send(frame({251, 251, 6, 1, 2, 30, 0, 200, 0x07, 0xD0, 3, 0}));
    send(frame({235, 235, 0, 2}));
    send(rename_frame(2, "Night Mode"));
    const sim::Settings saved = sim::box_state().live;

    send(frame({240, 240, 0, 0, 0x03, 0xE8, 0x03, 203}));
    send(frame({242, 242, 0, 3}));
    EXPECT_FALSE(sim::box_state().live == saved);

    send(frame({236, 236, 0, 2}));
    const sim::BoxState now = sim::box_state();
    EXPECT_TRUE(now.live == saved);
    EXPECT_EQ(now.presets[1].name, "Night Mode");
    const Bytes name = ask(long_request(177, 2));
    EXPECT_EQ(Bytes(name.begin(), name.begin() + 13),
              (Bytes{177, 2, 10, 'N', 'i', 'g', 'h', 't', ' ', 'M', 'o', 'd', 'e'}));
    EXPECT_EQ(ask(long_request(171, 1))[4], 0x02);
}

TEST_F(SimPresets, PresetNumbersOutsideOneToSixChangeNothing)
{
    const sim::BoxState before = sim::box_state();
    for (const Bytes& f : {frame({235, 235, 0, 0}), frame({236, 236, 0, 7}), rename_frame(9, "X")})
        send(f);
    EXPECT_TRUE(sim::box_state() == before);
}

TEST_F(SimPresets, FactoryResetOnlyWithTheConfirmationCode)
{
    struct Case {
        const char* env_code;
        int sent;
        bool resets;
    };
    for (const Case& c : {Case{nullptr, 0xA5, true}, Case{nullptr, 1, false}, Case{"7", 7, true},
                          Case{"7", 0xA5, false}, Case{"0x10", 16, true}, Case{"nonsense", 0xA5, true}}) {
        if (c.env_code)
            setenv("ORVOLO_SIM_RESET_CODE", c.env_code, 1);
        else
            unsetenv("ORVOLO_SIM_RESET_CODE");
        restart();
        const sim::BoxState before = sim::box_state();
        send(frame({208, 208, c.sent}));
        const sim::BoxState after = sim::box_state();
        const sim::BoxState factory = sim::factory_state(before.model_id, before.version);
        EXPECT_EQ(after == factory, c.resets) << c.sent;
        EXPECT_EQ(after == before, !c.resets) << c.sent;
    }
}
