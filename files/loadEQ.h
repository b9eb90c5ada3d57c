// EQ import: copies the parametric EQ bands of a saved configuration file onto
// one output channel.  The window previews the bands it will take (those of
// the file's first channel with id 0) and, on "Load", emits a configuration
// document of 8 channel objects that holds them for its channel only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>
#include <nlohmann/json.hpp>

#include "eq_document.h"
#include "output_channel.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class ResponsePlot;


// The document that "Load" emits for the preview text: context.version
// "0.01" and 8 channel objects, all empty but the one at `channel`, which is
// the preview's object with its id set to `channel`.  Throws
// std::invalid_argument (or nlohmann's parse_error, or JsonLimitError) with a
// reason when the preview is not a JSON list of objects or the channel is
// outside 0 to 7.
nlohmann::ordered_json eq_document_for_channel(const std::string& preview_text, int channel);

// The window shows the bands it will take as a table and their curve over
// the channel's present EQ (from the device state mirror); when the file
// holds several channels the user picks the one to take, the first with id 0
// chosen at first.  A filter list of a measurement program (filter_list.h)
// is taken as well: its filters become the channel's bands, and what the box
// cannot hold is listed below the curves.  The preview list itself (the JSON
// text that "Load" sends on) is behind "Show JSON".
class LoadEQWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit LoadEQWindow(OutputChannel channel, QWidget* parent = nullptr);
    // For callers that have not checked the number: a number outside 0 to 7
    // gives a window whose "Load" is refused.
    explicit LoadEQWindow(int channel_number, QWidget* parent = nullptr);

    int channel_number() const { return channel_number_; }

    // The file dialog and the message boxes; tests replace them.
    std::function<QString(const QString& title, const QString& folder, const QString& filter)> ask_open_file;
    std::function<void(const QString& title, const QString& text)> show_information;
    std::function<void(const QString& title, const QString& text)> show_critical;

    QLabel* file_label() const { return file_label_; }
    QPlainTextEdit* preview() const { return preview_; }
    QComboBox* channel_choice() const { return channel_choice_; }
    QTableWidget* band_table() const { return band_table_; }
    ResponsePlot* plot() const { return plot_; }
    QPushButton* load_button() const { return load_button_; }
    QToolButton* json_toggle() const { return json_toggle_; }
    // The filters of a filter list that are not taken, and the notes; hidden
    // when there are none.
    QPlainTextEdit* refusal_view() const { return refusal_view_; }

signals:
    void jsonGenerated(QString json_text);

public slots:
    void load_eq_file();
    void save_data();
    // Takes the bands of the file's channel entry at `index` of the choice list.
    void choose_channel(int index);

private:
    void build_layout();
    void show_preview(const nlohmann::ordered_json& preview);
    // Reads the file's bytes as a configuration file or a filter list into
    // the choices; the reason when it is neither.
    std::string take_file(const std::string& bytes);
    void show_refusals(const std::vector<std::string>& refused, const std::vector<std::string>& notes);

    int channel_number_;
    std::vector<nlohmann::ordered_json> choice_previews_;
    QLabel* file_label_ = nullptr;
    QComboBox* channel_choice_ = nullptr;
    QTableWidget* band_table_ = nullptr;
    ResponsePlot* plot_ = nullptr;
    QToolButton* json_toggle_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPlainTextEdit* refusal_view_ = nullptr;
    QPushButton* load_button_ = nullptr;
};
