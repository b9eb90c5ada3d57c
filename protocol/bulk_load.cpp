// Bulk configuration load: a whole document packed into one header packet
// and nineteen data packets.
#include <algorithm>
#include <cmath>
#include <string>

#include "document.h"
#include "mirror.h"
#include "parser_html.h"
#include "utf8_text.h"
#include "wire_values.h"

namespace {

constexpr std::size_t K_PAYLOAD_SIZE = 1082;
constexpr std::size_t K_CHUNK = 60;

struct Payload {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(long long v)
    {
        const auto u = static_cast<unsigned long long>(v);
        bytes.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
};

const ordered_json& empty_object()
{
    static const ordered_json empty = ordered_json::object();
    return empty;
}

// A key's value as a double: numbers, true/false, and texts that hold a
// number; the default when the key is absent.
double number_of(const ordered_json& obj, const char* key, double fallback, const std::string& where)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    std::optional<double> v;
    if (it->is_number())
        v = it->get<double>();
    else if (it->is_boolean())
        v = it->get<bool>() ? 1.0 : 0.0;
    else if (it->is_string())
        v = parse_number_text(it->get_ref<const std::string&>());
    if (!v || !std::isfinite(*v))
        throw EncodeError(where + key + ": " + it->dump() + " is not a number");
    return *v;
}

uint8_t byte_of(const ordered_json& obj, const char* key, double fallback, const std::string& where)
{
    const double v = std::trunc(number_of(obj, key, fallback, where));
    if (v < 0 || v > 255)
        throw EncodeError(where + key + " does not fit one byte");
    return static_cast<uint8_t>(v);
}

// A 16-bit code of the value as the file gives it; a code that does not fit
// 16 bits fails the load rather than reach the box wrapped.
long long scaled(const ordered_json& obj, const char* key, double fallback, double factor, double offset,
                 const std::string& where)
{
    const double v = number_of(obj, key, fallback, where);
    const double code = std::trunc(v * factor + offset);
    if (!std::isfinite(code) || code < 0 || code > 65535)
        throw EncodeError(where + key + " is out of range");
    return static_cast<long long>(code);
}

long long volume_code(const ordered_json& obj, const char* key, double fallback, const std::string& where)
{
    return scaled(obj, key, fallback, 10, 1000, where);
}

const ordered_json& object_at(const ordered_json& list, std::size_t i, const std::string& what)
{
    if (i >= list.size())
        return empty_object();
    if (!list[i].is_object())
        throw EncodeError(what + " " + std::to_string(i) + " is not an object");
    return list[i];
}

const ordered_json& list_of(const ordered_json& obj, const char* key, const std::string& where)
{
    static const ordered_json empty_list = ordered_json::array();
    const auto it = obj.find(key);
    if (it == obj.end())
        return empty_list;
    if (!it->is_array())
        throw EncodeError(where + key + " is not a list");
    return *it;
}

void pack_global(Payload& p, const ordered_json& ctx)
{
    p.u8(byte_of(ctx, "srcSel", 0, ""));
    p.u8(byte_of(ctx, "masterMute", 0, ""));
    p.u16(volume_code(ctx, "masterVol", 0, ""));
}

void pack_delay_parts(const ordered_json& ch, int delay_unit, const std::string& where, uint8_t& tenths,
                      long long& micros)
{
    const double ms = delay_unit_to_ms(number_of(ch, "Delay", 0, where), delay_unit);
    tenths = static_cast<uint8_t>(std::clamp(round_half_even(ms * 10), 0.0, 100.0));
    micros = static_cast<long long>(std::clamp(round_half_even(ms * 1000), 0.0, 10000.0));
}

void pack_channel(Payload& p, int c, const ordered_json& ch, int delay_unit)
{
    const std::string where = "channel " + std::to_string(c) + ": ";
    p.u8(static_cast<uint8_t>(c));
    p.u8(byte_of(ch, "Mute", 0, where));
    p.u8(byte_of(ch, "Phase", 0, where));
    p.u16(volume_code(ch, "Vol", 0, where));
    if (ch.contains("input")) {
        const ordered_json& inputs = list_of(ch, "input", where);
        if (inputs.size() < 4)
            throw EncodeError(where + "input has fewer than four entries");
        for (std::size_t i = 0; i < 4; ++i)
            p.u16(scaled(object_at(inputs, i, where + "input"), "inputGain", 0, 10, 0, where));
    } else {
        p.zeros(8);
    }
    uint8_t tenths = 0;
    long long micros = 0;
    pack_delay_parts(ch, delay_unit, where, tenths, micros);
    p.u8(tenths);
    p.u8(byte_of(ch, "group", 0, where));
    p.u16(volume_code(ch, "th", 0, where));
    p.u8(byte_of(ch, "att", 0, where));
    p.u8(byte_of(ch, "rel", 0, where));
    p.u8(byte_of(ch, "bandlpfEnable", 0, where));
    p.u16(scaled(ch, "bandlpfFreq", 20000, 1, 0, where));
    p.u8(byte_of(ch, "bandlpfRolloff", 1, where));
    p.u8(byte_of(ch, "bandhpfEnable", 0, where));
    p.u16(scaled(ch, "bandhpfFreq", 20, 1, 0, where));
    p.u8(byte_of(ch, "bandhpfRolloff", 1, where));
    p.u8(byte_of(ch, "driver", 0, where));
    p.u8(byte_of(ch, "aeqOutEnable", 0, where));
    p.u8(byte_of(ch, "limEnable", 0, where));
    p.u8(byte_of(ch, "bypassEQ", 0, where));
    p.u16(micros);
    p.zeros(7);
}

void pack_bands(Payload& p, int c, const ordered_json& ch)
{
    const std::string where = "channel " + std::to_string(c) + " band: ";
    const ordered_json& bands = list_of(ch, "band", "channel " + std::to_string(c) + ": ");
    for (std::size_t b = 0; b < 8; ++b) {
        const ordered_json& band = object_at(bands, b, where);
        p.u8(static_cast<uint8_t>(c));
        p.u8(static_cast<uint8_t>(b));
        p.u8(byte_of(band, "enable", 0, where));
        const double q = std::trunc(number_of(band, "q", 0.7, where) * 10);
        if (q < 0 || q > 255)
            throw EncodeError(where + "q does not fit one byte");
        p.u8(static_cast<uint8_t>(q));
        p.u16(scaled(band, "gain", 0, 10, 120, where));
        p.u16(scaled(band, "freq", 1000, 1, 0, where));
        p.u8(byte_of(band, "filter", 0, where));
    }
}

std::string name_bytes(const ordered_json& ch)
{
    const auto it = ch.find("chname");
    if (it == ch.end())
        return std::string();
    // A name that is not UTF-8 (half a surrogate pair in a file) goes with
    // a replacement character in its place.
    if (it->is_string())
        return valid_utf8(it->get_ref<const std::string&>());
    return it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void pack_name(Payload& p, int c, const ordered_json& ch)
{
    const std::string name = name_bytes(ch).substr(0, 16);
    p.u8(static_cast<uint8_t>(c));
    p.u8(static_cast<uint8_t>(name.size()));
    p.bytes.insert(p.bytes.end(), name.begin(), name.end());
    p.zeros(16 - name.size() + 2);
}

void pack_dynamic_bass(Payload& p, const ordered_json& ctx)
{
    p.u8(byte_of(ctx, "dBassEnable", 0, ""));
    p.u16(volume_code(ctx, "dBassThLow", -100.0, ""));
    p.u16(volume_code(ctx, "dBassThHi", -20.0, ""));
    p.u16(scaled(ctx, "dBassBoost", 0.0, 10, 0, ""));
    p.u16(scaled(ctx, "dBassFreq", 80, 1, 0, ""));
    p.u16(scaled(ctx, "dBassTC", 0.0, 10, 0, ""));
    p.zeros(2);
}

long long superbass_frequency(const ordered_json& ctx)
{
    const double v = number_of(ctx, "sBassXovFreq", 0, "");
    if (v > 65535)
        throw EncodeError("sBassXovFreq is out of range");
    return superbass_hz(v);
}

long long limited_tenths(const ordered_json& ctx, const char* key)
{
    const double v = std::clamp(number_of(ctx, key, 0.1, ""), 0.1, 3.0);
    return static_cast<long long>(std::trunc(v * 10));
}

void pack_super_bass(Payload& p, const ordered_json& ctx)
{
    p.u8(byte_of(ctx, "sBassEnable", 0, ""));
    p.u16(superbass_frequency(ctx));
    p.u16(limited_tenths(ctx, "sBassGain"));
    p.u16(limited_tenths(ctx, "sBassEffect"));
    p.zeros(2);
}

}  // namespace

std::vector<uint8_t> bulk_payload(const ordered_json& doc, int delay_unit)
{
    if (!doc.is_object())
        throw EncodeError("the document is not a JSON object");
    const ordered_json& ctx = doc.contains("context") ? doc["context"] : empty_object();
    if (!ctx.is_object())
        throw EncodeError("context is not an object");
    const ordered_json& channels = list_of(ctx, "channels", "");
    Payload p;
    p.bytes.reserve(K_PAYLOAD_SIZE);
    pack_global(p, ctx);
    for (int c = 0; c < 8; ++c)
        pack_channel(p, c, object_at(channels, std::size_t(c), "channel"), delay_unit);
    for (int c = 0; c < 8; ++c)
        pack_bands(p, c, object_at(channels, std::size_t(c), "channel"));
    for (int c = 0; c < 8; ++c)
        pack_name(p, c, object_at(channels, std::size_t(c), "channel"));
    pack_dynamic_bass(p, ctx);
    pack_super_bass(p, ctx);
    return p.bytes;
}

namespace {

Frame bulk_packet(uint8_t index, uint8_t flags)
{
    Frame f(K_OUT_FRAME_SIZE, 0);
    f[0] = K_CMD_BULK_LOAD;
    f[1] = K_CMD_BULK_LOAD;
    f[2] = index;
    f[3] = flags;
    f[64] = K_FRAME_END;
    return f;
}

}  // namespace

std::vector<Frame> json_to_binary_bulk(const ordered_json& doc, int model_id)
{
    if (model_id < 0 || model_id > 255)
        throw EncodeError("model id " + std::to_string(model_id) + " does not fit one byte");
    const std::vector<uint8_t> payload = bulk_payload(doc, mirror().DelayUnit);
    const std::size_t chunks = (payload.size() + K_CHUNK - 1) / K_CHUNK;
    std::vector<Frame> packets;
    Frame header = bulk_packet(0, 1);
    header[4] = static_cast<uint8_t>(payload.size() & 0xFF);
    header[5] = static_cast<uint8_t>(payload.size() >> 8);
    header[6] = static_cast<uint8_t>(chunks & 0xFF);
    header[7] = static_cast<uint8_t>(chunks >> 8);
    header[8] = static_cast<uint8_t>(model_id);
    packets.push_back(std::move(header));
    for (std::size_t i = 1; i <= chunks; ++i) {
        Frame f = bulk_packet(static_cast<uint8_t>(i), i == chunks ? 1 : 0);
        const std::size_t from = K_CHUNK * (i - 1);
        const std::size_t to = std::min(payload.size(), from + K_CHUNK);
        std::copy(payload.begin() + long(from), payload.begin() + long(to), f.begin() + 4);
        packets.push_back(std::move(f));
    }
    print_binary_packets(packets);
    return packets;
}
