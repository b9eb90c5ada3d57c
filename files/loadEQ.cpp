#include "loadEQ.h"
#include "eq_document.h"
#include "eq_import_preview.h"
#include "eq_response.h"
#include "mirror.h"
#include "response_plot.h"
#include "plain_text.h"
#include "window_style.h"

#include "document.h"
#include "file_reading.h"
#include "filter_list.h"

#include <iostream>
#include <stdexcept>

#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using nlohmann::ordered_json;

namespace {

constexpr int K_EQ_CHANNELS = 8;

}  // namespace

ordered_json eq_document_for_channel(const std::string& preview_text, int channel)
{
    if (channel < 0 || channel >= K_EQ_CHANNELS) {
        throw std::invalid_argument("channel index " + std::to_string(channel) + " is outside 0 to 7");
    }
    ordered_json preview = parse_json_bounded(preview_text, K_FILE_MAX_BYTES);
    if (!preview.is_array())
        throw std::invalid_argument("the preview is not a list");
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < K_EQ_CHANNELS; ++i)
        channels.push_back(ordered_json::object());
    if (!preview.empty()) {
        ordered_json object = preview.front();
        if (!object.is_object())
            throw std::invalid_argument("the preview's first entry is not an object");
        object["id"] = channel;
        channels[static_cast<size_t>(channel)] = object;
    }
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"]["channels"] = channels;
    return doc;
}

namespace {

constexpr int K_PLOT_POINTS = 200;

const QColor K_FILE_CURVE(0x4a, 0x9e, 0xff);
const QColor K_CURRENT_CURVE(0x9a, 0x9a, 0x9a);

// The bands the box reported for the channel, or null when none are known.
ordered_json current_bands(int channel)
{
    const ordered_json& doc = mirror().latest_acad_data;
    if (channel < 0 || !doc.is_object())
        return nullptr;
    auto context = doc.find("context");
    if (context == doc.end() || !context->is_object())
        return nullptr;
    auto channels = context->find("channels");
    if (channels == context->end() || !channels->is_array() || static_cast<size_t>(channel) >= channels->size()) {
        return nullptr;
    }
    const ordered_json& entry = (*channels)[static_cast<size_t>(channel)];
    if (!entry.is_object())
        return nullptr;
    auto band = entry.find("band");
    return band != entry.end() && band->is_array() ? *band : ordered_json(nullptr);
}

ResponsePlot::Series curve(const QString& name, const QColor& color, const ordered_json& bands, bool dashed)
{
    const std::vector<double> freqs = log_frequencies(K_PLOT_POINTS);
    const std::vector<double> levels = bands_response_db(bands, freqs);
    ResponsePlot::Series series{name, color, {}, dashed};
    for (size_t i = 0; i < freqs.size(); ++i)
        series.points.emplace_back(freqs[i], levels[i]);
    return series;
}

}  // namespace

LoadEQWindow::LoadEQWindow(OutputChannel channel, QWidget* parent) : LoadEQWindow(channel.index(), parent)
{ }

LoadEQWindow::LoadEQWindow(int channel_number, QWidget* parent) : QMainWindow(parent), channel_number_(channel_number)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Counted from 1 without overflow, whatever number it was given.
    setWindowTitle(QString("Load EQ from file - Channel %1").arg(qint64(channel_number) + 1));
    if (!OutputChannel::from(channel_number)) {
        std::cout << "Load EQ window for channel " << channel_number << ", which the box does not have" << std::endl;
    }
    setGeometry(100, 100, 760, 560);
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
    show_preview(ordered_json::array());
    preview_->clear();  // nothing loaded yet: "Load" has nothing to send
    install_window_keys(this, load_button_);
}

