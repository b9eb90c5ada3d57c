// Reference curves: measured frequency responses that the page draws in a
// channel's graph.  The program keeps at most one curve per output channel,
// with a gain offset and a smoothing level, in saved_ref_curve.json in its own
// directory, and never sends curves to the box.
//
// The first half of this header is plain functions (parsing, gain suggestion,
// smoothing, the display transformation, the file); the main window's
// receive_json_from_loadRefCurve, load_reference_curves and
// reset_reference_curve are thin wrappers over the *_page_update functions.
// The second half is the per-channel window LoadRefCurveWindow.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>
#include <nlohmann/json.hpp>

#include "output_channel.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class ResponsePlot;

// A value or the reason why there is none.
template <typename T> struct CurveOutcome {
    T value{};
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// ---------------------------------------------------------------------------
// Measurement files
// ---------------------------------------------------------------------------

// Reads a measurement file's text (FRD or plain text export) into a flat curve:
// frequency of point 0, level of point 0, frequency of point 1, ...
//
// One point per line: the first two fields are frequency and level, further
// fields (phase, a comment such as "100 85.5 ;note") are ignored.  Skipped: empty and blank lines, lines whose
// first non-blank character is '*' or '"', lines beginning with "Freq", and
// lines with fewer than two fields.  Any other line whose first or second
// field is not a finite decimal number fails the whole file, naming the line.
//
// Field separators, decided per line so that nothing is silently misread:
//  - a line holding ';' is split at ';' (blanks around fields are ignored),
//    unless the text before its first ';' already holds two fields split
//    at blanks: then the ';' starts further fields;
//  - otherwise a line holding blanks or tabs is split at them, and a comma
//    that ends a field is a separator too ("20, 85" is the point 20/85);
//  - otherwise (no blanks, no ';') the line is comma separated: "1000,5" is
//    the point 1000 Hz / 5 dB, never 1000.5.
// Inside a field split at ';' or blanks, one comma between digits is a
// decimal point ("20,5 85,3" is 20.5 Hz / 85.3 dB), except where it could as
// well group thousands (1 to 3 leading digits, not starting with 0, and
// exactly three digits after the comma, as in "1,000"): that fails with a
// reason naming the ambiguous number.
// A UTF-8 byte order mark, CR LF and lone CR line ends are accepted; UTF-16
// text with a byte order mark is read as well; other text holding NUL bytes
// is refused as binary.
CurveOutcome<std::vector<double>> parse_measurement_text(const std::string& text);

// The gain offset that brings the flattest stretch of the curve to 0 dB:
// of every run of 10 consecutive points, the one whose least-squares slope of
// level against frequency has the smallest magnitude (strictly smaller, so the
// earliest of equal runs wins); the result is minus that run's mean level,
// rounded to one decimal.  Fails with fewer than 10 points, or when a run has
// 10 equal frequencies (its slope is undefined).
CurveOutcome<double> suggest_gain_offset(const std::vector<double>& curve);

// Nearest tenth, exact halves of the exact binary value to the even tenth.
double round_to_tenth(double value);

// Thins a curve: keeps the points 0, step, 2*step, ... (counted in points) with
// their levels rounded to the nearest tenth.  Step 10, 15, 20 for the levels
// 1, 2, 3; any other level returns the curve unchanged.
std::vector<double> apply_smoothing(const std::vector<double>& curve, int level);

// The curve list as the window previews it: JSON indented by 2.
std::string curve_preview_text(const std::vector<double>& curve);

// ---------------------------------------------------------------------------
// The reference curve document and file
// ---------------------------------------------------------------------------

// Number of output channel objects in a reference curve document.
constexpr int K_REF_CURVE_CHANNELS = 8;

// The reference curve file, and a measurement file, is read only when it is
// a regular file of at most this size (eight curves of 32,768 points each
// written with an indent of 2 take about 8 MB).
constexpr std::size_t K_REF_CURVE_FILE_MAX_BYTES = std::size_t(16) << 20;

// For every channel object: adds gainOffset (0 if missing) to every level and
// rounds to the nearest tenth, thins by smoothing (0 if missing), and stores
// the result as refCurve (an empty list where the object had none).
// Throws std::invalid_argument with a reason when the document does not have
// that shape (a channel that is not an object, a curve value, offset or
// smoothing that is not a number).
nlohmann::ordered_json display_transform(nlohmann::ordered_json doc);

// The document with `channel`'s object replaced by {refCurve, gainOffset,
// smoothing}; the other objects are copied from `existing` (the file's first
// channel objects, at most 8) or are empty.  `existing` may be null (no file).
// `channel` must be 0 to 7 (nlohmann's out_of_range otherwise).
nlohmann::ordered_json merge_ref_curve_channel(const nlohmann::ordered_json& existing, int channel,
                                               const nlohmann::ordered_json& curve, double gain_offset, int smoothing);

// The reference curve file as read from disk.
// A file that is not a regular file, is above K_REF_CURVE_FILE_MAX_BYTES or
// nests deeper than K_JSON_MAX_DEPTH exists but cannot be read.
struct RefCurveFile {
    bool exists = false;
    nlohmann::ordered_json document;  // null when missing
    std::string error;  // unreadable, not JSON, or not a document
};
RefCurveFile read_ref_curve_file(const std::string& path);

// Writes the document indented by 2 (compact when indenting would take more
// than four times the room, file_json_text), atomically: on failure the
// previous file stays as it was.  Returns an empty string or the reason.
std::string write_ref_curve_file(const std::string& path, const nlohmann::ordered_json& doc);

// The window's Save: parses the preview (the curve list), merges it into the
// file's document for `channel` and writes the file.  A file that exists but
// cannot be read as a reference curve document is never overwritten: the
// save fails with the reason.  Returns the written JSON text.
CurveOutcome<std::string> save_ref_curve_channel(const std::string& path, int channel, const std::string& preview_text,
                                                 double gain_offset, int smoothing);

// ---------------------------------------------------------------------------
// The main window's side: what to log and what to push with updateUI
// ---------------------------------------------------------------------------

// Timed log lines start with now_text() (local "YYYY-MM-DD HH:MM:SS.ffffff")
// and a colon, as everywhere in the program.
struct RefCurvePageUpdate {
    std::optional<std::string> document;  // JSON text for updateUI, if any
    std::vector<std::string> log;  // lines for standard output, in order
};

// receive_json_from_loadRefCurve: a reference curve document as JSON text.
RefCurvePageUpdate ref_curve_page_update(const std::string& json_text);
// load_reference_curves: the stored curves once after start.
RefCurvePageUpdate load_ref_curves_page_update(const std::string& path);
// reset_reference_curve: clears one channel's refCurve in the file.
RefCurvePageUpdate reset_ref_curve_page_update(const std::string& path, int channel);

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

// The window plots the curve as the page will show it (gain offset and
// smoothing applied, following the two fields); the curve list itself, the
// text that "Save" stores, is behind "Show data".
class LoadRefCurveWindow : public QMainWindow {
    Q_OBJECT

public:
    LoadRefCurveWindow(OutputChannel channel, QString ref_curve_file, QWidget* parent = nullptr);
    // For callers that have not checked the number: a number outside 0 to 7
    // gives a window whose "Save" is refused.
    LoadRefCurveWindow(int channel_number, QString ref_curve_file, QWidget* parent = nullptr);

    int channel_number() const { return channel_number_; }

    // The file dialog and the message boxes; tests replace them.
    std::function<QString(const QString& title, const QString& folder, const QString& filter)> ask_open_file;
    std::function<void(const QString& title, const QString& text)> show_information;
    std::function<void(const QString& title, const QString& text)> show_critical;

    QLabel* file_label() const { return file_label_; }
    QDoubleSpinBox* gain_field() const { return gain_field_; }
    QComboBox* smoothing_list() const { return smoothing_list_; }
    QPlainTextEdit* preview() const { return preview_; }
    ResponsePlot* plot() const { return plot_; }
    QPushButton* save_button() const { return save_button_; }
    QToolButton* data_toggle() const { return data_toggle_; }

signals:
    void jsonGenerated(QString json_text);

public slots:
    void load_ref_curve();
    void save_data();

private:
    void build_layout();
    void update_plot();

    int channel_number_;
    QString ref_curve_file_;
    QString measurement_file_;  // the file the curve was read from
    QLabel* file_label_ = nullptr;
    QDoubleSpinBox* gain_field_ = nullptr;
    QComboBox* smoothing_list_ = nullptr;
    ResponsePlot* plot_ = nullptr;
    QToolButton* data_toggle_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPushButton* save_button_ = nullptr;
};
