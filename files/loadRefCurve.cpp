#include "loadRefCurve.h"
#include "response_plot.h"
#include "plain_text.h"
#include "window_style.h"

#include "document.h"
#include "durable_file.h"
#include "utils.h"
#include "file_reading.h"
#include "log_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

using nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// Text handling
// ---------------------------------------------------------------------------

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// UTF-16 text with a byte order mark, reduced to its ASCII characters (every
// other character becomes '?': only numbers matter here).
std::string utf16_to_ascii(const std::string& text, bool little_endian)
{
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        unsigned char lo = static_cast<unsigned char>(little_endian ? text[i] : text[i + 1]);
        unsigned char hi = static_cast<unsigned char>(little_endian ? text[i + 1] : text[i]);
        out.push_back(hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '?');
    }
    return out;
}

// Text as 8-bit characters, or the reason why it is not text.
CurveOutcome<std::string> decoded_text(const std::string& text)
{
    CurveOutcome<std::string> out;
    if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
        out.value = utf16_to_ascii(text, true);
    } else if (text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF') {
        out.value = utf16_to_ascii(text, false);
    } else if (text.find('\0') != std::string::npos) {
        out.error = "the file is not a text file (it holds binary data)";
        return out;
    } else {
        out.value = text;
    }
    if (out.value.compare(0, 3, "\xEF\xBB\xBF") == 0)
        out.value.erase(0, 3);
    if (out.value.find('\0') != std::string::npos)
        out.error = "the file is not a text file (it holds binary data)";
    return out;
}

// A field as it may appear in a message: printable ASCII, at most 24 characters.
std::string quoted(std::string_view field)
{
    std::string out = "'";
    for (size_t i = 0; i < field.size() && i < 24; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    if (field.size() > 24)
        out += "...";
    return out + "'";
}

std::vector<std::string_view> split_at(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t end = line.find(separator, start);
        fields.push_back(trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    while (!fields.empty() && fields.back().empty())
        fields.pop_back();
    return fields;
}

std::vector<std::string_view> split_at_blanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        std::string_view field = line.substr(start, i - start);
        if (!field.empty() && field.back() == ',')
            field.remove_suffix(1);
        if (!field.empty())
            fields.push_back(field);
    }
    return fields;
}

// Fields of one line, and whether a comma inside a field may be a decimal point.
std::vector<std::string_view> line_fields(std::string_view line, bool& decimal_comma)
{
    decimal_comma = true;
    const size_t semicolon = line.find(';');
    if (semicolon != std::string_view::npos) {
        // "100 85.5 ;note": two fields before the ';', which starts further ones.
        std::vector<std::string_view> before = split_at_blanks(line.substr(0, semicolon));
        if (before.size() >= 2)
            return before;
        return split_at(line, ';');
    }
    for (char c : line) {
        if (is_blank(c))
            return split_at_blanks(line);
    }
    decimal_comma = false;
    return split_at(line, ',');
}

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

