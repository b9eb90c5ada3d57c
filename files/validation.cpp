#include "validation.h"

#include <QStringList>

#include "value_reading.h"

#include <cmath>

using nlohmann::ordered_json;
using namespace value_reading;

namespace {

constexpr std::size_t K_CHANNEL_COUNT = 8;
constexpr std::size_t K_INPUT_COUNT = 4;
constexpr std::size_t K_BAND_COUNT = 8;
constexpr std::size_t K_CHANNEL_NAME_BYTES = 16;

enum class Reading { Number, Whole, ZeroOrOne };

// One optional value: how it is read, its inclusive range, the text after
// the value in the out-of-range message, and the note when it is missing
// (nullptr: no note).
struct Rule {
    const char* key;
    Reading reading;
    double low;
    double high;
    const char* range_text;
    const char* missing_note;
};

constexpr const char* K_ZERO_OR_ONE = " (must be 0 or 1)";

enum class Verdict { Ok, OutOfRange, Unreadable };

struct Judgement {
    Verdict verdict;
    std::string value;  // the value as the message writes it
};

bool outside(double d, const Rule& r)
{
    return d < r.low || d > r.high;
}

Judgement judge(const ordered_json& v, const Rule& rule)
{
    switch (rule.reading) {
    case Reading::ZeroOrOne:
        return {is_zero_or_one(v) ? Verdict::Ok : Verdict::OutOfRange, shown_as_given(v)};
    case Reading::Number:
        if (const auto d = read_number(v))
            return {outside(*d, rule) ? Verdict::OutOfRange : Verdict::Ok, number_text(*d)};
        break;
    case Reading::Whole:
        if (const auto w = read_whole(v))
            return {outside(w->value, rule) ? Verdict::OutOfRange : Verdict::Ok, w->text};
        break;
    }
    return {Verdict::Unreadable, shown_as_given(v)};
}

// Checks of one channel entry (an object) at position idx.
class ChannelCheck {
public:
    ChannelCheck(const ordered_json& channel, std::size_t idx, ValidationResult& result)
        : ch_(channel), idx_(idx), p_("[Channel " + std::to_string(idx) + "]"), r_(result)
    { }

    void run()
    {
        check_id();
        check_chname();
        check_level_key("driver");
        check_level_key("group");
        check_input();
        check_optional_keys();
    }

private:
    void critical(const std::string& m) { r_.critical.push_back(p_ + " " + m); }
    void warning(const std::string& m) { r_.warnings.push_back(p_ + " " + m); }
    void note(const std::string& m) { r_.notes.push_back(p_ + " " + m); }

    const ordered_json* member(const char* key) const
    {
        const auto it = ch_.find(key);
        return it == ch_.end() ? nullptr : &*it;
    }

    bool required(const char* key)
    {
        if (member(key))
            return true;
        critical(std::string("Missing required field: '") + key + "'");
        return false;
    }

    void check_id();
    void check_chname();
    void check_level_key(const char* key);
    void check_input();
    void check_input_entry(const ordered_json& entry, std::size_t i);
    void check_optional_keys();
    void check_bands(const ordered_json& bands);
    void check_band(const ordered_json& band, std::size_t b);