void LoadEQWindow::build_layout()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* file_row = new QHBoxLayout;
    file_label_ = new ElidedLabel("No file loaded", central);
    auto* browse = new QPushButton("Browse...", central);
    file_row->addWidget(file_label_, 1);
    file_row->addWidget(browse);
    layout->addLayout(file_row);

    auto* choice_row = new QHBoxLayout;
    auto* choice_label = new QLabel("Take the bands of:", central);
    channel_choice_ = new QComboBox(central);
    channel_choice_->setPlaceholderText("Choose a channel of the file");
    channel_choice_->setEnabled(false);
    channel_choice_->setToolTip("The file's channel whose EQ bands are copied to this channel");
    choice_label->setBuddy(channel_choice_);
    choice_row->addWidget(choice_label);
    choice_row->addWidget(channel_choice_, 1);
    layout->addLayout(choice_row);

    band_table_ = new QTableWidget(0, 6, central);
    band_table_->setHorizontalHeaderLabels({"Band", "Type", "Frequency", "Gain", "Q", "On/Off"});
    band_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    band_table_->setSelectionMode(QAbstractItemView::NoSelection);
    band_table_->setFocusPolicy(Qt::NoFocus);
    band_table_->verticalHeader()->setVisible(false);
    band_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    band_table_->verticalHeader()->setDefaultSectionSize(band_table_->fontMetrics().height() + 6);
    band_table_->setMinimumHeight(band_table_->horizontalHeader()->sizeHint().height() +
                                  5 * band_table_->verticalHeader()->defaultSectionSize() + 4);
    layout->addWidget(band_table_, 2);

    plot_ = new ResponsePlot(central);
    plot_->set_ranges(10.0, 20000.0, -15.0, 15.0);
    plot_->set_level_limits(-30.0, 30.0);
    plot_->setMinimumHeight(140);
    layout->addWidget(plot_, 3);

    refusal_view_ = new QPlainTextEdit(central);
    refusal_view_->setReadOnly(true);
    refusal_view_->setVisible(false);
    refusal_view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The heading and four lines at least; the rest scrolls.
    refusal_view_->setMinimumHeight(5 * refusal_view_->fontMetrics().lineSpacing() + 12);
    refusal_view_->setMaximumHeight(8 * refusal_view_->fontMetrics().lineSpacing() + 12);
    refusal_view_->setToolTip("Filters of the list that the box cannot hold, and what was changed");
    layout->addWidget(refusal_view_, 1);

    preview_ = new QPlainTextEdit(central);
    preview_->setReadOnly(true);
    preview_->setVisible(false);
    layout->addWidget(preview_, 2);

    auto* button_row = new QHBoxLayout;
    json_toggle_ = new QToolButton(central);
    json_toggle_->setText("Show JSON");
    json_toggle_->setCheckable(true);
    json_toggle_->setToolTip("The bands as they will be sent, in JSON");
    load_button_ = new QPushButton("Load", central);
    load_button_->setEnabled(false);
    load_button_->setToolTip("Sends these bands to the channel");
    auto* cancel = new QPushButton("Cancel", central);
    button_row->addWidget(json_toggle_);
    button_row->addStretch(1);
    button_row->addWidget(load_button_);
    button_row->addWidget(cancel);
    layout->addLayout(button_row);

    setCentralWidget(central);
    for (QPushButton* b : {browse, load_button_, cancel})
        b->setAutoDefault(true);
    browse->setFocus();
    connect(browse, &QPushButton::clicked, this, &LoadEQWindow::load_eq_file);
    connect(load_button_, &QPushButton::clicked, this, &LoadEQWindow::save_data);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(channel_choice_, QOverload<int>::of(&QComboBox::activated), this, &LoadEQWindow::choose_channel);
    connect(json_toggle_, &QToolButton::toggled, this, [this](bool on) {
        preview_->setVisible(on);
        json_toggle_->setText(on ? "Hide JSON" : "Show JSON");
    });
}

void LoadEQWindow::show_preview(const ordered_json& preview)
{
    preview_->setPlainText(
        QString::fromStdString(preview.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
    const ordered_json bands = preview.empty() || !preview.front().is_object()
        ? ordered_json::array()
        : preview.front().value("band", ordered_json::array());
    const auto rows = eq_band_rows(bands);
    band_table_->setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(rows[r][c]));
            item->setTextAlignment(c == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            band_table_->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }

    std::vector<ResponsePlot::Series> series;
    const ordered_json now = current_bands(channel_number_);
    if (!now.is_null()) {
        series.push_back(curve(QString("Channel %1 now").arg(channel_number_ + 1), K_CURRENT_CURVE, now, true));
    }
    if (!preview.empty())
        series.push_back(curve("From the file", K_FILE_CURVE, bands, false));
    plot_->set_series(std::move(series));
    plot_->set_empty_text(choice_previews_.empty() ? "Browse for a saved configuration file."
                                                   : "Choose the channel of the file to take the bands from.");
    load_button_->setEnabled(!preview.empty());
}

void LoadEQWindow::choose_channel(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= choice_previews_.size())
        return;
    if (channel_choice_->currentIndex() != index)
        channel_choice_->setCurrentIndex(index);
    show_preview(choice_previews_[static_cast<size_t>(index)]);
}