// A finite decimal number: optional sign, digits with an optional point (or,
// where allowed, one comma between digits), optional exponent.
std::optional<double> parse_number(std::string_view field, bool decimal_comma, std::string& why)
{
    std::string text(field);
    size_t comma = text.find(',');
    if (comma != std::string::npos) {
        std::string_view whole(text.data(), comma);
        std::string_view rest(text.data() + comma + 1, text.size() - comma - 1);
        if (!whole.empty() && (whole[0] == '+' || whole[0] == '-'))
            whole.remove_prefix(1);
        size_t frac_end = 0;
        while (frac_end < rest.size() && is_digit(rest[frac_end]))
            ++frac_end;
        bool well_formed = decimal_comma && all_digits(whole) && frac_end > 0 &&
            text.find_first_of(",.", comma + 1) == std::string::npos;
        if (!well_formed)
            return std::nullopt;
        if (whole.size() <= 3 && whole[0] != '0' && frac_end == 3 && frac_end == rest.size()) {
            why = "ambiguous number " + quoted(field) + " (decimal comma or thousands separator)";
            return std::nullopt;
        }
        text[comma] = '.';
    }
    for (char c : text) {
        if (!is_digit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E')
            return std::nullopt;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '+' || *begin == '-'))
            return std::nullopt;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool is_skipped(std::string_view line)
{
    std::string_view t = trim(line);
    return t.empty() || t[0] == '*' || t[0] == '"' || t.substr(0, 4) == "Freq";
}

// Parses one line into `curve`; returns the failure reason or "".
std::string parse_line(std::string_view line, size_t number, std::vector<double>& curve)
{
    if (is_skipped(line))
        return {};
    bool decimal_comma = true;
    std::vector<std::string_view> fields = line_fields(trim(line), decimal_comma);
    if (fields.size() < 2)
        return {};
    double values[2];
    for (int i = 0; i < 2; ++i) {
        std::string why;
        std::optional<double> v = parse_number(fields[i], decimal_comma, why);
        if (!v) {
            if (why.empty())
                why = quoted(fields[i]) + " is not a number";
            return "line " + std::to_string(number) + ": " + why;
        }
        values[i] = *v;
    }
    curve.push_back(values[0]);
    curve.push_back(values[1]);
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Measurement files, gain suggestion, smoothing
// ---------------------------------------------------------------------------

CurveOutcome<std::vector<double>> parse_measurement_text(const std::string& raw)
{
    CurveOutcome<std::vector<double>> out;
    CurveOutcome<std::string> text = decoded_text(raw);
    if (!text.ok()) {
        out.error = text.error;
        return out;
    }
    std::string_view rest(text.value);
    size_t number = 0;
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        ++number;
        if (end == std::string_view::npos) {
            rest = {};
        } else {
            bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
            rest.remove_prefix(end + (crlf ? 2 : 1));
        }
        out.error = parse_line(line, number, out.value);
        if (!out.ok()) {
            out.value.clear();
            return out;
        }
    }
    return out;
}

namespace {

constexpr int K_RUN = 10;

// Least-squares slope of one run; nothing when its frequencies are all equal
// (the divisor of the slope is 0).
std::optional<double> run_slope(const std::vector<double>& curve, size_t first)
{
    double sf = 0.0, ss = 0.0, sfs = 0.0, sff = 0.0;
    bool all_equal = true;
    for (size_t p = first; p < first + K_RUN; ++p) {
        double f = curve[2 * p];
        double s = curve[2 * p + 1];
        sf += f;
        ss += s;
        sfs += f * s;
        sff += f * f;
        all_equal = all_equal && f == curve[2 * first];
    }
    double divisor = K_RUN * sff - sf * sf;
    if (all_equal || divisor == 0.0)
        return std::nullopt;
    return (K_RUN * sfs - sf * ss) / divisor;
}

double run_mean_level(const std::vector<double>& curve, size_t first)
{
    double ss = 0.0;
    for (size_t p = first; p < first + K_RUN; ++p)
        ss += curve[2 * p + 1];
    return ss / K_RUN;
}

}  // namespace

CurveOutcome<double> suggest_gain_offset(const std::vector<double>& curve)
{
    CurveOutcome<double> out;
    size_t points = curve.size() / 2;
    if (points < static_cast<size_t>(K_RUN)) {
        out.error =
            "the file holds " + std::to_string(points) + " points; at least " + std::to_string(K_RUN) + " are needed";
        return out;
    }
    double best = std::numeric_limits<double>::infinity();
    std::optional<size_t> kept;
    for (size_t first = 0; first + K_RUN <= points; ++first) {
        std::optional<double> slope = run_slope(curve, first);
        if (!slope) {
            out.error = "the points " + std::to_string(first + 1) + " to " + std::to_string(first + K_RUN) +
                " all have the same frequency";
            return out;
        }
        // NaN (from values too large to square) never compares smaller.
        if (std::fabs(*slope) < best) {
            best = std::fabs(*slope);
            kept = first;
        }
    }
    if (!kept) {
        out.error = "no run of points has a finite slope";
        return out;
    }
    out.value = -round_to_tenth(run_mean_level(curve, *kept)) + 0.0;
    return out;
}

double round_to_tenth(double value)
{
    if (!std::isfinite(value))
        return value;
    // to_chars with a precision rounds the exact binary value, ties to even.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return std::round(value * 10.0) / 10.0;
    double rounded = 0.0;
    std::from_chars(buffer.data(), end, rounded);
    return rounded;
}

std::vector<double> apply_smoothing(const std::vector<double>& curve, int level)
{
    size_t step = 0;
    switch (level) {
    case 1:
        step = 10;
        break;
    case 2:
        step = 15;
        break;
    case 3:
        step = 20;
        break;
    default:
        return curve;
    }
    std::vector<double> out;
    size_t points = curve.size() / 2;
    for (size_t p = 0; p < points; p += step) {
        out.push_back(curve[2 * p]);
        out.push_back(round_to_tenth(curve[2 * p + 1]));
    }
    return out;
}

std::string curve_preview_text(const std::vector<double>& curve)
{
    return ordered_json(curve).dump(2);
}

// ---------------------------------------------------------------------------
// The reference curve document
// ---------------------------------------------------------------------------

namespace {

std::string channel_label(size_t index)
{
    return "channel " + std::to_string(index);
}

std::vector<double> numbers_of(const ordered_json& list, const std::string& what)
{
    if (!list.is_array())
        throw std::invalid_argument(what + " is not a list");
    std::vector<double> out;
    out.reserve(list.size());
    for (const ordered_json& v : list) {
        if (!v.is_number())
            throw std::invalid_argument(what + " holds " + v.dump() + ", which is not a number");
        out.push_back(v.get<double>());
    }
    return out;
}

double number_member(const ordered_json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0.0;
    if (!it->is_number())
        throw std::invalid_argument(where + ": " + key + " is not a number");
    return it->get<double>();
}

// The smoothing member as a level; a value that is no whole number counts as
// "anything else" and leaves the curve unchanged.
int smoothing_level(double value)
{
    if (std::fabs(value) > 1000.0 || value != std::floor(value))
        return -1;
    return static_cast<int>(value);
}

void transform_channel(ordered_json& channel, size_t index)
{
    std::string where = channel_label(index);
    if (!channel.is_object())
        throw std::invalid_argument(where + " is not an object");
    std::vector<double> curve;
    if (auto it = channel.find("refCurve"); it != channel.end())
        curve = numbers_of(*it, where + ": refCurve");
    double offset = number_member(channel, "gainOffset", where);
    int level = smoothing_level(number_member(channel, "smoothing", where));
    for (size_t i = 1; i < curve.size(); i += 2)
        curve[i] = round_to_tenth(curve[i] + offset);
    if (level > 0)
        curve = apply_smoothing(curve, level);
    channel["refCurve"] = curve;
}

// The channel list of a document, or null when the document has none.
ordered_json* channels_of(ordered_json& doc)
{
    if (!doc.is_object())
        throw std::invalid_argument("the document is not a JSON object");
    auto context = doc.find("context");
    if (context == doc.end())
        return nullptr;
    if (!context->is_object())
        throw std::invalid_argument("context is not an object");
    auto channels = context->find("channels");
    if (channels == context->end())
        return nullptr;
    if (!channels->is_array())
        throw std::invalid_argument("channels is not a list");
    return &*channels;
}

std::string json_text(const ordered_json& doc, int indent)
{
    return doc.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ordered_json display_transform(ordered_json doc)
{
    ordered_json* channels = channels_of(doc);
    if (!channels)
        return doc;
    for (size_t i = 0; i < channels->size(); ++i)
        transform_channel((*channels)[i], i);
    return doc;
}

ordered_json merge_ref_curve_channel(const ordered_json& existing, int channel, const ordered_json& curve,
                                     double gain_offset, int smoothing)
{
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < K_REF_CURVE_CHANNELS; ++i)
        channels.push_back(ordered_json::object());
    if (existing.is_object() && existing.contains("context") && existing["context"].is_object()) {
        const ordered_json& context = existing["context"];
        if (context.contains("channels") && context["channels"].is_array()) {
            const ordered_json& old = context["channels"];
            for (size_t i = 0; i < old.size() && i < channels.size(); ++i)
                channels[i] = old[i];
        }
    }
    ordered_json object = ordered_json::object();
    object["refCurve"] = curve;
    object["gainOffset"] = gain_offset;
    object["smoothing"] = smoothing;
    channels.at(static_cast<size_t>(channel)) = object;
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"]["channels"] = channels;
    return doc;
}

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

RefCurveFile read_ref_curve_file(const std::string& path)
{
    RefCurveFile out;
    const FileRead read = read_regular_file(QString::fromStdString(path), K_REF_CURVE_FILE_MAX_BYTES);
    if (read.status == FileReadStatus::Missing)
        return out;
    out.exists = true;
    if (!read.ok()) {
        out.error = read.error;
        return out;
    }
    try {
        out.document = parse_json_bounded(read.bytes, K_REF_CURVE_FILE_MAX_BYTES);
        channels_of(out.document);
    } catch (const std::exception& e) {
        out.document = nullptr;
        out.error = path + " is not a reference curve document: " + e.what();
    }
    return out;
}

namespace {

// Writes the file and gives back the text written.
std::string write_ref_curve_text(const std::string& path, const ordered_json& doc, std::string* written)
{
    std::string text;
    try {
        text = file_json_text(doc, 2, K_REF_CURVE_FILE_MAX_BYTES);
    } catch (const std::exception& e) {
        return "cannot write " + path + ": " + e.what();
    }
    std::string error = write_file_durably(path_from_utf8(path), text, FileAccess::Private);
    if (error.empty() && written)
        *written = std::move(text);
    return error;
}

}  // namespace

std::string write_ref_curve_file(const std::string& path, const ordered_json& doc)
{
    return write_ref_curve_text(path, doc, nullptr);
}

CurveOutcome<std::string> save_ref_curve_channel(const std::string& path, int channel, const std::string& preview_text,
                                                 double gain_offset, int smoothing)
{
    CurveOutcome<std::string> out;
    if (channel < 0 || channel >= K_REF_CURVE_CHANNELS) {
        out.error = "channel index " + std::to_string(channel) + " is outside 0 to 7";
        return out;
    }
    ordered_json curve;
    try {
        curve = parse_json_bounded(preview_text, K_REF_CURVE_FILE_MAX_BYTES);
        numbers_of(curve, "the preview");
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    RefCurveFile file = read_ref_curve_file(path);
    if (!file.error.empty()) {
        out.error = file.error;
        return out;
    }
    ordered_json doc = merge_ref_curve_channel(file.document, channel, curve, gain_offset, smoothing);
    // The text as written: the indented text of a document nested deep
    // would be many times the file's size.
    out.error = write_ref_curve_text(path, doc, &out.value);
    return out;
}

// ---------------------------------------------------------------------------
// The main window's side
// ---------------------------------------------------------------------------

RefCurvePageUpdate ref_curve_page_update(const std::string& json_text_in)
{
    RefCurvePageUpdate out;
    ordered_json doc;
    try {
        doc = parse_json_bounded(json_text_in, K_REF_CURVE_FILE_MAX_BYTES);
    } catch (const std::exception& e) {
        out.log.push_back(std::string("Error decoding JSON data: ") + e.what());
        return out;
    }
    try {
        out.document = json_text(display_transform(std::move(doc)), -1);
    } catch (const std::exception& e) {
        out.log.push_back(std::string("Error processing reference curve data: ") + e.what());
    }
    return out;
}

RefCurvePageUpdate load_ref_curves_page_update(const std::string& path)
{
    RefCurvePageUpdate out;
    RefCurveFile file = read_ref_curve_file(path);
    if (!file.exists)
        return out;
    try {
        if (!file.error.empty())
            throw std::runtime_error(file.error);
        out.document = json_text(display_transform(std::move(file.document)), -1);
        out.log.push_back(now_text() + ": Loaded reference curves and updated UI.");
    } catch (const std::exception& e) {
        out.log.push_back(std::string("Failed to load reference curves: ") + e.what());
    }
    return out;
}

RefCurvePageUpdate reset_ref_curve_page_update(const std::string& path, int channel)
{
    RefCurvePageUpdate out;
    RefCurveFile file = read_ref_curve_file(path);
    if (!file.exists) {
        out.log.push_back(now_text() + ": No reference curve file found. Nothing to reset.");
        return out;
    }
    std::string n = std::to_string(channel);
    try {
        if (!file.error.empty())
            throw std::runtime_error(file.error);
        ordered_json* channels = channels_of(file.document);
        if (!channels || channel < 0 || static_cast<size_t>(channel) >= channels->size()) {
            out.log.push_back(now_text() + ": Channel " + n + " does not exist in the reference curve data.");
            return out;
        }
        ordered_json& object = (*channels)[static_cast<size_t>(channel)];
        if (!object.is_object())
            throw std::runtime_error(channel_label(channel) + " is not an object");
        object["refCurve"] = ordered_json::array();
        std::string error = write_ref_curve_file(path, file.document);
        if (!error.empty())
            throw std::runtime_error(error);
    } catch (const std::exception& e) {
        out.log.push_back(std::string("Failed to reset reference curve: ") + e.what());
        return out;
    }
    out.log.push_back(now_text() + ": Reference curve for channel " + n + " reset successfully.");
    RefCurvePageUpdate page = ref_curve_page_update(json_text(file.document, -1));
    out.document = page.document;
    out.log.insert(out.log.end(), page.log.begin(), page.log.end());
    return out;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

namespace {

const QColor K_CURVE_COLOUR(0xff, 0xb3, 0x47);

}  // namespace

LoadRefCurveWindow::LoadRefCurveWindow(OutputChannel channel, QString ref_curve_file, QWidget* parent)
    : LoadRefCurveWindow(channel.index(), std::move(ref_curve_file), parent)
{ }

LoadRefCurveWindow::LoadRefCurveWindow(int channel_number, QString ref_curve_file, QWidget* parent)
    : QMainWindow(parent), channel_number_(channel_number), ref_curve_file_(std::move(ref_curve_file))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Counted from 1 without overflow, whatever number it was given.
    setWindowTitle(QString("Load Reference Curve - Channel %1").arg(qint64(channel_number) + 1));
    if (!OutputChannel::from(channel_number)) {
        std::cout << "Reference curve window for channel " << channel_number << ", which the box does not have"
                  << std::endl;
    }
    setGeometry(100, 100, 600, 400);
    apply_native_window_style(this, 14);
    ask_open_file = [this](const QString& title, const QString& folder, const QString& filter) {
        return ask_open_file_name(this, title, folder, filter);
    };
    show_information = [this](const QString& title, const QString& text) {
        show_plain_message(this, QMessageBox::Information, title, text);
    };
    show_critical = [this](const QString& title, const QString& text) {
        show_plain_message(this, QMessageBox::Critical, title, text);
    };
    build_layout();
    update_plot();
    install_window_keys(this, save_button_);
}

void LoadRefCurveWindow::build_layout()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* file_row = new QHBoxLayout;
    file_label_ = new ElidedLabel("No file loaded", central);
    auto* browse = new QPushButton("Browse...", central);
    file_row->addWidget(file_label_, 1);
    file_row->addWidget(browse);
    layout->addLayout(file_row);

    auto* fields = new QHBoxLayout;
    auto* gain_label = new QLabel("Gain:", central);
    gain_field_ = new QDoubleSpinBox(central);
    gain_field_->setRange(-100.0, 100.0);
    gain_field_->setDecimals(1);
    gain_field_->setSuffix(" dB");
    gain_field_->setValue(0.0);
    gain_field_->setToolTip("Added to every level of the curve before the page shows it");
    gain_label->setBuddy(gain_field_);
    auto* smoothing_label = new QLabel("Smoothing:", central);
    smoothing_list_ = new QComboBox(central);
    smoothing_list_->addItems({"None", "1", "2", "3"});
    smoothing_list_->setToolTip("Keeps every 10th, 15th or 20th point of the curve");
    smoothing_label->setBuddy(smoothing_list_);
    fields->addWidget(gain_label);
    fields->addWidget(gain_field_, 1);
    fields->addSpacing(16);
    fields->addWidget(smoothing_label);
    fields->addWidget(smoothing_list_, 1);
    layout->addLayout(fields);

    plot_ = new ResponsePlot(central);
    plot_->set_ranges(10.0, 20000.0, -10.0, 10.0);
    plot_->setMinimumHeight(140);
    layout->addWidget(plot_, 3);

    preview_ = new QPlainTextEdit(central);
    preview_->setReadOnly(true);
    preview_->setVisible(false);
    layout->addWidget(preview_, 2);

    auto* button_row = new QHBoxLayout;
    data_toggle_ = new QToolButton(central);
    data_toggle_->setText("Show data");
    data_toggle_->setCheckable(true);
    data_toggle_->setToolTip("The points as read from the file: frequency, level, frequency, level, ...");
    save_button_ = new QPushButton("Save", central);
    save_button_->setEnabled(false);
    save_button_->setToolTip("Keeps the curve for this channel and shows it in the page's graph");
    auto* cancel = new QPushButton("Cancel", central);
    button_row->addWidget(data_toggle_);
    button_row->addStretch(1);
    button_row->addWidget(save_button_);
    button_row->addWidget(cancel);
    layout->addLayout(button_row);

    setCentralWidget(central);
    for (QPushButton* b : {browse, save_button_, cancel})
        b->setAutoDefault(true);
    browse->setFocus();
    connect(browse, &QPushButton::clicked, this, &LoadRefCurveWindow::load_ref_curve);
    connect(save_button_, &QPushButton::clicked, this, &LoadRefCurveWindow::save_data);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(gain_field_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { update_plot(); });
    connect(smoothing_list_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { update_plot(); });
    connect(data_toggle_, &QToolButton::toggled, this, [this](bool on) {
        preview_->setVisible(on);
        data_toggle_->setText(on ? "Hide data" : "Show data");
    });
}

// The curve as the page will draw it: the same display transformation that
// the page update applies to the stored curve.
void LoadRefCurveWindow::update_plot()
{
    std::vector<ResponsePlot::Series> series;
    try {
        const ordered_json curve =
            parse_json_bounded(preview_->toPlainText().toStdString(), K_REF_CURVE_FILE_MAX_BYTES);
        ordered_json doc;
        doc["context"]["channels"] = ordered_json::array({{{"refCurve", curve},
                                                           {"gainOffset", gain_field_->value()},
                                                           {"smoothing", smoothing_list_->currentIndex()}}});
        const ordered_json shown = display_transform(std::move(doc))["context"]["channels"][0]["refCurve"];
        ResponsePlot::Series s{file_name_of(measurement_file_), K_CURVE_COLOUR, {}, false};
        for (size_t i = 0; i + 1 < shown.size(); i += 2) {
            s.points.emplace_back(shown[i].get<double>(), shown[i + 1].get<double>());
        }
        series.push_back(std::move(s));
    } catch (const std::exception&) {
        // No curve loaded yet: nothing to draw.
    }
    plot_->set_series(std::move(series));
    plot_->set_empty_text("Browse for a measurement file (FRD or text: frequency and level per line).");
}

void LoadRefCurveWindow::load_ref_curve()
{
    QString path = ask_open_file("Open File", documents_start_folder(), "FRD Files (*.frd);;TXT Files (*.txt)");
    if (path.isEmpty())
        return;
    auto fail = [this](const std::string& reason) {
        show_critical("Error", "Failed to load reference curve: " + QString::fromStdString(reason));
    };
    const FileRead read = read_regular_file(path, K_REF_CURVE_FILE_MAX_BYTES);
    if (!read.ok())
        return fail(read.error);
    CurveOutcome<std::vector<double>> curve = parse_measurement_text(read.bytes);
    if (!curve.ok())
        return fail(curve.error);
    CurveOutcome<double> gain = suggest_gain_offset(curve.value);
    if (!gain.ok())
        return fail(gain.error);

    measurement_file_ = path;
    preview_->setPlainText(QString::fromStdString(curve_preview_text(curve.value)));
    gain_field_->setValue(gain.value);
    update_plot();
    const QString full_path = QFileInfo(path).absoluteFilePath();
    file_label_->setText(full_path);
    file_label_->setToolTip(plain_tool_tip(full_path));
    save_button_->setEnabled(true);
    // The file label above shows which file it was.
    show_information("Success", "Reference curve loaded successfully!");
}

void LoadRefCurveWindow::save_data()
{
    CurveOutcome<std::string> saved =
        save_ref_curve_channel(ref_curve_file_.toStdString(), channel_number_, preview_->toPlainText().toStdString(),
                               gain_field_->value(), smoothing_list_->currentIndex());
    if (!saved.ok()) {
        show_critical("Error", "Failed to save data: " + QString::fromStdString(saved.error));
        return;
    }
    QPointer<LoadRefCurveWindow> self(this);
    show_information("Success",
                     QString("Reference curve \"%1\" saved for Channel %2!")
                         .arg(file_name_of(measurement_file_))
                         .arg(channel_number_ + 1));
    if (!self)
        return;  // closed while the box was open (the main window is closing)
    emit jsonGenerated(QString::fromStdString(saved.value));
    close();
}
