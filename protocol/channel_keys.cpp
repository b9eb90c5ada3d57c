// Channel items of a request string: `channel-<n>-<key>[-<index>[-<sub>]]`.
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "mirror.h"
#include "parser_html.h"
#include "request_items.h"
#include "utf8_text.h"
#include "wire_values.h"

namespace {

struct ChannelItem {
    const RequestItem& item;
    int n;
    std::string key;
    int group;  // resolved group of channel n
    const std::map<int, int>& request_groups;
    CappedLog& log;
    // The group mask of channel n, as it stands when the frame is built.
    int mask() const
    {
        const ordered_json groups = create_current_data_with_groups(request_groups);
        return calculate_group_mask(n, &groups);
    }
};

std::string ch_text(int n)
{
    return "channel " + std::to_string(n);
}

// The mirror's entry for channel n in a document; fails when it has none.
ordered_json& mirror_channel(ordered_json& doc, int n, const char* what)
{
    if (doc.is_object() && doc.contains("context")) {
        ordered_json& channels = doc["context"]["channels"];
        if (channels.is_array() && n >= 0 && std::size_t(n) < channels.size() && channels[std::size_t(n)].is_object())
            return channels[std::size_t(n)];
    }
    throw ItemError(std::string(what) + ": the mirror holds no " + ch_text(n));
}

// A whole-number mirror value, `fallback` when absent.
long long mirror_integer(const ordered_json& obj, const std::string& key, std::optional<long long> fallback)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        if (!fallback)
            throw ItemError("the mirror holds no " + key);
        return *fallback;
    }
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float() && std::isfinite(it->get<double>()) && std::fabs(it->get<double>()) < 9e18)
        return static_cast<long long>(std::trunc(it->get<double>()));
    throw ItemError("the mirror's " + key + " is not a whole number");
}

double mirror_number(const ordered_json& obj, const std::string& key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        throw ItemError("the mirror holds no number " + key);
    return it->get<double>();
}

int resolve_group(int n, const std::map<int, int>& request_groups)
{
    const auto given = request_groups.find(n);
    if (given != request_groups.end() && given->second != 0)
        return given->second;
    const ordered_json& channels = mirror().latest_ab_data["context"]["channels"];
    if (channels.is_array() && n >= 0 && std::size_t(n) < channels.size()) {
        const ordered_json& ch = channels[std::size_t(n)];
        if (ch.is_object() && ch.contains("group") && ch["group"].is_number_integer())
            return static_cast<int>(ch["group"].get<long long>());
    }
    return 0;
}

int index_part(const RequestItem& item, std::size_t part, const char* what)
{
    if (item.parts.size() <= part)
        throw ItemError(item.key + ": no " + what + " in the key");
    const auto v = small_integer(item.parts[part]);
    if (!v)
        throw ItemError(item.key + ": the " + what + " is not an integer");
    return *v;
}

Mark mark_for(const ChannelItem& c, const std::string& param)
{
    if (c.group > 0)
        return Mark{0, c.group, param};
    return Mark{1, c.n, param};
}

Frame start_frame(uint8_t cmd, const ChannelItem& c)
{
    Frame f = build_empty_frame(cmd);
    f[2] = one_byte(c.n, c.item.key + ": channel");
    return f;
}

// --- keys ------------------------------------------------------------------

Frame encode_vol(const ChannelItem& c)
{
    ordered_json& ch = mirror_channel(mirror().latest_ab_data, c.n, "Vol");
    const double r = round_decimals(number_value(c.item.value, c.item.key), 1);
    Frame f = start_frame(K_CMD_VOL_MUTE, c);
    f[3] = one_byte(mirror_integer(ch, "Mute", 0), c.item.key + ": mirror Mute");
    put_u16_be(f, 4, code16(std::trunc(r * 10 + 1000), c.item.key));
    f[6] = static_cast<uint8_t>(c.mask());
    f[7] = 203;
    note_outside_range("Vol", r, c.item.key, c.log);
    ch["Vol"] = r;
    return f;
}

