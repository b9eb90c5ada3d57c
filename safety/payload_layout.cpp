#include "payload_layout.h"

namespace {

constexpr std::size_t K_CHANNEL_START = 4;
constexpr std::size_t K_CHANNEL_BYTES = 40;
constexpr std::size_t K_BANDS_START = K_CHANNEL_START + 8 * K_CHANNEL_BYTES;  // 324
constexpr std::size_t K_BAND_BYTES = 9;
constexpr std::size_t K_NAMES_START = K_BANDS_START + 8 * 8 * K_BAND_BYTES;  // 900
constexpr std::size_t K_NAME_BYTES = 20;
constexpr std::size_t K_DBASS_START = K_NAMES_START + 8 * K_NAME_BYTES;  // 1060
constexpr std::size_t K_SBASS_START = K_DBASS_START + 13;  // 1073

struct Adder {
    std::vector<PayloadField>& out;
    void operator()(int channel, int index, const char* key, std::string label, std::size_t offset, std::size_t width,
                    ordered_json fallback)
    {
        out.push_back(
            PayloadField{SettingId{channel, index, key}, std::move(label), offset, width, std::move(fallback)});
    }
};

void add_whole_box(Adder& add)
{
    add(-1, -1, "srcSel", "source", 0, 1, 0);
    add(-1, -1, "masterMute", "master mute", 1, 1, 0);
    add(-1, -1, "masterVol", "master volume", 2, 2, 0.0);
    const std::size_t d = K_DBASS_START;
    add(-1, -1, "dBassEnable", "dynamic bass", d, 1, 0);
    add(-1, -1, "dBassThLow", "dynamic bass low threshold", d + 1, 2, -100.0);
    add(-1, -1, "dBassThHi", "dynamic bass high threshold", d + 3, 2, -20.0);
    add(-1, -1, "dBassBoost", "dynamic bass boost", d + 5, 2, 0.0);
    add(-1, -1, "dBassFreq", "dynamic bass frequency", d + 7, 2, 80);
    add(-1, -1, "dBassTC", "dynamic bass time constant", d + 9, 2, 0.0);
    const std::size_t s = K_SBASS_START;
    add(-1, -1, "sBassEnable", "super bass", s, 1, 0);
    add(-1, -1, "sBassXovFreq", "super bass crossover", s + 1, 2, 0);
    add(-1, -1, "sBassGain", "super bass gain", s + 3, 2, 0.1);
    add(-1, -1, "sBassEffect", "super bass effect", s + 5, 2, 0.1);
}

void add_channel(Adder& add, int c)
{
    const std::size_t o = K_CHANNEL_START + K_CHANNEL_BYTES * std::size_t(c);
    // Drivers and groups first: sending them changes how later items of the
    // channel are grouped.
    add(c, -1, "driver", "driver", o + 27, 1, 0);
    add(c, -1, "group", "group", o + 14, 1, 0);
    add(c, -1, "Vol", "volume", o + 3, 2, 0.0);
    add(c, -1, "Mute", "mute", o + 1, 1, 0);
    add(c, -1, "Phase", "phase", o + 2, 1, 0);
    for (int i = 0; i < 4; ++i)
        add(c, i, "inputGain", "input " + std::to_string(i + 1) + " gain", o + 5 + 2 * std::size_t(i), 2, 0.0);
    // The delay in microseconds; the tenths byte beside it follows from it.
    add(c, -1, "Delay", "delay", o + 31, 2, 0.0);
    add(c, -1, "limEnable", "limiter", o + 29, 1, 0);
    add(c, -1, "th", "limiter threshold", o + 15, 2, 0.0);
    add(c, -1, "att", "limiter attack", o + 17, 1, 0);
    add(c, -1, "rel", "limiter release", o + 18, 1, 0);
    add(c, -1, "bandlpfEnable", "low-pass", o + 19, 1, 0);
    add(c, -1, "bandlpfFreq", "low-pass frequency", o + 20, 2, 20000);
    add(c, -1, "bandlpfRolloff", "low-pass slope", o + 22, 1, 1);
    add(c, -1, "bandhpfEnable", "high-pass", o + 23, 1, 0);
    add(c, -1, "bandhpfFreq", "high-pass frequency", o + 24, 2, 20);
    add(c, -1, "bandhpfRolloff", "high-pass slope", o + 26, 1, 1);
    add(c, -1, "aeqOutEnable", "auto-EQ output", o + 28, 1, 0);
    add(c, -1, "bypassEQ", "EQ bypass", o + 30, 1, 0);
    for (int b = 0; b < 8; ++b) {
        const std::size_t bo = K_BANDS_START + (8 * std::size_t(c) + std::size_t(b)) * K_BAND_BYTES;
        const std::string n = " band " + std::to_string(b + 1);
        add(c, b, "enable", "enable" + n, bo + 2, 1, 0);
        add(c, b, "freq", "frequency" + n, bo + 6, 2, 1000);
        add(c, b, "gain", "gain" + n, bo + 4, 2, 0.0);
        add(c, b, "q", "Q" + n, bo + 3, 1, 0.7);
        add(c, b, "filter", "filter" + n, bo + 8, 1, 0);
    }
    // Length and the sixteen bytes the box keeps.
    add(c, -1, "chname", "name", K_NAMES_START + K_NAME_BYTES * std::size_t(c) + 1, 17, "");
}

std::vector<PayloadField> make_fields()
{
    std::vector<PayloadField> fields;
    Adder add{fields};
    add_whole_box(add);
    for (int c = 0; c < 8; ++c)
        add_channel(add, c);
    return fields;
}

}  // namespace

const std::vector<PayloadField>& payload_fields()
{
    static const std::vector<PayloadField> fields = make_fields();
    return fields;
}
