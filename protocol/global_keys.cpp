// Items of the whole box (keys without "channel"); a failure here makes the
// whole request string fail.
#include <cmath>
#include <functional>
#include <unordered_map>

#include "document.h"
#include "mirror.h"
#include "parser_html.h"
#include "request_items.h"
#include "utf8_text.h"
#include "wire_values.h"

namespace {

using Builder = std::function<Frame(const RequestItem&, CappedLog&)>;

long long int_of(const RequestItem& it)
{
    return integer_value(it.value, it.key);
}

uint8_t byte_of(const RequestItem& it)
{
    return one_byte(int_of(it), it.key);
}

long long tenths_of(const RequestItem& it, CappedLog& log)
{
    const double v = number_value(it.value, it.key);
    const long long code = code16(std::trunc(v * 10), it.key);
    note_outside_range(it.key, v, it.key, log);
    return code;
}

long long threshold_of(const RequestItem& it)
{
    return code16(std::trunc(number_value(it.value, it.key) * 10 + 1000), it.key);
}

ordered_json& global_state()
{
    return mirror().latest_aa_data["context"];
}

long long mirror_whole(const char* key)
{
    const ordered_json& ctx = global_state();
    const auto found = ctx.find(key);
    if (found == ctx.end() || found->is_null())
        return 0;
    const ordered_json& v = *found;
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw ItemError(std::string("the mirror's ") + key + " is not a number");
    return v.is_number_integer() ? v.get<long long>() : static_cast<long long>(std::trunc(v.get<double>()));
}

double mirror_master_vol()
{
    const ordered_json& ctx = global_state();
    const auto v = ctx.find("masterVol");
    if (v == ctx.end() || !v->is_number() || !std::isfinite(v->get<double>()))
        throw ItemError("the mirror holds no masterVol");
    return v->get<double>();
}

// A frame with the code, then `bytes` from byte 2 on.
Frame frame_of(uint8_t cmd, std::initializer_list<uint8_t> bytes)
{
    Frame f = build_empty_frame(cmd);
    std::size_t pos = 2;
    for (uint8_t b : bytes)
        f[pos++] = b;
    return f;
}

// A bass attribute with a 16-bit value in bytes 3 and 4.
Frame bass16(uint8_t cmd, uint8_t attribute, long long value)
{
    Frame f = frame_of(cmd, {attribute});
    put_u16_be(f, 3, value);
    return f;
}

Frame master_vol(const RequestItem& it, CappedLog& log)
{
    const double r = round_decimals(number_value(it.value, it.key), 1);
    Frame f = frame_of(K_CMD_MASTER, {0, one_byte(mirror_whole("masterMute"), "mirror masterMute")});
    put_u16_be(f, 4, code16(std::trunc(r * 10 + 1000), it.key));
    note_outside_range(it.key, r, it.key, log);
    global_state()["masterVol"] = r;
    return f;
}

Frame master_mute(const RequestItem& it, CappedLog&)
{
    const long long v = int_of(it);
    Frame f = frame_of(K_CMD_MASTER, {0, one_byte(v, it.key)});
    put_u16_be(f, 4, code16(std::trunc(mirror_master_vol() * 10 + 1000), it.key));
    global_state()["masterMute"] = v;
    return f;
}

Frame superbass_crossover(const RequestItem& it, CappedLog&)
{
    const long long index = int_of(it);
    if (index < 0 || index > 14)
        throw ItemError(it.key + ": index " + std::to_string(index) + " is outside 0 to 14");
    return bass16(K_CMD_SUPER_BASS, 1, superbass_freqs[index]);
}

Frame preset_rename(const RequestItem& it, CappedLog&)
{
    if (!it.value)
        throw ItemError(it.key + " has no value");
    const std::string& value = *it.value;
    const uint8_t preset = one_byte(integer_value(value.substr(0, value.find('.')), it.key + " preset"), it.key);
    // The name is decoded whole before it is cut, so an escaped character
    // counts as one.
    const std::u32string chars = decode_utf8(percent_decode_value(value));
    const std::u32string name = chars.size() > 2 ? chars.substr(2, 14) : std::u32string();
    Frame f = frame_of(K_CMD_PRESET_RENAME, {preset, static_cast<uint8_t>(name.size())});
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] > 255)
            throw ItemError(it.key + ": a character of the name does not fit one byte");
        f[4 + i] = static_cast<uint8_t>(name[i]);
    }
    return f;
}

