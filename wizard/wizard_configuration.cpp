#include "wizard_configuration.h"

#include <algorithm>
#include <map>

#include "wizard_tables.h"

using ordered_json = nlohmann::ordered_json;
using T = WizardTables;

namespace {

constexpr double K_BAND_Q = 0.7;
constexpr int K_CROSSOVER_SLOPE = T::K_SLOPE_LR24;

int index_of(const std::vector<std::string>& list, const std::string& text)
{
    auto it = std::find(list.begin(), list.end(), text);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int driver_value(const std::string& text)
{
    return std::max(0, index_of(T::driver_types, text));
}

// In1..In4 mix of an input choice: full level on one side, half on both
// for Mono.  Full and half are decimals, off is the integer 0.
ordered_json input_mix(const std::string& input)
{
    ordered_json gains[4] = {0, 0, 0, 0};
    switch (index_of(T::input_options, input)) {
    case 1:
        gains[1] = 100.0;
        break;
    case 2:
        gains[0] = 50.0;
        gains[1] = 50.0;
        break;
    default:
        gains[0] = 100.0;
        break;
    }
    ordered_json mix = ordered_json::array();
    for (auto& g : gains)
        mix.push_back({{"inputGain", g}});
    return mix;
}

std::string name_prefix(const std::string& input)
{
    switch (index_of(T::input_options, input)) {
    case 0:
        return "L";
    case 1:
        return "R";
    default:
        return "";
    }
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

ordered_json placeholder_channel(int id, const OutputAnswer& out)
{
    ordered_json ch;
    ch["id"] = id;
    ch["group"] = 0;
    ch["driver"] = 0;
    ch["input"] = input_mix(out.input);
    return ch;
}

ordered_json full_channel(int id, const OutputAnswer& out)
{
    const int driver = driver_value(out.driver);
    ordered_json ch;
    ch["id"] = id;
    ch["chname"] = trimmed(name_prefix(out.input) + " " + out.driver);
    ch["driver"] = driver;
    ch["group"] = driver;
    ch["band"] = ordered_json::array();
    ch["bandlpfEnable"] = 0;
    ch["bandlpfFreq"] = 20000;
    ch["bandlpfRolloff"] = K_CROSSOVER_SLOPE;
    ch["bandhpfEnable"] = 0;
    ch["bandhpfFreq"] = 20;
    ch["bandhpfRolloff"] = K_CROSSOVER_SLOPE;
    ch["input"] = input_mix(out.input);
    return ch;
}

std::string where(const ordered_json& ch)
{
    return "the " + ch["chname"].get<std::string>() + " (CH" + std::to_string(ch["id"].get<int>() + 1) + ")";
}

class Builder {
public:
    Builder(const WizardAnswers& a, std::vector<std::string>& d) : answers(a), details(d) { }

    ordered_json build();

private:
    void add_filter(ordered_json& ch, bool low_pass, int freq);
    void add_crossovers(ordered_json& ch);
    void add_boost(ordered_json& ch, const OutputAnswer& out);
    bool present(int driver) const { return presence.count(driver) && presence.at(driver) > 0; }

    const WizardAnswers& answers;
    std::vector<std::string>& details;
    std::map<int, int> presence;
};

void Builder::add_filter(ordered_json& ch, bool low_pass, int freq)
{
    const std::string prefix = low_pass ? "bandlpf" : "bandhpf";
    ch[prefix + "Enable"] = 1;
    ch[prefix + "Freq"] = freq;
    ch[prefix + "Rolloff"] = K_CROSSOVER_SLOPE;
    details.push_back(std::string("A ") + (low_pass ? "Low" : "High") + " Pass Filter was applied to " + where(ch) +
                      " at " + std::to_string(freq) + " Hz with a " + T::slope_types[K_CROSSOVER_SLOPE] + " slope.");
}

void Builder::add_crossovers(ordered_json& ch)
{
    const bool mid = present(T::K_DRV_MIDRANGE);
    switch (ch["driver"].get<int>()) {
    case T::K_DRV_SUBWOOFER:
        add_filter(ch, true, 100);
        break;
    case T::K_DRV_WOOFER:
        add_filter(ch, true, mid ? 500 : 3500);
        if (present(T::K_DRV_SUBWOOFER))
            add_filter(ch, false, 100);
        break;
    case T::K_DRV_MIDRANGE:
        add_filter(ch, false, 500);
        add_filter(ch, true, 5000);
        break;
    case T::K_DRV_TWEETER:
        add_filter(ch, false, mid ? 5000 : 3500);
        break;
    default:
        break;
    }
}

void Builder::add_boost(ordered_json& ch, const OutputAnswer& out)
{
    struct Boost {
        int filter;
        int freq;
        int gain;
    };
    static const Boost boosts[4] = {
        {T::K_PEAK, 80, 3}, {T::K_PEAK, 80, 6}, {T::K_LOW_SHELF, 100, 3}, {T::K_LOW_SHELF, 60, 3}};
    const int option = answers.bass_boost_selection;
    if (!answers.bass_boost || option < 1 || option > 4)
        return;
    if (out.driver != answers.boost_output_type)
        return;
    const Boost& b = boosts[option - 1];
    ordered_json band;
    band["filter"] = b.filter;
    band["q"] = K_BAND_Q;
    band["freq"] = b.freq;
    band["gain"] = b.gain;
    band["enable"] = 1;
    ch["band"].push_back(band);
    details.push_back("A " + T::eq_types[b.filter] + " filter was applied to " + where(ch) + " at " +
                      std::to_string(b.freq) + " Hz with " + (b.gain >= 0 ? "+" : "") + std::to_string(b.gain) +
                      "dB gain.");
}

int flag_over(const ordered_json& channels, int driver, const char* enable_key)
{
    for (const auto& ch : channels) {
        const int d = ch.contains("driver") ? ch["driver"].get<int>() : 0;
        const int e = ch.contains(enable_key) ? ch[enable_key].get<int>() : 0;
        if (d == driver && e == 1)
            return 1;
    }
    return 0;
}

ordered_json Builder::build()
{
    details.clear();
    ordered_json doc;
    doc["context"]["channels"] = ordered_json::array();
    ordered_json& channels = doc["context"]["channels"];

    for (const auto& out : answers.outputs) {
        const int d = driver_value(out.driver);
        if (d != T::K_DRV_NONE)
            ++presence[d];
    }
    for (size_t i = 0; i < answers.outputs.size(); ++i) {
        const OutputAnswer& out = answers.outputs[i];
        const int id = static_cast<int>(i);
        if (driver_value(out.driver) == T::K_DRV_NONE) {
            channels.push_back(placeholder_channel(id, out));
            continue;
        }
        ordered_json ch = full_channel(id, out);
        if (answers.crossovers)
            add_crossovers(ch);
        add_boost(ch, out);
        channels.push_back(ch);
    }
    for (auto& ch : channels)
        if (ch.contains("band") && ch["band"].empty())
            ch.erase("band");

    // Flags are worked out before any key is added: adding keys to the
    // ordered context moves its members, `channels` included.
    const int woofer = flag_over(channels, T::K_DRV_WOOFER, "bandlpfEnable");
    const int tweeter = flag_over(channels, T::K_DRV_TWEETER, "bandhpfEnable");
    const int mid_hp = flag_over(channels, T::K_DRV_MIDRANGE, "bandhpfEnable");
    const int mid_lp = flag_over(channels, T::K_DRV_MIDRANGE, "bandlpfEnable");
    ordered_json& ctx = doc["context"];
    ctx["xovWooferEnable"] = woofer;
    ctx["xovTweeterEnable"] = tweeter;
    ctx["xovMidRangeHPEnable"] = mid_hp;
    ctx["xovMidRangeLPEnable"] = mid_lp;
    ctx["xovMidRangeEnable"] = (mid_hp == 1 || mid_lp == 1) ? 1 : 0;
    return doc;
}

}  // namespace

std::vector<OutputAnswer> template_answers(int template_id, int num_channels)
{
    const std::string none = T::driver_types[T::K_DRV_NONE];
    const std::string sub = T::driver_types[T::K_DRV_SUBWOOFER];
    const std::string woofer = T::driver_types[T::K_DRV_WOOFER];
    const std::string mid = T::driver_types[T::K_DRV_MIDRANGE];
    const std::string tweeter = T::driver_types[T::K_DRV_TWEETER];
    const std::string& left = T::input_options[0];
    const std::string& right = T::input_options[1];
    const std::string& mono = T::input_options[2];

    std::vector<OutputAnswer> rows;
    switch (template_id) {
    case T::K_TEMPLATE_CUSTOM:
        rows = {{none, left}, {none, right}, {none, left}, {none, right},
                {none, left}, {none, right}, {sub, mono},  {sub, mono}};
        break;
    case T::K_TEMPLATE_TWO_WAY:
        rows = {{tweeter, left}, {tweeter, right}, {woofer, left}, {woofer, right},
                {none, left},    {none, right},    {sub, mono},    {sub, mono}};
        break;
    case T::K_TEMPLATE_THREE_WAY:
        if (num_channels >= 6)
            rows = {{tweeter, left}, {tweeter, right}, {mid, left}, {mid, right},
                    {woofer, left},  {woofer, right},  {sub, mono}, {sub, mono}};
        break;
    default:
        break;
    }
    std::vector<OutputAnswer> result(std::max(0, num_channels), OutputAnswer{none, left});
    for (size_t i = 0; i < result.size() && i < rows.size(); ++i)
        result[i] = rows[i];
    return result;
}

nlohmann::ordered_json build_configuration(const WizardAnswers& answers, std::vector<std::string>& details)
{
    return Builder(answers, details).build();
}