void LoadEQWindow::show_refusals(const std::vector<std::string>& refused, const std::vector<std::string>& notes)
{
    QStringList lines;
    if (!refused.empty()) {
        lines << "Not taken:";
        for (const std::string& line : refused)
            lines << "  " + QString::fromStdString(line);
    }
    if (!notes.empty()) {
        lines << "Notes:";
        for (const std::string& line : notes)
            lines << "  " + QString::fromStdString(line);
    }
    refusal_view_->setPlainText(lines.join('\n'));  // plain text: the file's words are shown as they are
    refusal_view_->setVisible(!lines.isEmpty());
}

std::string LoadEQWindow::take_file(const std::string& bytes)
{
    EqChannelChoices choices;
    std::vector<std::string> refused, notes;
    QString list_label;
    bool filter_list = false;
    if (looks_like_json(bytes)) {
        try {
            choices = eq_channel_choices(parse_json_bounded(bytes, K_FILE_MAX_BYTES));
        } catch (const std::exception& e) {
            return json_error_reason(e, bytes);
        }
    } else {
        const FilterListImport list = import_filter_list(bytes);
        if (!list.ok())
            return list.error + "; an EQ file is a configuration file (JSON) or a filter list";
        filter_list = true;
        refused = refusal_lines(list);
        notes = list.notes;
        const std::size_t not_taken = list.refused.size() + list.refused_unlisted;
        list_label = QString("Filter list: %1 %2 taken, %3 not")
                         .arg(list.taken)
                         .arg(list.taken == 1 ? "filter" : "filters")
                         .arg(static_cast<qulonglong>(not_taken));
        if (list.sendable()) {
            choices.choices.push_back(
                {list_label.toStdString(), ordered_json::array({{{"id", 0}, {"band", list.bands}}})});
            choices.preselected = 0;
        }
    }
    choice_previews_.clear();
    channel_choice_->clear();
    for (EqChannelChoice& choice : choices.choices) {
        channel_choice_->addItem(QString::fromStdString(choice.label));
        choice_previews_.push_back(std::move(choice.preview));
    }
    channel_choice_->setPlaceholderText(filter_list && choice_previews_.empty() ? list_label
                                                                                : "Choose a channel of the file");
    channel_choice_->setEnabled(!filter_list && !choice_previews_.empty());
    channel_choice_->setCurrentIndex(choices.preselected);
    show_preview(choices.preselected >= 0 ? choice_previews_[static_cast<size_t>(choices.preselected)]
                                          : ordered_json::array());
    if (filter_list && choice_previews_.empty())
        plot_->set_empty_text("No filter of the list can be taken.");
    show_refusals(refused, notes);
    return {};
}

void LoadEQWindow::load_eq_file()
{
    QString path = ask_open_file("Open File", documents_start_folder(),
                                 "EQ Files (*.json *.txt);;JSON Files (*.json);;Filter Lists (*.txt);;All Files (*)");
    if (path.isEmpty())
        return;
    const FileRead read = read_regular_file(path, K_FILE_MAX_BYTES);
    const std::string reason = read.ok() ? take_file(read.bytes) : read.error;
    if (!reason.empty()) {
        show_critical("Error", QString("Failed to load EQ file: %1").arg(QString::fromStdString(reason)));
        return;
    }
    const QString full_path = QFileInfo(path).absoluteFilePath();
    file_label_->setText(full_path);
    file_label_->setToolTip(plain_tool_tip(full_path));
    // The file label above shows which file it was.
    show_information("Success", "EQ file loaded successfully!");
}

void LoadEQWindow::save_data()
{
    std::string text;
    try {
        ordered_json doc = eq_document_for_channel(preview_->toPlainText().toStdString(), channel_number_);
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        show_critical("Error", QString("Failed to process data: %1").arg(QString::fromStdString(e.what())));
        return;
    }
    emit jsonGenerated(QString::fromStdString(text));
    close();
}