Frame encode_mute(const ChannelItem& c)
{
    ordered_json& ch = mirror_channel(mirror().latest_ab_data, c.n, "Mute");
    const long long v = integer_value(c.item.value, c.item.key);
    Frame f = start_frame(K_CMD_VOL_MUTE, c);
    f[3] = one_byte(v, c.item.key);
    put_u16_be(f, 4, code16(std::trunc(mirror_number(ch, "Vol") * 10 + 1000), c.item.key));
    f[7] = 202;
    ch["Mute"] = v;
    return f;
}

Frame encode_phase(const ChannelItem& c)
{
    ordered_json& ch = mirror_channel(mirror().latest_ab_data, c.n, "Phase");
    const long long v = integer_value(c.item.value, c.item.key);
    Frame f = start_frame(K_CMD_PHASE, c);
    f[5] = one_byte(v, c.item.key);
    ch["Phase"] = v;
    return f;
}

Frame encode_insrc(const ChannelItem& c)
{
    const int input = index_part(c.item, 3, "input number");
    Frame f = start_frame(K_CMD_INPUT_SRC, c);
    f[3] = one_byte(input, c.item.key + ": input number");
    f[4] = one_byte(integer_value(c.item.value, c.item.key), c.item.key);
    return f;
}

Frame encode_input_gain(const ChannelItem& c)
{
    const int input = index_part(c.item, 3, "input number");
    const double v = number_value(c.item.value, c.item.key);
    Frame f = start_frame(K_CMD_INPUT_GAIN, c);
    f[3] = one_byte(input, c.item.key + ": input number");
    put_u16_be(f, 4, code16(std::trunc(v) * 10, c.item.key));
    note_outside_range("inputGain", v, c.item.key, c.log);
    return f;
}

double delay_value(const RequestItem& item, CappedLog& log)
{
    if (!item.value)
        throw ItemError(item.key + " has no value");
    if (const auto v = parse_number_text(*item.value))
        return *v;
    std::string word;
    for (char ch : *item.value)
        if (ch != ' ' && ch != '\t')
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (word == "-inf" || word == "-infinity")
        return -HUGE_VAL;
    log.add("Delay value '" + *item.value + "' is not a number; the longest delay is sent");
    return std::nan("");
}

Frame encode_delay(const ChannelItem& c)
{
    const double v = delay_value(c.item, c.log);
    // The unit goes out as the mirror holds it (the box's own report, or the
    // page's choice); a unit the conversions do not know counts in ms.
    const int unit = mirror().DelayUnit;
    const double max = ms_to_delay_unit(10.0, unit);
    double d = v;
    if (std::isnan(v) || v > max)
        d = max;
    else if (v < 0.0)
        d = 0.0;
    double code = round_half_even(d * 1000);
    code = std::min(std::max(code, 0.0), 4294967295.0);
    Frame f = start_frame(K_CMD_DELAY, c);
    f[3] = one_byte(unit, c.item.key + ": delay unit");
    put_u32_be(f, 4, static_cast<long long>(code));
    return f;
}

Frame encode_autoeq(const ChannelItem& c)
{
    Frame f = build_empty_frame(K_CMD_AUTOEQ);
    f[3] = one_byte(integer_value(c.item.value, c.item.key), c.item.key);
    return f;
}

Frame encode_aeq_out(const ChannelItem& c)
{
    const long long v = integer_value(c.item.value, c.item.key);
    Frame f = start_frame(K_CMD_AEQ_OUT, c);
    f[3] = one_byte(v, c.item.key);
    if (mirror().latest_ae_data.empty())
        throw ItemError(c.item.key + ": no meter document yet");
    mirror().latest_ae_data["context"]["aeqOutEnable"] = v;
    return f;
}

