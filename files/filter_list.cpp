#include "filter_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "file_reading.h"
#include "wizard_tables.h"

using nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// Text: encodings, lines, words
// ---------------------------------------------------------------------------

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string upper_text(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// Text from outside as it may appear in a message: printable ASCII only,
// cut short when long.
std::string shown(std::string_view s, std::size_t max = 24)
{
    std::string out;
    for (char c : s.substr(0, max)) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '?';
    }
    if (s.size() > max)
        out += "...";
    return out;
}

// UTF-16 with a byte-order mark, as some editors save text on Windows:
// ASCII is all a filter list needs, every other character becomes '?'.
std::string from_utf16(std::string_view bytes, bool little_endian)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
        const unsigned unit = hi * 256u + lo;
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

// The file's text as single-byte characters (UTF-8 left as it is), without
// a byte-order mark.
std::string text_of(std::string_view bytes)
{
    if (starts_with(bytes, "\xFF\xFE"))
        return from_utf16(bytes, true);
    if (starts_with(bytes, "\xFE\xFF"))
        return from_utf16(bytes, false);
    if (starts_with(bytes, "\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return std::string(bytes);
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal number as these files write it: a sign, digits, and a decimal
// point or (where the file writes them) a decimal comma.  No exponent, no
// thousands separator.
std::optional<double> decimal(std::string_view word, bool comma = true)
{
    if (word.empty() || word.size() > 24)
        return std::nullopt;
    std::string text;
    std::size_t i = 0;
    if (word[0] == '+' || word[0] == '-') {
        if (word[0] == '-')
            text += '-';
        i = 1;
    }
    bool separator = false, digits = false;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        if (c >= '0' && c <= '9') {
            text += c;
            digits = true;
        } else if ((c == '.' || (c == ',' && comma)) && !separator) {
            text += '.';
            separator = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    if (text.back() == '.')
        text += '0';
    if (text[text.front() == '-' ? 1 : 0] == '.')
        text.insert(text.front() == '-' ? 1 : 0, "0");
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string number_text(const char* format, double value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double to_tenth(double v)
{
    return std::nearbyint(v * 10.0) / 10.0;
}

// ---------------------------------------------------------------------------
// One filter line
// ---------------------------------------------------------------------------

// What the box makes of a filter type of the list.
enum class Shape {
    Peak,  // centre, gain and Q (or bandwidth)
    Shelf,  // gain; Q or slope optional
    Pass,  // low or high pass; Q optional
    Notch,  // Q needed
    Unused,  // "None": an empty place in the list
    NotAvailable,
    FirstOrder,
    Unknown,
};

struct TypeRead {
    Shape shape = Shape::Unknown;
    int box_type = 0;
    std::string why;  // for NotAvailable
};

TypeRead type_of(const std::string& t)
{
    using W = WizardTables;
    if (t == "PK" || t == "PEQ" || t == "PA")
        return {Shape::Peak, W::K_PEAK, {}};
    if (t == "LS" || t == "LSC" || t == "LSQ")
        return {Shape::Shelf, W::K_LOW_SHELF, {}};
    if (t == "HS" || t == "HSC" || t == "HSQ")
        return {Shape::Shelf, W::K_HIGH_SHELF, {}};
    if (t == "LP" || t == "LPQ")
        return {Shape::Pass, W::K_LOW_PASS, {}};
    if (t == "HP" || t == "HPQ")
        return {Shape::Pass, W::K_HIGH_PASS, {}};
    if (t == "LP1" || t == "HP1")
        return {Shape::FirstOrder, 0, {}};
    if (t == "NO")
        return {Shape::Notch, W::K_NOTCH, {}};
    if (t == "NONE")
        return {Shape::Unused, 0, {}};
    if (t == "AP")
        return {Shape::NotAvailable, 0, "an all-pass filter"};
    if (t == "BP")
        return {Shape::NotAvailable, 0, "a band-pass filter"};
    if (t == "MODAL")
        return {Shape::NotAvailable, 0, "a modal filter"};
    if (t == "IIR" || t == "FIR")
        return {Shape::NotAvailable, 0, "a filter given by its coefficients"};
    return {};
}

struct Params {
    std::optional<double> fc, gain, q, octaves, slope_db;
};

struct LineRead {
    enum Kind { Taken, Skipped, Refused } kind = Refused;
    ordered_json band;
    std::string label;  // "Filter 3 PK"
    std::string reason;  // for Refused
    std::string note;  // a change the reader made (Q rounded)
};

LineRead refused(std::string label, std::string reason)
{
    LineRead r;
    r.label = std::move(label);
    r.reason = std::move(reason);
    return r;
}

bool is_unit(std::string_view w, std::string_view unit)
{
    return same_word(w, unit);
}

// A slope written after a shelf type: "12dB", "12 dB", "12.0 dB".
bool read_slope(const std::vector<std::string_view>& words, std::size_t& i, Params& p)
{
    if (i >= words.size())
        return false;
    std::string_view w = words[i];
    std::size_t used = 1;
    if (w.size() > 2 && same_word(w.substr(w.size() - 2), "dB")) {
        w.remove_suffix(2);
    } else if (i + 1 < words.size() && is_unit(words[i + 1], "dB")) {
        used = 2;
    } else {
        return false;
    }
    const auto slope = decimal(w);
    if (!slope)
        return false;
    p.slope_db = *slope;
    i += used;
    return true;
}

// The named values after the type: Fc {n} [Hz|kHz], Gain {n} [dB], Q {n},
// BW Oct {n} (or BW {n}).  `comma`: the file writes decimal commas.  Returns
// the reason for a word not understood.
std::optional<std::string> read_params(const std::vector<std::string_view>& words, std::size_t i, Params& p, bool comma)
{
    std::string bad;
    auto value = [&](const char* name) -> std::optional<double> {
        if (i >= words.size()) {
            bad = std::string(name) + " has no number";
            return std::nullopt;
        }
        const auto v = decimal(words[i], comma);
        if (!v) {
            bad = std::string(name) + " \"" + shown(words[i]) + "\" is not a number";
            if (!comma && words[i].find(',') != std::string_view::npos)
                bad += " (the file writes decimal points)";
            return std::nullopt;
        }
        ++i;
        return v;
    };
    while (i < words.size()) {
        const std::string_view key = words[i++];
        if (same_word(key, "Fc")) {
            const auto v = value("Fc");
            if (!v)
                return bad;
            p.fc = *v;
            if (i < words.size() && is_unit(words[i], "Hz")) {
                ++i;
            } else if (i < words.size() && is_unit(words[i], "kHz")) {
                p.fc = *v * 1000.0;
                ++i;
            }
        } else if (same_word(key, "Gain")) {
            const auto v = value("Gain");
            if (!v)
                return bad;
            p.gain = *v;
            if (i < words.size() && is_unit(words[i], "dB"))
                ++i;
        } else if (same_word(key, "Q")) {
            const auto v = value("Q");
            if (!v)
                return bad;
            p.q = *v;
        } else if (same_word(key, "BW")) {
            if (i < words.size() && same_word(words[i], "Oct"))
                ++i;
            const auto v = value("BW");
            if (!v)
                return bad;
            p.octaves = *v;
        } else {
            return "\"" + shown(key) + "\" is not understood";
        }
    }
    return std::nullopt;
}

// Q of a second-order shelf whose slope is `slope_db` per octave (12 dB per
// octave being the steepest without overshoot) at the given gain.
std::optional<double> shelf_q_from_slope(double slope_db, double gain_db)
{
    const double s = slope_db / 12.0;
    if (!(s > 0))
        return std::nullopt;
    const double a = std::pow(10.0, gain_db / 40.0);
    const double inverse_square = (a + 1.0 / a) * (1.0 / s - 1.0) + 2.0;
    if (!(inverse_square > 0))
        return std::nullopt;
    return 1.0 / std::sqrt(inverse_square);
}

// Q of a peak whose bandwidth is given in octaves.
std::optional<double> q_from_octaves(double octaves)
{
    if (!(octaves > 0) || octaves > 20)
        return std::nullopt;
    const double two_n = std::pow(2.0, octaves);
    return std::sqrt(two_n) / (two_n - 1.0);
}

std::string range_text(double lo, double hi, const char* format)
{
    return number_text(format, lo) + " to " + number_text(format, hi);
}

LineRead skipped()
{
    LineRead r;
    r.kind = LineRead::Skipped;
    return r;
}

// Why the box has no band of this type and slope, if it has none.
std::optional<std::string> type_refusal(const TypeRead& kind, const std::string& type, std::string_view written,
                                        const Params& p)
{
    const bool steeper = p.slope_db && std::fabs(*p.slope_db - 12.0) > 1e-9;
    switch (kind.shape) {
    case Shape::Unknown:
        return "filter type \"" + shown(written, 8) + "\" is not known";
    case Shape::NotAvailable:
        return kind.why + " is not available; the box has peak, shelf, notch, low- and high-pass bands";
    case Shape::FirstOrder:
        return std::string("a first-order filter (6 dB/oct) is not available; the box's filters are second order");
    case Shape::Pass:
        if (steeper)
            return "a slope of " + number_text("%g", *p.slope_db) +
                " dB/oct is not available; the box's low- and high-pass bands have 12 dB/oct";
        return std::nullopt;
    case Shape::Shelf:
        // "LS 6dB" is a first-order shelf; "LSC 6dB" a gentle second-order one.
        if (steeper && type.size() == 2)
            return "a first-order shelf (" + number_text("%g", *p.slope_db) +
                " dB/oct) is not available; the box's shelves are second order";
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The band's Q before rounding: as given, from a bandwidth in octaves or a
// shelf's slope (`from` then says which), or 0.7 for shelves and passes,
// the second-order shape without overshoot.  The reason when there is none.
std::optional<std::string> band_q(const TypeRead& kind, const Params& p, double gain, double& q, std::string& from)
{
    if (p.q) {
        q = *p.q;
        return std::nullopt;
    }
    if (p.octaves) {
        const auto from_octaves = q_from_octaves(*p.octaves);
        if (!from_octaves)
            return "bandwidth " + number_text("%g", *p.octaves) + " octaves cannot be used";
        q = *from_octaves;
        from = "bandwidth " + number_text("%g", *p.octaves) + " oct";
        return std::nullopt;
    }
    if (p.slope_db && kind.shape == Shape::Shelf) {
        const auto from_slope = shelf_q_from_slope(*p.slope_db, gain);
        if (!from_slope)
            return "a slope of " + number_text("%g", *p.slope_db) + " dB/oct cannot be made at " +
                number_text("%+.1f", gain) + " dB";
        q = *from_slope;
        from = "slope " + number_text("%g", *p.slope_db) + " dB/oct";
        return std::nullopt;
    }
    if (kind.shape == Shape::Peak || kind.shape == Shape::Notch)
        return std::string("no Q given");
    q = 0.7;
    return std::nullopt;
}

// The band of a filter the box has, with its values rounded as the box holds
// them, or the reason it cannot be held.
LineRead band_of(const TypeRead& kind, const Params& p, const EqBandLimits& box, const std::string& label)
{
    if (!p.fc)
        return refused(label, "no frequency (Fc) given");
    const double freq = std::nearbyint(*p.fc);
    if (freq < box.min_freq || freq > box.max_freq)
        return refused(label,
                       "Fc " + number_text("%g", *p.fc) + " Hz is out of range (" +
                           range_text(box.min_freq, box.max_freq, "%.0f") + " Hz)");
    double gain = 0.0;  // passes and notches have none
    if (kind.shape == Shape::Peak || kind.shape == Shape::Shelf) {
        if (!p.gain)
            return refused(label, "no gain given");
        gain = to_tenth(*p.gain) + 0.0;  // + 0.0: never -0.0 in the document
        if (gain < box.min_gain - 1e-9 || gain > box.max_gain + 1e-9)
            return refused(label,
                           "gain " + number_text("%+.1f", *p.gain) + " dB is out of range (" +
                               range_text(box.min_gain, box.max_gain, "%+.1f") + " dB)");
    }
    double q = 0;
    std::string q_from;
    if (const auto why = band_q(kind, p, gain, q, q_from))
        return refused(label, *why);
    const double q_box = to_tenth(q);
    if (q_box < box.min_q - 1e-9 || q_box > box.max_q + 1e-9)
        return refused(label,
                       "Q " + number_text("%.2f", q) + (q_from.empty() ? "" : " (from its " + q_from + ")") +
                           " is out of range (" + range_text(box.min_q, box.max_q, "%.1f") + ")");

    LineRead r;
    r.kind = LineRead::Taken;
    r.label = label;
    if (!q_from.empty()) {
        r.note = label + ": Q " + number_text("%.1f", q_box) + " from its " + q_from;
    } else if (p.q && std::fabs(q_box - q) > 0.05 * q) {
        r.note = label + ": Q " + number_text("%g", q) + " becomes " + number_text("%.1f", q_box) +
            " (the box sets Q in steps of 0.1)";
    }
    r.band = {{"gain", gain}, {"freq", static_cast<int>(freq)}, {"enable", 1}, {"filter", kind.box_type}, {"q", q_box}};
    return r;
}

// The words after "Filter n:": ON or OFF, the type (with a slope for shelves
// and passes), then the values.
LineRead read_filter(const std::vector<std::string_view>& words, const std::string& number, const EqBandLimits& box,
                     bool comma)
{
    std::string label = number.empty() ? "Filter" : "Filter " + number;
    if (words.empty())
        return skipped();
    const bool on = same_word(words[0], "ON");
    if (!on && !same_word(words[0], "OFF"))
        return refused(label, "ON or OFF expected, not \"" + shown(words[0]) + "\"");
    if (words.size() < 2)
        return skipped();
    const std::string type = upper_text(words[1]);
    const TypeRead kind = type_of(type);
    if (kind.shape == Shape::Unused)
        return skipped();
    label += " " + shown(words[1], 8);
    std::size_t i = 2;
    Params p;
    if ((kind.shape == Shape::Shelf || kind.shape == Shape::Pass) && read_slope(words, i, p))
        label += " " + number_text("%g", *p.slope_db) + "dB";
    if (!on)
        return refused(label, "switched off in the file");
    if (const auto why = type_refusal(kind, type, words[1], p))
        return refused(label, *why);
    if (const auto bad = read_params(words, i, p, comma))
        return refused(label, *bad);
    return band_of(kind, p, box, label);
}

// "Filter 12:" and "Filter:" start a filter line; "Filter Settings file"
// does not.  Sets `number` and the position after the colon.
enum class LineKind { Filter, BadFilter, Preamp, Other };

LineKind line_kind(std::string_view line, std::string& number, std::size_t& rest)
{
    std::size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (line.size() - i >= 7 && same_word(line.substr(i, 7), "Preamp:")) {
        rest = i + 7;
        return LineKind::Preamp;
    }
    if (line.size() - i < 6 || !same_word(line.substr(i, 6), "Filter"))
        return LineKind::Other;
    i += 6;
    while (i < line.size() && blank(line[i]))
        ++i;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    number = std::string(line.substr(digits, std::min<std::size_t>(i - digits, 6)));
    if (i - digits > 6)
        number += "...";
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i < line.size() && line[i] == ':') {
        rest = i + 1;
        return LineKind::Filter;
    }
    // "Filter 3 ON PK ...": a filter line without its colon.
    return i > digits ? LineKind::BadFilter : LineKind::Other;
}

struct Reader {
    const EqBandLimits& box;
    bool comma = true;  // the file writes decimal commas (none of its filter lines has a decimal point)
    FilterListImport out;
    int filter_lines = 0;

    void refuse(int line, std::string filter, std::string reason)
    {
        if (out.refused.size() < K_FILTER_LIST_MAX_LISTED)
            out.refused.push_back({line, std::move(filter), std::move(reason)});
        else
            ++out.refused_unlisted;
    }

    void read_line(std::string_view line, int line_number)
    {
        std::string number;
        std::size_t rest = 0;
        const LineKind kind = line_kind(line.substr(0, std::min(line.size(), K_FILTER_LIST_MAX_LINE)), number, rest);
        if (kind == LineKind::Other)
            return;
        if (kind == LineKind::Preamp) {
            const auto words = words_of(line.substr(rest, 64));
            const auto db = words.empty() ? std::nullopt : decimal(words[0]);
            if (db && *db != 0.0 && out.notes.size() < K_FILTER_LIST_MAX_LISTED)
                out.notes.push_back("Preamp " + number_text("%+.1f", *db) +
                                    " dB is not taken: the EQ has no preamp (set the output's volume instead)");
            return;
        }
        ++filter_lines;
        const std::string label = number.empty() ? "Filter" : "Filter " + number;
        if (line.size() > K_FILTER_LIST_MAX_LINE) {
            refuse(line_number, label,
                   "the line is longer than " + std::to_string(K_FILTER_LIST_MAX_LINE) + " characters");
            return;
        }
        if (kind == LineKind::BadFilter) {
            refuse(line_number, label, "\"Filter n:\" with its colon expected");
            return;
        }
        LineRead r = read_filter(words_of(line.substr(rest)), number, box, comma);
        if (r.kind == LineRead::Skipped)
            return;
        if (r.kind == LineRead::Refused) {
            refuse(line_number, r.label, r.reason);
            return;
        }
        if (out.taken >= box.bands) {
            refuse(line_number, r.label,
                   "no band left: the box has " + std::to_string(box.bands) + " EQ bands per output");
            return;
        }
        out.bands.push_back(std::move(r.band));
        ++out.taken;
        if (!r.note.empty() && out.notes.size() < K_FILTER_LIST_MAX_LISTED)
            out.notes.push_back(std::move(r.note));
    }
};

std::vector<std::string_view> lines_of(const std::string& text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(std::string_view(text).substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// A decimal point between digits in any filter line: the file's numbers
// use points, and a comma in one of them is no decimal comma ("12,000").
bool writes_decimal_points(const std::vector<std::string_view>& lines)
{
    for (std::string_view line : lines) {
        std::string number;
        std::size_t rest = 0;
        line = line.substr(0, std::min(line.size(), K_FILTER_LIST_MAX_LINE));
        if (line_kind(line, number, rest) != LineKind::Filter)
            continue;
        for (std::size_t i = rest + 1; i + 1 < line.size(); ++i) {
            const auto digit = [](char c) { return c >= '0' && c <= '9'; };
            if (line[i] == '.' && digit(line[i - 1]) && digit(line[i + 1]))
                return true;
        }
    }
    return false;
}

FilterListImport failure(std::string error)
{
    FilterListImport out;
    out.error = std::move(error);
    return out;
}

}  // namespace

bool looks_like_json(std::string_view bytes)
{
    if (starts_with(bytes, "\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    for (char c : bytes) {
        if (c == '{' || c == '[')
            return true;
        if (!blank(c) && c != '\r' && c != '\n')
            return false;
    }
    return false;
}

FilterListImport import_filter_list(std::string_view bytes, const EqBandLimits& limits)
{
    if (bytes.size() > K_FILTER_LIST_MAX_BYTES)
        return failure("the file is larger than " + std::to_string(K_FILTER_LIST_MAX_BYTES >> 20) +
                       " MB, far more than a filter list holds");
    const std::string text = text_of(bytes);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return failure("the file is empty");
    if (text.find('\0') != std::string::npos)
        return failure("the file holds NUL bytes, so it is not a text file");

    const std::vector<std::string_view> lines = lines_of(text);
    Reader reader{limits, true, {}, 0};
    reader.comma = !writes_decimal_points(lines);
    int line_number = 0;
    for (std::string_view line : lines)
        reader.read_line(line, ++line_number);
    if (reader.filter_lines == 0)
        return failure("the file holds no filter lines (such as \"Filter 1: ON PK Fc 63.0 Hz Gain -4.5 dB Q 2.00\")");
    FilterListImport out = std::move(reader.out);
    while (static_cast<int>(out.bands.size()) < limits.bands)
        out.bands.push_back({{"enable", 0}});
    return out;
}

FilterListImport import_filter_list_file(const QString& path, const EqBandLimits& limits)
{
    const FileRead read = read_regular_file(path, K_FILTER_LIST_MAX_BYTES);
    if (!read.ok())
        return failure(read.error);
    return import_filter_list(read.bytes, limits);
}

ordered_json filter_list_document(const FilterListImport& import, int channel, int channels)
{
    ordered_json list = ordered_json::array();
    for (int i = 0; i < channels; ++i) {
        ordered_json entry = ordered_json::object();
        if (i == channel) {
            entry["id"] = channel;
            entry["band"] = import.bands;
        }
        list.push_back(std::move(entry));
    }
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"]["channels"] = std::move(list);
    return doc;
}

std::string refusal_text(const FilterRefusal& refusal)
{
    return "line " + std::to_string(refusal.line) + ", " + refusal.filter + ": " + refusal.reason;
}

std::vector<std::string> refusal_lines(const FilterListImport& import)
{
    std::vector<std::string> lines;
    for (const FilterRefusal& r : import.refused)
        lines.push_back(refusal_text(r));
    if (import.refused_unlisted > 0)
        lines.push_back("... and " + std::to_string(import.refused_unlisted) + " more");
    return lines;
}

std::string json_error_reason(const std::exception& e, std::string_view text)
{
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        // byte counts from 1 and points just past the character read last.
        const std::size_t at = std::min<std::size_t>(parse->byte > 0 ? parse->byte - 1 : 0, text.size());
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        if (at >= text.size())
            return "the JSON text ends too early (line " + std::to_string(line) + ")";
        return "JSON syntax error at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    std::string what = e.what();
    if (starts_with(what, "[json.exception.")) {
        const std::size_t end = what.find("] ");
        if (end != std::string::npos)
            what.erase(0, end + 2);
    }
    return shown(what, 200);
}
