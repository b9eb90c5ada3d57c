#include "loadEQ.h"
#include "window_style.h"

#include "document.h"
#include "file_reading.h"

#include <iostream>
#include <stdexcept>

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using nlohmann::ordered_json;

namespace {

constexpr int K_EQ_CHANNELS = 8;

const ordered_json* member(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The document's channel list; an empty list when context or channels is missing.
ordered_json channel_list(const ordered_json& doc) {
  if (!doc.is_object()) throw std::invalid_argument("the file does not hold a JSON object");
  const ordered_json* context = member(doc, "context");
  if (!context || context->is_null()) return ordered_json::array();
  if (!context->is_object()) throw std::invalid_argument("context is not an object");
  const ordered_json* channels = member(*context, "channels");
  if (!channels || channels->is_null()) return ordered_json::array();
  if (!channels->is_array()) throw std::invalid_argument("channels is not a list");
  return *channels;
}

ordered_json preview_object(const ordered_json& channel) {
  ordered_json object = ordered_json::object();
  const ordered_json* id = member(channel, "id");
  if (id && !id->is_null()) object["id"] = *id;
  const ordered_json* band = member(channel, "band");
  if (!band) {
    object["band"] = ordered_json::array();
  } else if (band->is_array()) {
    object["band"] = *band;
  } else if (!band->is_null()) {
    throw std::invalid_argument("band of the channel with id 0 is not a list");
  }
  return object;
}

}  // namespace

ordered_json eq_preview_from_document(const ordered_json& doc) {
  ordered_json preview = ordered_json::array();
  size_t index = 0;
  for (const ordered_json& channel : channel_list(doc)) {
    if (!channel.is_object()) {
      throw std::invalid_argument("channel entry " + std::to_string(index) + " is not an object");
    }
    const ordered_json* id = member(channel, "id");
    if (id && id->is_number() && *id == 0) {
      preview.push_back(preview_object(channel));
      break;
    }
    ++index;
  }
  return preview;
}

ordered_json eq_document_for_channel(const std::string& preview_text, int channel) {
  if (channel < 0 || channel >= K_EQ_CHANNELS) {
    throw std::invalid_argument("channel index " + std::to_string(channel) + " is outside 0 to 7");
  }
  ordered_json preview = parse_json_bounded(preview_text, K_FILE_MAX_BYTES);
  if (!preview.is_array()) throw std::invalid_argument("the preview is not a list");
  ordered_json channels = ordered_json::array();
  for (int i = 0; i < K_EQ_CHANNELS; ++i) channels.push_back(ordered_json::object());
  if (!preview.empty()) {
    ordered_json object = preview.front();
    if (!object.is_object()) throw std::invalid_argument("the preview's first entry is not an object");
    object["id"] = channel;
    channels[static_cast<size_t>(channel)] = object;
  }
  ordered_json doc;
  doc["context"]["version"] = "0.01";
  doc["context"]["channels"] = channels;
  return doc;
}

LoadEQWindow::LoadEQWindow(OutputChannel channel, QWidget* parent) : LoadEQWindow(channel.index(), parent) {}

LoadEQWindow::LoadEQWindow(int channel_number, QWidget* parent)
    : QMainWindow(parent), channel_number_(channel_number) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Counted from 1 without overflow, whatever number it was given.
  setWindowTitle(QString("Load EQ from file - Channel %1").arg(qint64(channel_number) + 1));
  if (!OutputChannel::from(channel_number)) {
    std::cout << "Load EQ window for channel " << channel_number << ", which the box does not have" << std::endl;
  }
  setGeometry(100, 100, 600, 400);
  apply_native_window_style(this, 14);
  ask_open_file = [this](const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(this, title, folder, filter);
  };
  show_information = [this](const QString& title, const QString& text) {
    QMessageBox::information(this, title, text);
  };
  show_critical = [this](const QString& title, const QString& text) { QMessageBox::critical(this, title, text); };
  build_layout();
}

void LoadEQWindow::build_layout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  auto* file_row = new QHBoxLayout;
  file_label_ = new QLabel("No file loaded", central);
  auto* browse = new QPushButton("Browse...", central);
  file_row->addWidget(file_label_, 1);
  file_row->addWidget(browse);
  layout->addLayout(file_row);

  preview_ = new QPlainTextEdit(central);
  preview_->setReadOnly(true);
  layout->addWidget(preview_, 1);

  auto* button_row = new QHBoxLayout;
  auto* load = new QPushButton("Load", central);
  auto* cancel = new QPushButton("Cancel", central);
  button_row->addStretch(1);
  button_row->addWidget(load);
  button_row->addWidget(cancel);
  layout->addLayout(button_row);

  setCentralWidget(central);
  connect(browse, &QPushButton::clicked, this, &LoadEQWindow::load_eq_file);
  connect(load, &QPushButton::clicked, this, &LoadEQWindow::save_data);
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

void LoadEQWindow::load_eq_file() {
  QString path = ask_open_file("Open File", documents_start_folder(), "JSON Files (*.json);;All Files (*)");
  if (path.isEmpty()) return;
  std::string preview_text;
  try {
    const FileRead read = read_regular_file(path, K_FILE_MAX_BYTES);
    if (!read.ok()) throw std::runtime_error(read.error);
    ordered_json doc = parse_json_bounded(read.bytes, K_FILE_MAX_BYTES);
    preview_text = eq_preview_from_document(doc).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    show_critical("Error", QString("Failed to load EQ file: %1").arg(QString::fromStdString(e.what())));
    return;
  }
  preview_->setPlainText(QString::fromStdString(preview_text));
  file_label_->setText(QFileInfo(path).absoluteFilePath());
  show_information("Success", "EQ file loaded successfully!");
}

void LoadEQWindow::save_data() {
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