Frame encode_limiter(const ChannelItem& c, uint8_t attribute)
{
    Frame f = start_frame(K_CMD_LIMITER, c);
    f[3] = attribute;
    if (attribute == 1) {
        const double v = number_value(c.item.value, c.item.key);
        put_u16_be(f, 4, code16(std::trunc(v * 10 + 1000), c.item.key));
        note_outside_range("th", v, c.item.key, c.log);
    } else {
        f[4] = one_byte(integer_value(c.item.value, c.item.key), c.item.key);
    }
    return f;
}

Frame encode_group(const ChannelItem& c, uint8_t attribute)
{
    ordered_json& ch = mirror_channel(mirror().latest_ab_data, c.n, c.key.c_str());
    const long long v = integer_value(c.item.value, c.item.key);
    Frame f = start_frame(K_CMD_GROUP, c);
    f[3] = attribute;
    f[4] = one_byte(v, c.item.key);
    // The box groups channels by driver type: a driver change makes the
    // driver number the channel's group, so later items in the same string
    // and later requests carry the matching group mask.
    ch["group"] = v;
    return f;
}

Frame encode_bypass(const ChannelItem& c)
{
    Frame f = start_frame(K_CMD_BYPASS_EQ, c);
    f[3] = one_byte(integer_value(c.item.value, c.item.key), c.item.key);
    f[4] = static_cast<uint8_t>(c.mask());
    return f;
}

