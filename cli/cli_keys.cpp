#include "cli_keys.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

#include "mirror.h"
#include "parser_html.h"
#include "request_items.h"
#include "wire_values.h"

namespace cli {

namespace {

const std::vector<std::string> K_SOURCES{"analog", "optical", "usb", "bluetooth"};
const std::vector<std::string> K_FILTER_TYPES{"peak", "high-shelf", "low-shelf", "notch", "low-pass", "high-pass",
                                              "6",    "7",          "8",         "9",     "10"};
const std::vector<std::string> K_SLOPES{"bw6",  "bw12", "bw18", "bw24", "bw36", "bw48", "bs12",
                                        "bs18", "bs24", "bs36", "bs48", "lr12", "lr24", "lr48"};
const std::vector<std::string> K_PHASES{"0", "180"};
const std::vector<std::string> K_SUPERBASS_HZ{"20",  "25",  "32",  "40",  "50",  "63",  "80", "100",
                                              "125", "160", "200", "250", "315", "400", "500"};
const std::vector<std::string> K_DRIVERS{"full-range", "subwoofer", "woofer", "midrange", "tweeter"};

// Channel names: the page keeps them to 16 bytes; the preset name field of
// the box holds 14 characters.
constexpr double K_NAME_MAX = 16;
constexpr double K_PRESET_NAME_MAX = 14;

}  // namespace

const std::vector<Setting>& settings_table()
{
    static const std::vector<Setting> table{
        // One output.
        {Scope::Output, "Vol", "volume", Kind::Number, -100.0, 0.0, 1, "dB", {}, "output volume"},
        {Scope::Output, "Mute", "mute", Kind::Flag, 0, 1, 0, "", {}, "output mute"},
        {Scope::Output, "Phase", "phase", Kind::Choice, 0, 1, 0, "deg", K_PHASES, "phase (0 or 180 degrees)"},
        {Scope::Output,
         "Delay",
         "delay",
         Kind::Number,
         0.0,
         K_MAX_DELAY_MS,
         3,
         "ms",
         {},
         "delay (raw: in the unit the box shows, ms, cm or inch)"},
        {Scope::Output, "chname", "name", Kind::Text, 1, K_NAME_MAX, 0, "characters", {}, "output name"},
        {Scope::Output, "bypassEQ", "eq", Kind::Flag, 0, 1, 0, "", {}, "EQ on (raw: bypassEQ, 1 bypasses)"},
        {Scope::Output, "limEnable", "limiter", Kind::Flag, 0, 1, 0, "", {}, "limiter on"},
        {Scope::Output, "th", "limiter threshold", Kind::Number, -12.0, 0.0, 1, "dB", {}, "limiter threshold"},
        {Scope::Output, "att", "limiter attack", Kind::Integer, 0, 5, 0, "", {}, "limiter attack (0 fastest)"},
        {Scope::Output, "rel", "limiter release", Kind::Integer, 0, 5, 0, "", {}, "limiter release (0 fastest)"},
        {Scope::Output, "bandlpfEnable", "lowpass", Kind::Flag, 0, 1, 0, "", {}, "low-pass filter on"},
        {Scope::Output, "bandlpfFreq", "lowpass freq", Kind::Integer, 10, 20000, 0, "Hz", {}, "low-pass frequency"},
        {Scope::Output, "bandlpfRolloff", "lowpass slope", Kind::Choice, 0, 13, 0, "", K_SLOPES, "low-pass slope"},
        {Scope::Output, "bandhpfEnable", "highpass", Kind::Flag, 0, 1, 0, "", {}, "high-pass filter on"},
        {Scope::Output, "bandhpfFreq", "highpass freq", Kind::Integer, 10, 20000, 0, "Hz", {}, "high-pass frequency"},
        {Scope::Output, "bandhpfRolloff", "highpass slope", Kind::Choice, 0, 13, 0, "", K_SLOPES, "high-pass slope"},
        {Scope::Output, "group", "", Kind::Integer, 0, 4, 0, "", {}, "group (0 none)"},
        {Scope::Output, "driver", "", Kind::Choice, 0, 4, 0, "", K_DRIVERS, "driver type"},
        {Scope::Output, "aeqOutEnable", "", Kind::Flag, 0, 1, 0, "", {}, "auto-EQ on this output"},
        {Scope::Output, "autoeq", "", Kind::Integer, 0, 255, 0, "", {}, "auto-EQ command (2 resets)"},
        // One EQ band of an output.
        {Scope::Band, "freq", "eq B freq", Kind::Integer, 10, 20000, 0, "Hz", {}, "band frequency"},
        {Scope::Band, "gain", "eq B gain", Kind::Number, -12.0, 12.0, 1, "dB", {}, "band gain"},
        {Scope::Band, "q", "eq B q", Kind::Number, 0.1, 20.0, 1, "", {}, "band Q"},
        {Scope::Band, "filter", "eq B type", Kind::Choice, 0, 10, 0, "", K_FILTER_TYPES, "band filter type"},
        {Scope::Band, "enable", "eq B", Kind::Flag, 0, 1, 0, "", {}, "band on"},
        // One input of an output's mix.
        {Scope::Input, "inputGain", "input I gain", Kind::Integer, 0, 100, 0, "%", {}, "input level in the mix"},
        {Scope::Input, "insrc", "input I", Kind::Flag, 0, 1, 0, "", {}, "input in the mix"},
        // The whole box.
        {Scope::Box, "masterVol", "master", Kind::Number, -60.0, 0.0, 1, "dB", {}, "master volume"},
        {Scope::Box, "masterMute", "master mute", Kind::Flag, 0, 1, 0, "", {}, "master mute"},
        {Scope::Box, "srcSel", "source", Kind::Choice, 0, 3, 0, "", K_SOURCES, "input source"},
        {Scope::Box, "sBassEnable", "superbass", Kind::Flag, 0, 1, 0, "", {}, "super bass on"},
        {Scope::Box, "sBassXovFreq", "superbass crossover", Kind::Choice, 0, 14, 0, "Hz", K_SUPERBASS_HZ,
         "super bass crossover (raw: its index 0-14)"},
        {Scope::Box, "sBassGain", "superbass gain", Kind::Number, 0.1, 3.0, 1, "", {}, "super bass gain"},
        {Scope::Box, "sBassEffect", "superbass effect", Kind::Number, 0.1, 3.0, 1, "", {}, "super bass effect"},
        {Scope::Box, "dBassEnable", "dynbass", Kind::Flag, 0, 1, 0, "", {}, "dynamic bass on"},
        // Fields without a documented range: what the field carries.
        {Scope::Box, "dBassBoost", "", Kind::Number, 0.0, 6553.5, 1, "", {}, "dynamic bass boost"},
        {Scope::Box, "dBassFreq", "", Kind::Integer, 0, 65535, 0, "Hz", {}, "dynamic bass frequency"},
        {Scope::Box, "dBassThHi", "", Kind::Number, -100.0, 5553.5, 1, "dB", {}, "dynamic bass upper threshold"},
        {Scope::Box, "dBassThLow", "", Kind::Number, -100.0, 5553.5, 1, "dB", {}, "dynamic bass lower threshold"},
        {Scope::Box, "dBassTC", "", Kind::Number, 0.0, 6553.5, 1, "", {}, "dynamic bass time constant"},
        {Scope::Box, "presetLoad", "", Kind::Integer, 1, 6, 0, "", {}, "recall a preset (orvolo-cli preset recall)"},
        {Scope::Box, "presetSave", "", Kind::Integer, 1, 6, 0, "", {}, "save as a preset (orvolo-cli preset save)"},
        {Scope::Box,
         "presetRename",
         "",
         Kind::Text,
         1,
         K_PRESET_NAME_MAX,
         0,
         "characters",
         {},
         "rename a preset: N.NAME (orvolo-cli preset rename)"},
        {Scope::Box, "lockBLE", "", Kind::Flag, 0, 1, 0, "", {}, "Bluetooth lock"},
        {Scope::Box, "testsignal", "", Kind::Integer, 0, 255, 0, "", {}, "test signal"},
        {Scope::Box, "dspReload", "", Kind::Integer, 0, 255, 0, "", {}, "reload the DSP (no value: 1)"},
        {Scope::Box, "getAutoeqParam", "", Kind::Bare, 0, 0, 0, "", {}, "read the auto-EQ parameters"},
        {Scope::Box, "getAutoeqFFT", "", Kind::Integer, 0, 4, 0, "", {}, "read an auto-EQ segment"},
    };
    return table;
}

namespace {

std::string number(double v, int decimals)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    std::string t = s.str();
    if (t.find_first_not_of("-0.") == std::string::npos && t[0] == '-')
        t.erase(0, 1);  // no "-0.0"
    return t;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join_names(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

const Setting* find(Scope scope, const std::string& key)
{
    for (const Setting& s : settings_table())
        if (s.scope == scope && key == s.key)
            return &s;
    return nullptr;
}

const Setting* find_named(Scope scope, const std::string& command)
{
    for (const Setting& s : settings_table())
        if (s.scope == scope && command == s.command)
            return &s;
    return nullptr;
}

// The characters of a UTF-8 text, or nothing when it is not UTF-8.
std::optional<std::vector<unsigned>> code_points(const std::string& text)
{
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + std::size_t(n) >= text.size() + (n == 0 ? 1 : 0))
            return std::nullopt;
        unsigned cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= n; ++k) {
            if (i + std::size_t(k) >= text.size())
                return std::nullopt;
            const unsigned char d = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        out.push_back(cp);
        i += std::size_t(n) + 1;
    }
    return out;
}

// A name as the box takes it: characters of one byte (Latin-1), no control
// characters, within `max` characters; the problem, or empty.
std::string name_problem(const std::string& name, double max)
{
    const auto cps = code_points(name);
    if (!cps)
        return "the name is not valid UTF-8";
    if (cps->empty())
        return "the name is empty";
    for (unsigned cp : *cps) {
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
            return "the name holds a control character";
        if (cp > 0xFF)
            return "the box takes names of Latin-1 characters only";
    }
    if (double(cps->size()) > max)
        return "the name has " + std::to_string(cps->size()) + " characters; at most " + number(max, 0) + " fit";
    return {};
}

struct Parsed {
    std::string problem;
    double value = 0;
    std::string text;  // as sent
};

// A value as a request carries it (raw: numbers only, choices by index).
Parsed parse_raw_value(const Setting& s, const std::optional<std::string>& value)
{
    Parsed p;
    if (s.kind == Kind::Bare)
        return p;
    if (!value) {
        if (std::string(s.key) == "dspReload")
            return p;
        p.problem = "it needs a value";
        return p;
    }
    if (s.kind == Kind::Text) {
        p.text = *value;
        return p;
    }
    if (s.kind == Kind::Number) {
        const auto v = parse_number_text(*value);
        if (!v || !std::isfinite(*v)) {
            p.problem = "'" + escaped(*value) + "' is not a number";
            return p;
        }
        p.value = round_decimals(*v, s.decimals);
    } else {
        const auto v = parse_integer_text(*value);
        if (!v) {
            p.problem = "'" + escaped(*value) + "' is not a whole number";
            return p;
        }
        p.value = double(*v);
    }
    p.text = *value;
    return p;
}

std::string raw_range_text(const Setting& s)
{
    if (s.kind == Kind::Flag)
        return "0 or 1";
    if (s.kind == Kind::Choice)
        return number(s.low, 0) + " to " + number(s.high, 0);
    return range_text(s);
}

std::string out_of_range(const std::string& value, const Setting& s, bool raw)
{
    return escaped(value) + " is outside the range " + (raw ? raw_range_text(s) : range_text(s));
}

}  // namespace

