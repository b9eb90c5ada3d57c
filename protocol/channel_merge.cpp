// Band and filter items: the first item of a band or filter gathers the
// values of all its items in the string and sends them in one frame.
#include <cmath>

#include "mirror.h"
#include "request_items.h"
#include "wire_values.h"

namespace {

// Channel number and parameter key of a channel item that has a value and
// is not a meter item; nothing otherwise.
std::optional<int> gathered_channel(const RequestItem& it)
{
    if (!it.is_channel || it.is_meter || !it.value || it.parts.size() < 3)
        return std::nullopt;
    return small_integer(it.parts[1]);
}

ordered_json& mirror_band(int n, int b)
{
    ordered_json& doc = mirror().latest_acad_data;
    if (!doc.empty() && doc.contains("context")) {
        ordered_json& channels = doc["context"]["channels"];
        if (channels.is_array() && n >= 0 && std::size_t(n) < channels.size() && channels[std::size_t(n)].is_object()) {
            ordered_json& bands = channels[std::size_t(n)]["band"];
            if (bands.is_array() && b >= 0 && std::size_t(b) < bands.size() && bands[std::size_t(b)].is_object())
                return bands[std::size_t(b)];
        }
    }
    throw ItemError("the mirror holds no band " + std::to_string(b) + " of channel " + std::to_string(n));
}

// A parameter from the string, else from a mirror object.
long long integer_param(const Gathered& params, const std::string& name, const ordered_json& from,
                        const std::string& mirror_key, std::optional<long long> fallback)
{
    const auto given = params.find(name);
    if (given != params.end())
        return integer_value(given->second, name);
    const auto it = from.find(mirror_key);
    if (it == from.end() || it->is_null()) {
        if (!fallback)
            throw ItemError("the mirror holds no " + mirror_key);
        return *fallback;
    }
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float() && std::isfinite(it->get<double>()) && std::fabs(it->get<double>()) < 9e18)
        return static_cast<long long>(std::trunc(it->get<double>()));
    throw ItemError("the mirror's " + mirror_key + " is not a whole number");
}

double number_param(const Gathered& params, const std::string& name, const ordered_json& from)
{
    const auto given = params.find(name);
    if (given != params.end())
        return number_value(given->second, name);
    const auto it = from.find(name);
    if (it == from.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        throw ItemError("the mirror holds no band " + name);
    return it->get<double>();
}

// The band parameter that an item's key names, looked for in this order.
std::optional<std::string> named_band_param(const std::string& key)
{
    for (const char* name : {"enable", "freq", "gain", "-q", "filter"})
        if (key.find(name) != std::string::npos)
            return std::string(name[0] == '-' ? name + 1 : name);
    return std::nullopt;
}

}  // namespace

void EncodeCall::gather()
{
    gathered_ = true;
    for (const RequestItem& it : items) {
        const auto n = gathered_channel(it);
        if (!n)
            continue;
        const std::string& key = it.parts[2];
        if (key == "band") {
            if (it.parts.size() < 5)
                continue;
            if (const auto b = small_integer(it.parts[3]))
                bands_[{*n, *b}][it.parts[4]] = *it.value;
        } else if (key.rfind("bandlpf", 0) == 0 || key.rfind("bandhpf", 0) == 0) {
            filters_[{*n, key[4] == 'l'}][key.substr(7)] = *it.value;
        }
    }
}

const Gathered& EncodeCall::band_params(int n, int b)
{
    static const Gathered none;
    if (!gathered_)
        gather();
    const auto found = bands_.find({n, b});
    return found == bands_.end() ? none : found->second;
}

const Gathered& EncodeCall::filter_params(int n, bool low_pass)
{
    static const Gathered none;
    if (!gathered_)
        gather();
    const auto found = filters_.find({n, low_pass});
    return found == filters_.end() ? none : found->second;
}

std::optional<Frame> encode_band_item(const RequestItem& item, int n, int mask, EncodeCall& call)
{
    const int b = *small_integer(item.parts.at(3));
    const Gathered& params = call.band_params(n, b);
    ordered_json& band = mirror_band(n, b);
    const long long enable = integer_param(params, "enable", band, "enable", std::nullopt);
    const long long freq = integer_param(params, "freq", band, "freq", std::nullopt);
    const long long filter = integer_param(params, "filter", band, "filter", std::nullopt);
    const double gain = number_param(params, "gain", band);
    const double q = number_param(params, "q", band);
    if (enable > 1 || freq > 20000 || freq < 10 || q > 20 || q < 0.1 || filter > 10 || filter < 0)
        return std::nullopt;
    Frame f = build_empty_frame(K_CMD_PEQ_BAND);
    f[2] = one_byte(n, item.key + ": channel");
    f[3] = one_byte(enable, item.key + ": enable");
    f[4] = one_byte(b, item.key + ": band number");
    f[5] = one_byte(static_cast<long long>(std::trunc(round_decimals(q * 10, 1))), item.key + ": q");
    put_u16_be(f, 6, code16(std::trunc(round_decimals(gain * 10 + 120, 1)), item.key + ": gain"));
    put_u16_be(f, 8, code16(double(freq), item.key + ": frequency"));
    f[10] = one_byte(filter, item.key + ": filter");
    f[11] = static_cast<uint8_t>(mask);
    if (params.count("gain"))
        note_outside_range("gain", gain, item.key + ": gain", call.log);
    if (const auto name = named_band_param(item.key)) {
        if (*name == "enable")
            band["enable"] = enable;
        else if (*name == "freq")
            band["freq"] = freq;
        else if (*name == "gain")
            band["gain"] = gain;
        else if (*name == "q")
            band["q"] = q;
        else
            band["filter"] = filter;
    }
    return f;
}

Frame encode_filter_item(const RequestItem& item, int n, bool low_pass, int mask, EncodeCall& call)
{
    const std::string prefix = low_pass ? "bandlpf" : "bandhpf";
    ordered_json& channels = mirror().latest_ab_data["context"]["channels"];
    if (!channels.is_array() || n < 0 || std::size_t(n) >= channels.size() || !channels[std::size_t(n)].is_object())
        throw ItemError(item.key + ": the mirror holds no channel " + std::to_string(n));
    ordered_json& ch = channels[std::size_t(n)];
    const Gathered& params = call.filter_params(n, low_pass);
    const long long freq = integer_param(params, "Freq", ch, prefix + "Freq", 0);
    const long long enable = integer_param(params, "Enable", ch, prefix + "Enable", 0);
    const long long slope = integer_param(params, "Rolloff", ch, prefix + "Rolloff", 0);
    Frame f = build_empty_frame(low_pass ? K_CMD_LPF : K_CMD_HPF);
    f[2] = one_byte(n, item.key + ": channel");
    f[3] = one_byte(enable, item.key + ": enable");
    f[5] = one_byte(slope, item.key + ": slope");
    put_u16_be(f, 8, code16(double(freq), item.key + ": frequency"));
    f[10] = static_cast<uint8_t>(mask);
    if (params.count("Freq"))
        note_outside_range(prefix + "Freq", double(freq), item.key + ": Freq", call.log);
    ch[prefix + "Freq"] = freq;
    ch[prefix + "Enable"] = enable;
    ch[prefix + "Rolloff"] = slope;
    return f;
}
