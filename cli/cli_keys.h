// The settings the command line knows: one table for the named commands
// ("out 3 volume -12.5"), the raw request grammar ("channel-2-Vol=-12.5")
// and the `keys` listing.  Both forms go through the same checks here,
// before the box is opened: a value outside its range, an output, band or
// input that does not exist, a key the box does not know or an item that
// would yield no frame is refused whole, with the setting, the value and the
// range named.  No Qt: plain C++ over the protocol's request helpers.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class Scope {
    Output,  // channel-N-KEY
    Band,  // channel-N-band-B-PARAM
    Input,  // channel-N-input-I-inputGain, channel-N-insrc-I
    Box,  // KEY
};

enum class Kind {
    Number,  // a decimal number, shown with `decimals` decimals
    Integer,  // a whole number
    Flag,  // on/off (0/1)
    Choice,  // one of `names` (its index is sent)
    Text,  // a name
    Bare,  // no value needed (a read request)
};

struct Setting {
    Scope scope;
    const char* key;  // request key; for a band its parameter, for an input its part
    const char* command;  // named form ("volume", "limiter threshold", "master mute"); "" raw only
    Kind kind;
    double low;
    double high;
    int decimals;
    const char* unit;  // "dB", "Hz", "ms", "%", or ""
    std::vector<std::string> names;  // Choice: the names by value
    const char* label;  // what it is, as the page calls it
};

// Every setting, in the order `keys` lists them.
const std::vector<Setting>& settings_table();

// The range of a setting as a message shows it: "-100.0 to 0.0 dB",
// "on or off", "analog, optical, usb or bluetooth".
std::string range_text(const Setting& s);
// The raw key pattern: "channel-C-Vol", "channel-C-band-B-freq", "srcSel"
// (C, B, I counted from 0).
std::string raw_pattern(const Setting& s);
// The named form: "out N volume VALUE", "master VALUE"; empty for raw only.
std::string named_pattern(const Setting& s);

// Outputs, bands and inputs the box can have (the largest model).
constexpr int K_MAX_OUTPUTS = 8;
constexpr int K_BANDS = 8;
constexpr int K_INPUTS = 4;
constexpr double K_MAX_DELAY_MS = 10.0;

// A request checked before the box is opened.  What still depends on the
// box (its number of outputs, its delay unit) is kept for check_on_box.
struct RequestCheck {
    std::string problem;  // empty: every item is fine
    std::vector<int> channels;  // the channels (from 0) the request names
    struct Delay {
        int channel;
        double value;  // in the box's unit (raw), or ms (named, `in_ms`)
        std::string item;
    };
    std::vector<Delay> delays;
    int preset_load = 0;  // a preset recall in the request (1-6), 0 none
    int preset_save = 0;
    bool ok() const { return problem.empty(); }
};

// Checks a raw request (items joined by '&', channels counted from 0).
RequestCheck check_request(const std::string& request);

// The rest of the check once the box has said what it is: the outputs it
// has and the delay unit it shows (0 ms, 1 cm, 2 inch).  Empty when fine.
std::string check_on_box(const RequestCheck& check, int outputs, int delay_unit, const std::string& model);

// A named command turned into a request.
struct Named {
    std::string problem;  // empty: `request` is ready
    std::string request;  // raw request; Delay items are made by finish_named
    std::string said;  // what it sets, in words: "OUT 3 volume -12.5 dB"
    int output = 0;  // 1-based, 0 for the whole box
    struct Value {
        std::string setting;  // "volume", "eq 1 freq"
        std::string key;  // raw key (channels from 0)
        std::string text;  // value as sent ("-12.5", "1" for on)
        std::string unit;
    };
    std::vector<Value> values;
    double delay_ms = -1;  // a delay asked for, in ms (sent in the box's unit)
};

// `out N WORDS...`: words after "out".
Named named_output(const std::vector<std::string>& words);
// `master`, `source`, `superbass`, `dynbass` with their words.
Named named_box(const std::string& command, const std::vector<std::string>& words);
// The request of a named command for a box that shows delays in `delay_unit`.
std::string finish_named(const Named& named, int delay_unit);

// Text with control characters shown as \n, \t, \xNN (names and file names
// from outside, printed on a terminal).
std::string escaped(const std::string& text);

}  // namespace cli