std::string range_text(const Setting& s)
{
    const std::string unit = std::string(s.unit).empty() ? "" : std::string(" ") + s.unit;
    switch (s.kind) {
    case Kind::Flag:
        return "on or off";
    case Kind::Choice:
        if (std::string(s.key) == "sBassXovFreq")
            return join_names(s.names) + " Hz";
        return join_names(s.names);
    case Kind::Text:
        return number(s.low, 0) + " to " + number(s.high, 0) + unit;
    case Kind::Bare:
        return "no value";
    default:
        return number(s.low, s.decimals) + " to " + number(s.high, s.decimals) + unit;
    }
}

std::string raw_pattern(const Setting& s)
{
    switch (s.scope) {
    case Scope::Output:
        return std::string("channel-C-") + s.key;
    case Scope::Band:
        return std::string("channel-C-band-B-") + s.key;
    case Scope::Input:
        return std::string(s.key) == "insrc" ? "channel-C-insrc-I" : "channel-C-input-I-inputGain";
    case Scope::Box:
        break;
    }
    return s.key;
}

std::string named_pattern(const Setting& s)
{
    if (std::string(s.command).empty())
        return {};
    const std::string value = s.kind == Kind::Flag ? "on|off" : s.kind == Kind::Text ? "TEXT" : "VALUE";
    if (s.scope == Scope::Box)
        return std::string(s.command) + " " + value;
    return std::string("out N ") + s.command + " " + value;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// A setting as messages name it: its named words without the output, band
// or input ("volume", "freq", "master"), or its key for raw-only keys.
static std::string setting_words(const Setting& s)
{
    std::string words = s.command;
    if (words.empty())
        return s.key;
    for (const char* prefix : {"eq B ", "input I "})
        if (words.rfind(prefix, 0) == 0)
            return words.substr(std::string(prefix).size());
    if (words == "eq B" || words == "input I")
        return "on/off";
    return words;
}

// --- raw requests

// An item as quoted in a message: at most 200 bytes, never cut inside a
// UTF-8 sequence, control characters escaped.
std::string quoted(const std::string& text)
{
    constexpr std::size_t K_MAX = 200;
    if (text.size() <= K_MAX)
        return escaped(text);
    std::size_t end = K_MAX;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return escaped(text.substr(0, end)) + "...";
}

RequestCheck check_request(const std::string& request)
{
    RequestCheck check;
    auto refuse = [&check](const std::string& item, const std::string& why) {
        check.problem = "'" + quoted(item) + "': " + why;
        return check;
    };
    if (holds_factory_reset(request)) {
        check.problem = "a factory reset is not sent from the command line";
        return check;
    }
    const std::vector<RequestItem> items = split_request(request);
    if (request.empty() || items.empty()) {
        check.problem = "the request holds no setting";
        return check;
    }
    for (const RequestItem& item : items) {
        if (item.text.empty())
            return refuse(item.text, "an empty item (two '&' in a row) yields nothing for the box");
        if (item.is_meter)
            return refuse(item.text, "meter readings are not settings; the item yields nothing for the box");
        if (item.key == "DelayUnit")
            return refuse(
                item.text,
                "the delay unit is the page's display unit, not a setting of the box; the item yields nothing");
        const Setting* s = nullptr;
        int channel = -1;
        std::string where;
        if (item.is_channel) {
            const std::vector<std::string>& p = item.parts;
            if (p.size() < 3 || p[0] != "channel")
                return refuse(item.text, "not a key the box knows (channel-C-KEY, C from 0)");
            const auto n = small_integer(p[1]);
            if (!n || *n < 0 || *n >= K_MAX_OUTPUTS)
                return refuse(item.text,
                              "channels are counted from 0 to " + std::to_string(K_MAX_OUTPUTS - 1) +
                                  " (OUT 1 is channel-0)");
            channel = *n;
            const std::string& key = p[2];
            if (key == "band") {
                const auto b = p.size() == 5 ? small_integer(p[3]) : std::nullopt;
                if (p.size() != 5 || !b)
                    return refuse(item.text, "a band item is channel-C-band-B-PARAM");
                if (*b < 0 || *b >= K_BANDS)
                    return refuse(item.text, "bands are counted from 0 to " + std::to_string(K_BANDS - 1));
                s = find(Scope::Band, p[4]);
                where = "OUT " + std::to_string(channel + 1) + " eq " + std::to_string(*b + 1) + " ";
            } else if (key == "input" || key == "insrc") {
                const std::size_t want = key == "input" ? 5 : 4;
                const auto i = p.size() == want ? small_integer(p[3]) : std::nullopt;
                if (!i || (key == "input" && p[4] != "inputGain"))
                    return refuse(item.text,
                                  key == "input" ? "an input level is channel-C-input-I-inputGain"
                                                 : "an input choice is channel-C-insrc-I");
                if (*i < 0 || *i >= K_INPUTS)
                    return refuse(item.text, "inputs are counted from 0 to " + std::to_string(K_INPUTS - 1));
                s = find(Scope::Input, key == "input" ? "inputGain" : "insrc");
                where = "OUT " + std::to_string(channel + 1) + " input " + std::to_string(*i + 1) + " ";
            } else if (p.size() == 3) {
                s = find(Scope::Output, key);
                where = "OUT " + std::to_string(channel + 1) + " ";
            }
            if (!s)
                return refuse(item.text, "not a key the box knows ('orvolo-cli keys' lists them)");
        } else {
            s = find(Scope::Box, item.key);
            if (!s)
                return refuse(item.text, "not a key the box knows ('orvolo-cli keys' lists them)");
        }
        const Parsed v = parse_raw_value(*s, item.value);
        const std::string what = where + setting_words(*s);
        if (!v.problem.empty())
            return refuse(item.text, what + ": " + v.problem);
        if (s->kind == Kind::Text) {
            std::string name = v.text;
            if (std::string(s->key) == "presetRename") {
                const std::size_t dot = name.find('.');
                const auto n = dot == std::string::npos ? std::nullopt : small_integer(name.substr(0, dot));
                if (!n || *n < 1 || *n > 6)
                    return refuse(item.text, "a rename is presetRename=N.NAME with N from 1 to 6");
                name = percent_decode_value(name.substr(dot + 1));
            } else {
                name = url_decode(name);
                const std::size_t a = name.find_first_not_of(" \t\r\n");
                name =
                    a == std::string::npos ? std::string() : name.substr(a, name.find_last_not_of(" \t\r\n") - a + 1);
                if (name == "NaN" || name == "null" || name == "undefined")
                    return refuse(item.text, what + ": '" + name + "' is skipped by the box; the item yields nothing");
            }
            const std::string problem = name_problem(name, s->high);
            if (!problem.empty())
                return refuse(item.text, what + ": " + problem);
        } else if (s->kind != Kind::Bare && item.value) {
            if (std::string(s->key) == "Delay") {
                // The range depends on the unit the box shows: the rest is
                // checked once the box is known.
                if (v.value < 0 || v.value > ms_to_delay_unit(K_MAX_DELAY_MS, 1) + 1e-9)
                    return refuse(item.text,
                                  what + ": " + v.text + " is outside the range 0 to 10 ms (343 cm, " +
                                      number(ms_to_delay_unit(K_MAX_DELAY_MS, 2), 3) + " inch)");
                check.delays.push_back({channel, v.value, item.text});
            } else if (v.value < s->low - 1e-9 || v.value > s->high + 1e-9) {
                return refuse(item.text, what + ": " + out_of_range(v.text, *s, true));
            }
        }
        if (channel >= 0 && std::find(check.channels.begin(), check.channels.end(), channel) == check.channels.end())
            check.channels.push_back(channel);
        if (item.key == "presetLoad")
            check.preset_load = int(v.value);
        if (item.key == "presetSave")
            check.preset_save = int(v.value);
    }
    return check;
}

std::string check_on_box(const RequestCheck& check, int outputs, int delay_unit, const std::string& model)
{
    for (int c : check.channels)
        if (c >= outputs)
            return "channel-" + std::to_string(c) + ": the " + model + " has " + std::to_string(outputs) +
                " outputs, channel-0 to channel-" + std::to_string(outputs - 1) + " (OUT 1 to OUT " +
                std::to_string(outputs) + ")";
    const char* units[] = {"ms", "cm", "inch"};
    const int unit = delay_unit >= 0 && delay_unit <= 2 ? delay_unit : 0;
    const double max = round_decimals(ms_to_delay_unit(K_MAX_DELAY_MS, unit), 3);
    for (const RequestCheck::Delay& d : check.delays)
        if (d.value > max + 1e-9)
            return "'" + d.item + "': OUT " + std::to_string(d.channel + 1) + " delay " + number(d.value, 3) + " " +
                units[unit] + " is outside the range 0.000 to " + number(max, 3) + " " + units[unit] +
                " (the box shows delays in " + units[unit] + ")";
    return {};
}

// --- named commands

namespace {

struct Words {
    const std::vector<std::string>& w;
    std::size_t at = 0;
    bool done() const { return at >= w.size(); }
    const std::string& peek() const { return w[at]; }
    std::string next() { return at < w.size() ? w[at++] : std::string(); }
};

// A value typed in a named command: numbers with an optional unit of the
// setting (dB, Hz, kHz, ms, %), flags as on/off, choices by name.
Parsed parse_named_value(const Setting& s, const std::string& text, const std::string& what)
{
    Parsed p;
    const std::string t = lower(text);
    auto bad = [&](const std::string& why) {
        p.problem = what + ": " + why;
        return p;
    };
    if (text.empty())
        return bad("which value? (" + range_text(s) + ")");
    if (s.kind == Kind::Flag) {
        if (t == "on" || t == "1" || t == "yes" || t == "true")
            p.value = 1;
        else if (t == "off" || t == "0" || t == "no" || t == "false")
            p.value = 0;
        else
            return bad("'" + escaped(text) + "' is not on or off");
        p.text = p.value ? "1" : "0";
        return p;
    }
    if (s.kind == Kind::Choice) {
        std::string want = t;
        if (!std::string(s.unit).empty() && want.size() > std::string(s.unit).size() &&
            want.compare(want.size() - std::string(s.unit).size(), std::string::npos, lower(s.unit)) == 0)
            want.erase(want.size() - std::string(s.unit).size());
        for (std::size_t i = 0; i < s.names.size(); ++i)
            if (want == s.names[i]) {
                p.value = double(i);
                p.text = std::to_string(i);
                return p;
            }
        return bad("'" + escaped(text) + "' is not one of " + range_text(s));
    }
    if (s.kind == Kind::Text) {
        const std::string problem = name_problem(text, s.high);
        if (!problem.empty())
            return bad(problem);
        p.text = text;
        return p;
    }
    // A number, perhaps with its unit: "-12.5", "-12.5dB", "1.2k", "120Hz".
    std::string num = t;
    double scale = 1;
    const std::string unit = lower(s.unit);
    if (!unit.empty() && num.size() > unit.size() &&
        num.compare(num.size() - unit.size(), std::string::npos, unit) == 0)
        num.erase(num.size() - unit.size());
    if (unit == "hz" && !num.empty() && num.back() == 'k') {
        num.pop_back();
        scale = 1000;
    }
    if (num.find(',') != std::string::npos)
        return bad("'" + escaped(text) + "': write the decimal point as '.'");
    const auto v = parse_number_text(num);
    if (!v || !std::isfinite(*v))
        return bad("'" + escaped(text) + "' is not a number (" + range_text(s) + ")");
    double value = *v * scale;
    if (s.kind == Kind::Integer && value != std::floor(value))
        return bad("'" + escaped(text) + "' is not a whole number (" + range_text(s) + ")");
    value = round_decimals(value, s.decimals);
    if (value < s.low - 1e-9 || value > s.high + 1e-9)
        return bad(out_of_range(text, s, false));
    p.value = value;
    p.text = number(value, s.decimals);
    return p;
}

// A delay with its unit: "2.5ms", "2.5", "85cm", "34in".  In ms.
Parsed parse_delay(const std::string& text, const std::string& what)
{
    Parsed p;
    std::string t = lower(text);
    int unit = 0;
    for (const auto& [suffix, u] : {std::pair<const char*, int>{"ms", 0}, {"cm", 1}, {"inch", 2}, {"in", 2}}) {
        const std::string sfx = suffix;
        if (t.size() > sfx.size() && t.compare(t.size() - sfx.size(), std::string::npos, sfx) == 0) {
            t.erase(t.size() - sfx.size());
            unit = u;
            break;
        }
    }
    const auto v = parse_number_text(t);
    if (!v || !std::isfinite(*v)) {
        p.problem = what + ": '" + text + "' is not a delay (0 to 10 ms, or in cm or inch: 2.5ms, 85cm, 34in)";
        return p;
    }
    const double ms = delay_unit_to_ms(*v, unit);
    if (ms < 0 || ms > K_MAX_DELAY_MS + 1e-9) {
        p.problem = what + ": " + text + " is outside the range 0 to 10 ms (343 cm, " +
            number(ms_to_delay_unit(K_MAX_DELAY_MS, 2), 3) + " inch)";
        return p;
    }
    p.value = ms;
    p.text = number(ms, 3);
    return p;
}

void add(Named& n, const std::string& setting, const std::string& key, const Parsed& v, const Setting& s)
{
    std::string text = v.text;
    if (s.kind == Kind::Text)
        text = percent_encode_value(v.text);
    if (!n.request.empty())
        n.request += '&';
    n.request += key + "=" + text;
    n.values.push_back({setting, key, v.text, s.unit});
}

std::string shown(const Parsed& v, const Setting& s)
{
    if (s.kind == Kind::Flag)
        return v.value ? "on" : "off";
    if (s.kind == Kind::Choice)
        return s.names[std::size_t(v.value)] + (std::string(s.unit) == "Hz" ? " Hz" : "");
    if (s.kind == Kind::Text)
        return "\"" + escaped(v.text) + "\"";
    return v.text + (std::string(s.unit).empty() ? "" : std::string(" ") + s.unit);
}

std::optional<int> counted(const std::string& text, int max)
{
    const auto v = parse_integer_text(text);
    if (!v || *v < 1 || *v > max)
        return std::nullopt;
    return int(*v);
}

}  // namespace

Named named_output(const std::vector<std::string>& words)
{
    Named n;
    Words w{words};
    const std::string first = w.next();
    const auto out = counted(first, K_MAX_OUTPUTS);
    if (!out) {
        n.problem = first.empty()
            ? "out: which output? (1 to 8)"
            : "out: outputs are counted from 1 to " + std::to_string(K_MAX_OUTPUTS) + ", not '" + first + "'";
        return n;
    }
    n.output = *out;
    const int c = *out - 1;
    const std::string prefix = "channel-" + std::to_string(c) + "-";
    const std::string name = "OUT " + std::to_string(*out);
    if (w.done()) {
        n.problem = "out " + first + ": which setting? ('orvolo-cli keys' lists them)";
        return n;
    }
    std::vector<std::string> said;
    auto one = [&](const Setting& s, const std::string& setting, const std::string& key, const std::string& text) {
        const Parsed v = parse_named_value(s, text, "out " + first + " " + setting);
        if (!v.problem.empty()) {
            n.problem = v.problem;
            return false;
        }
        add(n, setting, key, v, s);
        said.push_back(setting + " " + shown(v, s));
        return true;
    };
    while (!w.done() && n.problem.empty()) {
        const std::string word = lower(w.next());
        if (word == "delay") {
            const Parsed v = parse_delay(w.next(), "out " + first + " delay");
            if (!v.problem.empty()) {
                n.problem = v.problem;
                break;
            }
            n.delay_ms = v.value;
            n.values.push_back({"delay", prefix + "Delay", v.text, "ms"});
            said.push_back("delay " + v.text + " ms");
            continue;
        }
        if (word == "eq" && !w.done() && !counted(w.peek(), 1000)) {
            // "eq on|off": the EQ of the output (bypassEQ is the opposite).
            const std::string t = lower(w.next());
            Parsed v = parse_named_value(*find(Scope::Output, "bypassEQ"), t, "out " + first + " eq");
            if (!v.problem.empty()) {
                n.problem = v.problem;
                break;
            }
            const bool on = v.value != 0;
            v.value = on ? 0 : 1;
            v.text = on ? "0" : "1";
            add(n, "eq", prefix + "bypassEQ", v, *find(Scope::Output, "bypassEQ"));
            said.push_back(std::string("eq ") + (on ? "on" : "off"));
            continue;
        }
        if (word == "eq") {
            const std::string bt = w.next();
            const auto b = counted(bt, K_BANDS);
            if (!b) {
                n.problem = "out " + first + " eq: bands are counted from 1 to " + std::to_string(K_BANDS) + ", not '" +
                    bt + "'";
                break;
            }
            const std::string bp = prefix + "band-" + std::to_string(*b - 1) + "-";
            const std::string setting = "eq " + bt;
            bool any = false;
            while (!w.done() && n.problem.empty()) {
                const std::string p = lower(w.peek());
                if (p == "on" || p == "off") {
                    w.next();
                    one(*find(Scope::Band, "enable"), setting, bp + "enable", p);
                } else if (p == "freq" || p == "gain" || p == "q" || p == "type") {
                    w.next();
                    const Setting& s = *find(Scope::Band, p == "type" ? "filter" : p.c_str());
                    one(s, setting + " " + p, bp + s.key, w.next());
                } else {
                    break;
                }
                any = true;
            }
            if (!any && n.problem.empty())
                n.problem = "out " + first + " " + setting + ": freq, gain, q, type, on or off?";
            continue;
        }
        if (word == "input") {
            const std::string it = w.next();
            const auto i = counted(it, K_INPUTS);
            if (!i) {
                n.problem = "out " + first + " input: inputs are counted from 1 to " + std::to_string(K_INPUTS) +
                    ", not '" + it + "'";
                break;
            }
            const std::string p = lower(w.next());
            const std::string setting = "input " + it;
            if (p == "gain")
                one(*find(Scope::Input, "inputGain"), setting + " gain",
                    prefix + "input-" + std::to_string(*i - 1) + "-inputGain", w.next());
            else
                one(*find(Scope::Input, "insrc"), setting, prefix + "insrc-" + std::to_string(*i - 1), p);
            continue;
        }
        if (word == "limiter" || word == "lowpass" || word == "highpass") {
            const std::string p = w.done() ? std::string() : lower(w.peek());
            const Setting* s = nullptr;
            if (p == "on" || p == "off" || p.empty())
                s = find_named(Scope::Output, word);
            else
                s = find_named(Scope::Output, word + " " + p);
            if (!s) {
                n.problem = "out " + first + " " + word + ": '" + p + "' is not a setting of the " + word +
                    " ('orvolo-cli keys' lists them)";
                break;
            }
            if (!(p == "on" || p == "off" || p.empty()))
                w.next();
            one(*s, s->command, prefix + s->key, w.next());
            continue;
        }
        const Setting* s = find_named(Scope::Output, word);
        if (!s) {
            n.problem =
                "out " + first + ": '" + word + "' is not a setting of an output ('orvolo-cli keys' lists them)";
            break;
        }
        one(*s, s->command, prefix + s->key, w.next());
    }
    if (!n.problem.empty())
        return n;
    n.said = name;
    for (std::size_t i = 0; i < said.size(); ++i)
        n.said += (i ? ", " : " ") + said[i];
    return n;
}

Named named_box(const std::string& command, const std::vector<std::string>& words)
{
    Named n;
    Words w{words};
    std::vector<std::string> said;
    if (w.done()) {
        n.problem = command + ": which value? ('orvolo-cli keys' lists them)";
        return n;
    }
    while (!w.done() && n.problem.empty()) {
        const std::string word = lower(w.next());
        const Setting* s = nullptr;
        std::string value;
        if (command == "master" && word == "mute") {
            s = find_named(Scope::Box, "master mute");
            value = w.next();
        } else if (command == "master" && word == "volume") {
            s = find_named(Scope::Box, "master");
            value = w.next();
        } else if (command == "superbass" && (word == "crossover" || word == "gain" || word == "effect")) {
            s = find_named(Scope::Box, "superbass " + word);
            value = w.next();
        } else {
            s = find_named(Scope::Box, command);
            value = word;
        }
        if (!s) {
            n.problem = command + ": '" + word + "' is not one of its settings ('orvolo-cli keys' lists them)";
            break;
        }
        const Parsed v = parse_named_value(*s, value, s->command);
        if (!v.problem.empty()) {
            n.problem = v.problem;
            break;
        }
        add(n, s->command, s->key, v, *s);
        said.push_back(std::string(s->command) + " " + shown(v, *s));
    }
    if (!n.problem.empty())
        return n;
    for (std::size_t i = 0; i < said.size(); ++i) {
        std::string t = said[i];
        if (i == 0 && !t.empty())
            t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        n.said += (i ? ", " : "") + t;
    }
    return n;
}

std::string finish_named(const Named& named, int delay_unit)
{
    std::string request = named.request;
    if (named.delay_ms >= 0) {
        const int unit = delay_unit >= 0 && delay_unit <= 2 ? delay_unit : 0;
        const double value = round_decimals(ms_to_delay_unit(named.delay_ms, unit), 3);
        if (!request.empty())
            request += '&';
        request += "channel-" + std::to_string(named.output - 1) + "-Delay=" + number(value, 3);
    }
    return request;
}

}  // namespace cli