std::u32string strip_spaces(std::u32string s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && is_unicode_space(s[b]))
        ++b;
    while (e > b && is_unicode_space(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::optional<Frame> encode_chname(const ChannelItem& c)
{
    if (!c.item.value)
        throw ItemError(c.item.key + " has no value");
    const std::u32string name = strip_spaces(decode_utf8(percent_decode_value(*c.item.value)));
    if (name.empty() || name == U"NaN" || name == U"null" || name == U"undefined") {
        c.log.add("Skipping invalid channel name for channel " + std::to_string(c.n) + ": " + *c.item.value);
        return std::nullopt;
    }
    const std::u32string cut = name.substr(0, 60);
    Frame f = start_frame(K_CMD_SET_CHNAME, c);
    f[3] = static_cast<uint8_t>(cut.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (cut[i] > 255)
            throw ItemError(c.item.key + ": character U+" + std::to_string(cut[i]) + " does not fit one byte");
        f[4 + i] = static_cast<uint8_t>(cut[i]);
    }
    f[64] = K_FRAME_END;
    return f;
}

// How an item of a grouped channel, or of a band or pass filter, marks
// what it has sent: a later item of the same request with the same mark
// is left out, so one frame carries a whole group, band or filter.
enum class Marks {
    Never,  // the item checks the mark but never sets it
    Always,  // sets the mark (there is one only when grouped or for a filter)
    WhenSent,  // sets the mark only when a frame came out
};

using ChannelEncoder = std::optional<Frame> (*)(const ChannelItem&, EncodeCall&);

struct ChannelKey {
    ChannelEncoder encode;
    Marks marks;
};

std::optional<Frame> encode_band(const ChannelItem& c, EncodeCall& call)
{
    return encode_band_item(c.item, c.n, c.mask(), call);
}

std::optional<Frame> encode_low_pass(const ChannelItem& c, EncodeCall& call)
{
    return encode_filter_item(c.item, c.n, true, c.mask(), call);
}

std::optional<Frame> encode_high_pass(const ChannelItem& c, EncodeCall& call)
{
    return encode_filter_item(c.item, c.n, false, c.mask(), call);
}

template <Frame (*F)(const ChannelItem&)> std::optional<Frame> plain(const ChannelItem& c, EncodeCall&)
{
    return F(c);
}

template <Frame (*F)(const ChannelItem&, uint8_t), uint8_t A>
std::optional<Frame> with_attribute(const ChannelItem& c, EncodeCall&)
{
    return F(c, A);
}

std::optional<Frame> chname(const ChannelItem& c, EncodeCall&)
{
    return encode_chname(c);
}

// Every channel key the encoder knows; `input` counts only with inputGain.
const std::map<std::string, ChannelKey>& channel_keys()
{
    static const std::map<std::string, ChannelKey> table = {
        {"Vol", {plain<encode_vol>, Marks::Always}},
        {"Mute", {plain<encode_mute>, Marks::Always}},
        {"bypassEQ", {plain<encode_bypass>, Marks::Always}},
        {"band", {encode_band, Marks::WhenSent}},
        {"bandlpfFreq", {encode_low_pass, Marks::Always}},
        {"bandlpfEnable", {encode_low_pass, Marks::Always}},
        {"bandlpfRolloff", {encode_low_pass, Marks::Always}},
        {"bandhpfFreq", {encode_high_pass, Marks::Always}},
        {"bandhpfEnable", {encode_high_pass, Marks::Always}},
        {"bandhpfRolloff", {encode_high_pass, Marks::Always}},
        {"Phase", {plain<encode_phase>, Marks::Never}},
        {"insrc", {plain<encode_insrc>, Marks::Never}},
        {"input", {plain<encode_input_gain>, Marks::Never}},
        {"Delay", {plain<encode_delay>, Marks::Never}},
        {"autoeq", {plain<encode_autoeq>, Marks::Never}},
        {"aeqOutEnable", {plain<encode_aeq_out>, Marks::Never}},
        {"limEnable", {with_attribute<encode_limiter, 0>, Marks::Never}},
        {"th", {with_attribute<encode_limiter, 1>, Marks::Never}},
        {"att", {with_attribute<encode_limiter, 2>, Marks::Never}},
        {"rel", {with_attribute<encode_limiter, 3>, Marks::Never}},
        {"group", {with_attribute<encode_group, 0>, Marks::Never}},
        {"driver", {with_attribute<encode_group, 1>, Marks::Never}},
        {"chname", {chname, Marks::Never}},
    };
    return table;
}

const ChannelKey* find_channel_key(const std::string& k, const RequestItem& item)
{
    if (k == "input" && item.key.find("inputGain") == std::string::npos)
        return nullptr;
    const auto found = channel_keys().find(k);
    return found == channel_keys().end() ? nullptr : &found->second;
}

// The mark of an item: its band, its pass filter, or, in a group, its key.
std::optional<Mark> mark_of(const ChannelItem& c)
{
    if (c.key == "band")
        return mark_for(c, "band " + std::to_string(index_part(c.item, 3, "band number")));
    if (c.key.rfind("bandlpf", 0) == 0)
        return mark_for(c, "low-pass");
    if (c.key.rfind("bandhpf", 0) == 0)
        return mark_for(c, "high-pass");
    if (c.group > 0)
        return mark_for(c, c.key);
    return std::nullopt;
}

}  // namespace

bool is_channel_key(const RequestItem& item)
{
    return item.parts.size() >= 3 && find_channel_key(item.parts[2], item) != nullptr;
}

ChannelOutcome encode_channel_item(const RequestItem& item, EncodeCall& call)
{
    if (item.parts.size() < 3)
        throw ItemError(item.key + ": the key lacks its parts");
    const auto n = small_integer(item.parts[1]);
    if (!n)
        throw ItemError(item.key + ": the channel number is not an integer");
    const ChannelKey* key = find_channel_key(item.parts[2], item);
    if (!key)
        return {std::nullopt, true};
    const ChannelItem c{item, *n, item.parts[2], resolve_group(*n, call.request_groups), call.request_groups, call.log};

    const std::optional<Mark> mark = mark_of(c);
    if (mark && call.processed.count(*mark))
        return {};
    std::optional<Frame> frame = key->encode(c, call);
    const bool marks = key->marks == Marks::Always || (key->marks == Marks::WhenSent && frame.has_value());
    if (marks && mark)
        call.processed.insert(*mark);
    return {std::move(frame), false};
}