Frame dsp_reload(const RequestItem& it, CappedLog&)
{
    if (it.text.find('=') == std::string::npos)
        return frame_of(K_CMD_DSP_RELOAD, {1});
    return frame_of(K_CMD_DSP_RELOAD, {byte_of(it)});
}

// A reset goes to the box only through encode_factory_reset, after the user
// has confirmed it; no request text can send one.
Frame refuse_factory_reset(const RequestItem& it, CappedLog&)
{
    throw ItemError("'" + it.text + "': a factory reset is sent only after the user confirms it");
}

const std::unordered_map<std::string, Builder>& global_builders()
{
    static const std::unordered_map<std::string, Builder> table = {
        {"srcSel",
         [](const RequestItem& it, CappedLog&) {
             return frame_of(K_CMD_SRC_SEL, {0, byte_of(it)});
         }},
        {"masterVol", master_vol},
        {"masterMute", master_mute},
        {"getAutoeqParam",
         [](const RequestItem&, CappedLog&) {
             return frame_of(K_CMD_AUTOEQ_PARAM, {0, 0});
         }},
        {"getAutoeqFFT",
         [](const RequestItem& it, CappedLog&) {
             const uint8_t s = byte_of(it);
             return frame_of(K_CMD_AUTOEQ_FFT, {s, s});
         }},
        {"presetSave",
         [](const RequestItem& it, CappedLog&) {
             return frame_of(K_CMD_PRESET_SAVE, {0, byte_of(it)});
         }},
        {"presetLoad",
         [](const RequestItem& it, CappedLog&) {
             return frame_of(K_CMD_PRESET_LOAD, {0, byte_of(it)});
         }},
        {"dBassEnable",
         [](const RequestItem& it, CappedLog&) {
             return frame_of(K_CMD_DYNAMIC_BASS, {0, 0, byte_of(it)});
         }},
        {"dBassBoost",
         [](const RequestItem& it, CappedLog& log) { return bass16(K_CMD_DYNAMIC_BASS, 1, tenths_of(it, log)); }},
        {"dBassFreq",
         [](const RequestItem& it, CappedLog&) {
             return bass16(K_CMD_DYNAMIC_BASS, 2, code16(double(int_of(it)), it.key));
         }},
        {"dBassThHi",
         [](const RequestItem& it, CappedLog&) { return bass16(K_CMD_DYNAMIC_BASS, 3, threshold_of(it)); }},
        {"dBassThLow",
         [](const RequestItem& it, CappedLog&) { return bass16(K_CMD_DYNAMIC_BASS, 4, threshold_of(it)); }},
        {"dBassTC",
         [](const RequestItem& it, CappedLog& log) { return bass16(K_CMD_DYNAMIC_BASS, 5, tenths_of(it, log)); }},
        {"sBassEnable",
         [](const RequestItem& it, CappedLog&) {
             return frame_of(K_CMD_SUPER_BASS, {0, 0, byte_of(it)});
         }},
        {"sBassXovFreq", superbass_crossover},
        {"sBassGain",
         [](const RequestItem& it, CappedLog& log) { return bass16(K_CMD_SUPER_BASS, 2, tenths_of(it, log)); }},
        {"sBassEffect",
         [](const RequestItem& it, CappedLog& log) { return bass16(K_CMD_SUPER_BASS, 3, tenths_of(it, log)); }},
        {"presetRename", preset_rename},
        {"factoryReset", refuse_factory_reset},
        {"lockBLE", [](const RequestItem& it, CappedLog&) { return frame_of(K_CMD_LOCK_BLE, {byte_of(it)}); }},
        {"testsignal", [](const RequestItem& it, CappedLog&) { return frame_of(K_CMD_TEST_SIGNAL, {byte_of(it)}); }},
        {"dspReload", dsp_reload},
    };
    return table;
}

}  // namespace

bool is_global_key(const std::string& key)
{
    return global_builders().count(key) > 0;
}

Frame encode_global_item(const RequestItem& item, CappedLog& log)
{
    const auto& table = global_builders();
    const auto found = table.find(item.key);
    if (found == table.end())
        throw EncodeError(item.key + ": not a key of the whole box");
    try {
        return found->second(item, log);
    } catch (const ItemError& e) {
        throw EncodeError(e.what());
    }
}

Frame encode_factory_reset(long long code)
{
    try {
        return frame_of(K_CMD_FACTORY_RESET, {one_byte(code, "factory reset code")});
    } catch (const ItemError& e) {
        throw EncodeError(e.what());
    }
}