    const ordered_json& ch_;
    std::size_t idx_;
    std::string p_;
    ValidationResult& r_;
};

void ChannelCheck::check_id()
{
    if (!required("id"))
        return;
    const ordered_json& id = *member("id");
    if (!id.is_number_integer() && !id.is_boolean()) {
        critical("Invalid 'id' type: " + type_name(id) + " (must be integer)");
        return;
    }
    const double value = read_whole(id)->value;
    if (value < 0 || value > 7)
        critical("Invalid 'id': " + shown_as_given(id) + " (must be 0-7)");
    else if (value != static_cast<double>(idx_))
        warning("Channel ID mismatch: id=" + shown_as_given(id) + " but index=" + std::to_string(idx_));
}

void ChannelCheck::check_chname()
{
    if (!required("chname"))
        return;
    const ordered_json& name = *member("chname");
    if (!name.is_string()) {
        warning("Invalid 'chname' type: " + type_name(name) + " (should be string)");
        return;
    }
    const std::string& text = name.get_ref<const std::string&>();
    if (first_invalid_utf8(text))
        warning("'chname' contains invalid UTF-8 characters: '" + with_valid_utf8(text) + "'");
    else if (text.size() > K_CHANNEL_NAME_BYTES)
        warning("'chname' is " + std::to_string(text.size()) + " UTF-8 bytes (will be truncated to 16 bytes): '" +
                text + "'");
}

// driver and group: a number whose whole part lies in 0..4.
void ChannelCheck::check_level_key(const char* key)
{
    if (!required(key))
        return;
    const ordered_json& v = *member(key);
    const std::string name = std::string("'") + key + "'";
    if (!v.is_number() && !v.is_boolean()) {
        critical("Invalid " + name + " type: " + type_name(v) + " (must be number)");
        return;
    }
    const auto whole = read_whole(v);
    if (!whole)  // a non-finite number
        critical("Invalid " + name + ": " + shown_as_given(v) + " (must be 0-4)");
    else if (whole->value < 0 || whole->value > 4)
        critical("Invalid " + name + ": " + whole->text + " (must be 0-4)");
}

void ChannelCheck::check_input()
{
    if (!required("input"))
        return;
    const ordered_json& input = *member("input");
    if (!input.is_array()) {
        critical("Invalid 'input' type: " + type_name(input) + " (must be array)");
        return;
    }
    const std::size_t n = input.size();
    if (n < K_INPUT_COUNT) {
        critical("'input' array has only " + std::to_string(n) + " element(s) (must have exactly 4)");
        return;
    }
    if (n > K_INPUT_COUNT) {
        warning("'input' array has " + std::to_string(n) + " elements (only first 4 will be used)");
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        check_input_entry(input[i], i);
}

void ChannelCheck::check_input_entry(const ordered_json& entry, std::size_t i)
{
    const std::string at = "'input'[" + std::to_string(i) + "]";
    if (!entry.is_object()) {
        critical(at + " is not an object");
        return;
    }
    const auto it = entry.find("inputGain");
    if (it == entry.end()) {
        warning(at + " missing 'inputGain' field (will use default: 0)");
        return;
    }
    static const Rule gain{"inputGain", Reading::Number, 0.0, 100.0, "", nullptr};
    const Judgement j = judge(*it, gain);
    if (j.verdict == Verdict::Unreadable)
        warning(at + ".inputGain has invalid type/value: " + j.value);
    else if (j.verdict == Verdict::OutOfRange)
        warning(at + ".inputGain = " + j.value + "% (valid range: 0.0-100.0%)");
}

// The optional keys of a channel, in the order they are checked; `band` has
// checks of its own.
const Rule K_CHANNEL_RULES[] = {
    {"Vol", Reading::Number, -100.0, 0.0, " dB (valid range: -100.0 to 0.0 dB)",
     "Missing optional field: 'Vol' (will use default: 0 dB)"},
    {"Delay", Reading::Number, 0.0, 10.0, " ms (valid range: 0.0-10.0 ms)",
     "Missing optional field: 'Delay' (will use default: 0.0 ms)"},
    {"Mute", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, "Missing optional field: 'Mute' (will use default: 0)"},
    {"Phase", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, "Missing optional field: 'Phase' (will use default: 0)"},
    {"band", Reading::Number, 0, 0, nullptr, nullptr},
    {"bandlpfEnable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, nullptr},
    {"bandlpfFreq", Reading::Whole, 10, 20000, " Hz (valid range: 10-20000 Hz)", nullptr},
    {"bandlpfRolloff", Reading::Whole, 0, 13, " (valid range: 0-13)", nullptr},
    {"bandhpfEnable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, nullptr},
    {"bandhpfFreq", Reading::Whole, 10, 20000, " Hz (valid range: 10-20000 Hz)", nullptr},
    {"bandhpfRolloff", Reading::Whole, 0, 13, " (valid range: 0-13)", nullptr},
    {"limEnable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, "Missing optional field: 'limEnable' (will use default: 0)"},
    {"th", Reading::Number, -12.0, 0.0, " dB (valid range: -12.0 to 0.0 dB)",
     "Missing optional field: 'th' (will use default: 0 dB)"},
    {"att", Reading::Whole, 0, 5, " (valid range: 0-5)", "Missing optional field: 'att' (will use default: 0)"},
    {"rel", Reading::Whole, 0, 5, " (valid range: 0-5)", "Missing optional field: 'rel' (will use default: 0)"},
};

const Rule K_CONTEXT_RULES[] = {
    {"srcSel", Reading::Whole, 0, 3, " (valid range: 0-3)", "Missing optional field: 'srcSel' (will use default: 0)"},
    {"masterVol", Reading::Number, -60.0, 0.0, " dB (valid range: -60.0 to 0.0 dB)",
     "Missing optional field: 'masterVol' (will use default: 0 dB)"},
    {"masterMute", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE,
     "Missing optional field: 'masterMute' (will use default: 0)"},
    {"dBassEnable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, nullptr},
    {"sBassEnable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, nullptr},
};

// "Invalid 'key': value…" or "Invalid 'key' type/value: value", if anything.
void check_rule(const ordered_json& holder, const Rule& rule, const std::string& prefix, ValidationResult& r)
{
    const auto it = holder.find(rule.key);
    if (it == holder.end()) {
        if (rule.missing_note)
            r.notes.push_back(prefix + " " + rule.missing_note);
        return;
    }
    const Judgement j = judge(*it, rule);
    const std::string name = std::string("'") + rule.key + "'";
    if (j.verdict == Verdict::OutOfRange)
        r.warnings.push_back(prefix + " Invalid " + name + ": " + j.value + rule.range_text);
    else if (j.verdict == Verdict::Unreadable)
        r.warnings.push_back(prefix + " Invalid " + name + " type/value: " + j.value);
}

void ChannelCheck::check_optional_keys()
{
    for (const Rule& rule : K_CHANNEL_RULES) {
        if (std::string(rule.key) != "band") {
            check_rule(ch_, rule, p_, r_);
            continue;
        }
        const ordered_json* bands = member("band");
        if (!bands)
            note("Missing optional field: 'band' (will use empty array)");
        else if (!bands->is_array())
            warning("Invalid 'band' type: " + type_name(*bands) + " (should be array)");
        else
            check_bands(*bands);
    }
}

void ChannelCheck::check_bands(const ordered_json& bands)
{
    if (bands.size() > K_BAND_COUNT) {
        warning("'band' array has " + std::to_string(bands.size()) + " elements (only first 8 will be used)");
        return;
    }
    for (std::size_t b = 0; b < bands.size(); ++b)
        check_band(bands[b], b);
}

const Rule K_BAND_RULES[] = {
    {"freq", Reading::Whole, 10, 20000, " Hz (valid range: 10-20000 Hz)", nullptr},
    {"gain", Reading::Number, -12.0, 12.0, " dB (valid range: -12.0 to +12.0 dB)", nullptr},
    {"q", Reading::Number, 0.1, 20.0, " (valid range: 0.1-20.0)", nullptr},
    {"filter", Reading::Whole, 0, 10, " (valid range: 0-10)", nullptr},
    {"enable", Reading::ZeroOrOne, 0, 1, K_ZERO_OR_ONE, nullptr},
};

void ChannelCheck::check_band(const ordered_json& band, std::size_t b)
{
    const std::string at = "'band'[" + std::to_string(b) + "]";
    if (!band.is_object()) {
        warning(at + " is not an object");
        return;
    }
    for (const Rule& rule : K_BAND_RULES) {
        const auto it = band.find(rule.key);
        if (it == band.end())
            continue;
        const Judgement j = judge(*it, rule);
        const std::string name = at + "." + rule.key;
        if (j.verdict == Verdict::OutOfRange)
            warning(name + " = " + j.value + rule.range_text);
        else if (j.verdict == Verdict::Unreadable)
            warning(name + " has invalid type/value: " + j.value);
    }
}

// The four structural faults; each is the only finding.
const char* structural_fault(const ordered_json& root)
{
    if (!root.is_object())
        return "JSON root must be an object";
    const auto context = root.find("context");
    if (context == root.end() || !context->is_object())
        return "Missing or invalid 'context' object";
    const auto channels = context->find("channels");
    if (channels != context->end() && !channels->is_array())
        return "Missing or invalid 'channels' array";
    if (channels == context->end() || channels->empty())
        return "No channels defined in configuration";
    return nullptr;
}

void check_channel_count(std::size_t n, ValidationResult& r)
{
    const std::string count = std::to_string(n);
    if (n > K_CHANNEL_COUNT)
        r.warnings.push_back("More than 8 channels defined (" + count + "). Only first 8 will be used.");
    else if (n < K_CHANNEL_COUNT)
        r.notes.push_back("Only " + count + " channel(s) defined. Remaining channels will use defaults.");
}

}  // namespace

ValidationResult validate_json_config(const ordered_json& root)
{
    ValidationResult result{false, {}, {}, {}};
    if (const char* fault = structural_fault(root)) {
        result.critical.push_back(fault);
        return result;
    }
    const ordered_json& context = root.at("context");
    const ordered_json& channels = context.at("channels");
    check_channel_count(channels.size(), result);
    for (std::size_t idx = 0; idx < channels.size() && idx < K_CHANNEL_COUNT; ++idx) {
        const ordered_json& channel = channels[idx];
        if (channel.is_object()) {
            ChannelCheck(channel, idx, result).run();
            continue;
        }
        result.critical.push_back("[Channel " + std::to_string(idx) +
                                  "] Invalid channel entry type: " + type_name(channel) + " (must be object)");
    }
    for (const Rule& rule : K_CONTEXT_RULES)
        check_rule(context, rule, "[Context]", result);
    result.valid = result.critical.empty();
    return result;
}

QString validation_error_text(const std::vector<std::string>& critical)
{
    QStringList lines;
    for (const std::string& c : critical)
        lines << QString::fromStdString(c);
    return QStringLiteral("Critical errors found in configuration file:\n\n") + lines.join('\n') +
        QStringLiteral("\n\nPlease use the correct JSON format and try again.");
}
