// Decoders of the replies that build documents of their own: auto-EQ
// result and spectrum, preset and channel names, bass, version, unknown.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "decoder_internal.h"
#include "document.h"
#include "md5.h"
#include "mirror.h"
#include "parser.h"
#include "preset_names_file.h"
#include "utf8_text.h"

namespace {

// Short digests of preset 6 names already seen, oldest first.
std::vector<std::string>& preset_name_cache()
{
    static std::vector<std::string> cache;
    return cache;
}

// True when this preset 6 reply has been seen before; remembers it otherwise.
bool is_duplicate_preset_name(int preset, const std::string& raw_name)
{
    std::string keyed(1, static_cast<char>(preset));
    keyed += raw_name;
    const std::string digest = md5_hex(keyed).substr(0, 8);
    auto& cache = preset_name_cache();
    if (std::find(cache.begin(), cache.end(), digest) != cache.end())
        return true;
    cache.push_back(digest);
    if (cache.size() > 50)
        cache.erase(cache.begin(), cache.begin() + 25);
    return false;
}

}  // namespace

std::string preset_name_text(int preset, const std::string& raw)
{
    std::string name = utf8_or_latin1(raw);
    const std::string prefix = std::to_string(preset) + ".";
    if (name.compare(0, prefix.size(), prefix) != 0)
        name = prefix + name;
    return name;
}

int nearest_superbass_index(unsigned freq)
{
    int best = 0;
    for (int i = 1; i < 15; ++i)
        if (std::abs(long(freq) - superbass_freqs[i]) < std::abs(long(freq) - superbass_freqs[best]))
            best = i;
    return best;
}

std::string strip_trailing_nuls(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

void clear_preset_name_cache_for_tests()
{
    preset_name_cache().clear();
}

std::string decode_autoeq_result_reply(const Bytes& d)
{
    ordered_json doc = make_document_with_channels(0);
    ordered_json bands = ordered_json::array();
    for (std::size_t r = 0; r < 5; ++r) {
        const std::size_t pos = 1 + 5 * r;
        bands.push_back(ordered_json{{"gain", calculate_peq_gain_dB(d, pos + 1)},
                                     {"freq", calculate_peq_freq(d, pos + 3)},
                                     {"enable", 1},
                                     {"q", d[pos] / 10.0}});
    }
    doc["context"]["autoEQ"]["bands"] = std::move(bands);
    std::cout << "Auto-EQ bands: " << doc["context"]["autoEQ"]["bands"].dump() << '\n';
    return document_text(doc);
}

std::string decode_spectrum_reply(const Bytes& d)
{
    auto& m = mirror();
    if (m.latest_b0_data.empty()) {
        ordered_json doc = make_document_with_channels(0);
        doc["context"]["autoEQ"]["meters"] = ordered_json(std::vector<int>(512, 0));
        m.latest_b0_data = std::move(doc);
    }
    const int s = d[1];
    const int start = s * 124;
    const int end = std::min(start + 124, 512);
    auto& meters = m.latest_b0_data["context"]["autoEQ"]["meters"];
    for (int i = 0; 2 * i < end - start; ++i) {
        const int k = start / 2 + i;
        const auto at = std::size_t(start + 2 * i);
        if (k == 0)
            meters[at] = 1;
        else
            meters[at] = k * 2.34375;
        meters[at + 1] = -int(d[std::size_t(2 + i)]);
    }
    std::cout << "Spectrum segment " << s << '\n';
    if (s == 4)
        return document_text(m.latest_b0_data);
    return document_text(make_document_with_channels(0));
}

std::string decode_preset_name_reply(const Bytes& d)
{
    const int preset = d[1];
    const std::string raw = text_bytes(d, 3, d[2]);
    if (preset == 6 && is_duplicate_preset_name(preset, raw)) {
        std::cout << "Skipped duplicate name of preset 6\n";
        return document_text(make_document());
    }
    const std::string name = preset_name_text(preset, raw);
    store_preset_name(preset, name);
    ordered_json doc = make_document();
    doc["context"]["presetRename"] = ordered_json{{"index", preset}, {"name", name}};
    std::cout << "Preset " << preset << " name: " << doc["context"]["presetRename"]["name"].dump() << '\n';
    return document_text(doc);
}

std::string decode_bass_reply(const Bytes& d)
{
    ordered_json doc = make_document();
    auto& ctx = doc["context"];
    ctx["dBassEnable"] = int(d[1]);
    ctx["dBassThLow"] = (static_cast<long>(get_u16_be(d, 2)) - 1000) * 0.1;
    ctx["dBassThHi"] = (static_cast<long>(get_u16_be(d, 4)) - 1000) * 0.1;
    ctx["dBassBoost"] = get_u16_be(d, 6) * 0.1;
    ctx["dBassFreq"] = static_cast<double>(get_u16_be(d, 8));
    ctx["dBassTC"] = get_u16_be(d, 10) * 0.1;
    ctx["sBassEnable"] = int(d[14]);
    ctx["sBassXovFreq"] = nearest_superbass_index(get_u16_be(d, 15));
    ctx["sBassGain"] = get_u16_be(d, 17) * 0.1;
    ctx["sBassEffect"] = get_u16_be(d, 19) * 0.1;
    std::cout << "Bass: " << ctx.dump() << '\n';
    return document_text(doc);
}

std::optional<std::string> decode_channel_name_reply(const Bytes& d)
{
    const int c = d[1];
    const std::string name = utf8_or_latin1(strip_trailing_nuls(text_bytes(d, 3, d[2])));
    auto& channels = mirror().latest_ab_data["context"]["channels"];
    if (!channels.is_array() || std::size_t(c) >= channels.size()) {
        std::cout << "Error: channel_id " << c << " out of range" << std::endl;
        return std::nullopt;
    }
    channels[std::size_t(c)]["chname"] = name;
    ordered_json doc = make_document_with_channels(8);
    doc["context"]["channels"][std::size_t(c)] = ordered_json{{"id", c}, {"chname", name}};
    std::cout << "Channel " << c << " name: " << ordered_json(name).dump() << '\n';
    return document_text(doc, false);
}

std::string decode_version_reply(const Bytes& d)
{
    const std::string version = strip_trailing_nuls(utf8_with_replacement(text_bytes(d, 2, d[1])));
    mirror().set_device_version(version);
    ordered_json doc = make_document();
    doc["context"]["deviceVersion"] = version;
    std::cout << "Firmware version: " << ordered_json(version).dump() << '\n';
    return document_text(doc);
}

std::string decode_unknown_reply(int cmd_type)
{
    char hex[24];
    if (cmd_type < 0)
        std::snprintf(hex, sizeof hex, "-%02X", -static_cast<unsigned>(cmd_type));
    else
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(cmd_type));
    std::cout << "Incorrect command received from usb device 0x" << hex << std::endl;
    ordered_json doc = make_document();
    doc["context"]["channels"] = ordered_json::array({ordered_json::object()});
    return document_text(doc);
}
