// EQ import: the preview taken from a configuration file, the document that
// "Load" emits, and the window's boxes, signal and closing.
#include "loadEQ.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using nlohmann::ordered_json;

namespace {

const ordered_json kTwoBands = ordered_json::parse(R"([
  {"gain": -3.5, "freq": 120, "enable": 1, "filter": 0, "q": 1.4},
  {"gain": 2.0, "freq": 4000, "enable": 0, "filter": 2, "q": 0.7}
])");

ordered_json file_doc(const ordered_json& channels) {
  return {{"context", {{"version", "0.01"}, {"channels", channels}}}};
}

// ---------------------------------------------------------------------------
// The preview
// ---------------------------------------------------------------------------

struct PreviewCase {
  const char* name;
  ordered_json doc;
  ordered_json preview;  // null: the document is refused
};

std::vector<PreviewCase> preview_cases() {
  ordered_json first = {{"id", 0}, {"chname", "Left"}, {"Vol", -10.0}, {"band", kTwoBands}};
  return {
      {"TakesIdAndBandOfChannelZero", file_doc({{{"id", 1}, {"band", {{{"gain", 1.0}}}}}, first}),
       {{{"id", 0}, {"band", kTwoBands}}}},
      {"FirstOfTwoChannelsWithIdZeroWins",
       file_doc({{{"id", 0}, {"band", {{{"q", 5.0}}}}}, {{"id", 0}, {"band", kTwoBands}}}),
       {{{"id", 0}, {"band", {{{"q", 5.0}}}}}}},
      {"DecimalIdZeroCounts", file_doc({{{"id", 0.0}, {"band", ordered_json::array()}}}),
       {{{"id", 0.0}, {"band", ordered_json::array()}}}},
      {"BandObjectsPassUnchecked", file_doc({{{"id", 0}, {"band", {{{"odd", "x"}}, 7}}}}),
       {{{"id", 0}, {"band", {{{"odd", "x"}}, 7}}}}},
      {"NoChannelWithIdZeroGivesEmptyList", file_doc({{{"id", 1}}, {{"id", "0"}}, {{"id", false}}}),
       ordered_json::array()},
      {"MissingBandGivesEmptyBand", file_doc({{{"id", 0}}}), {{{"id", 0}, {"band", ordered_json::array()}}}},
      {"NullBandIsLeftOut", file_doc({{{"id", 0}, {"band", nullptr}}}), {{{"id", 0}}}},
      {"MissingContextGivesEmptyList", {{"other", 1}}, ordered_json::array()},
      {"MissingChannelsGivesEmptyList", {{"context", {{"version", "0.01"}}}}, ordered_json::array()},
      {"ListAtTheTopIsRefused", ordered_json::array({1, 2}), nullptr},
      {"ContextNotAnObjectIsRefused", {{"context", "x"}}, nullptr},
      {"ChannelsNotAListIsRefused", {{"context", {{"channels", {{"id", 0}}}}}}, nullptr},
      {"ChannelEntryNotAnObjectIsRefused", file_doc({5, {{"id", 0}}}), nullptr},
      {"BandNotAListIsRefused", file_doc({{{"id", 0}, {"band", "flat"}}}), nullptr},
  };
}

class EqPreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(EqPreview, HoldsChannelZerosIdAndBand) {
  const PreviewCase& c = GetParam();
  if (c.preview.is_null()) {
    EXPECT_THROW(eq_preview_from_document(c.doc), std::invalid_argument);
  } else {
    EXPECT_EQ(eq_preview_from_document(c.doc).dump(), c.preview.dump());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EqPreview, ::testing::ValuesIn(preview_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The emitted document
// ---------------------------------------------------------------------------

TEST(EqDocument, PlacesPreviewObjectAtTheChannelWithItsId) {
  ordered_json preview = {{{"id", 0}, {"band", kTwoBands}}};
  ordered_json doc = eq_document_for_channel(preview.dump(2), 5);
  EXPECT_EQ(doc["context"]["version"], "0.01");
  ordered_json channels = doc["context"]["channels"];
  ASSERT_EQ(channels.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    if (i != 5) {
      EXPECT_EQ(channels[i], ordered_json::object()) << i;
    }
  }
  EXPECT_EQ(channels[5].dump(), ordered_json({{"id", 5}, {"band", kTwoBands}}).dump());
}

TEST(EqDocument, EmptyPreviewGivesEightEmptyChannels) {
  ordered_json doc = eq_document_for_channel("[]", 2);
  EXPECT_EQ(doc["context"]["channels"], ordered_json(std::vector<ordered_json>(8, ordered_json::object())));
}

TEST(EqDocument, IdIsAddedWhereThePreviewHasNone) {
  ordered_json doc = eq_document_for_channel(R"([{"band": []}])", 0);
  EXPECT_EQ(doc["context"]["channels"][0].dump(), R"({"band":[],"id":0})");
}

TEST(EqDocument, RefusesWhatIsNotAPreview) {
  for (std::string text : {"", "   ", "{\"id\": 0}", "[5]", "[{\"id\": 0}"}) {
    EXPECT_ANY_THROW(eq_document_for_channel(text, 0)) << text;
  }
  EXPECT_THROW(eq_document_for_channel("[]", 8), std::invalid_argument);
  EXPECT_THROW(eq_document_for_channel("[]", -1), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

QApplication& application() {
  static int argc = 1;
  static char name[] = "test_load_eq";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class LoadEqWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    open_window(5);
  }
  void TearDown() override {
    delete window.data();
    deferred_deletes();
  }
  void open_window(int channel) {
    window = new LoadEQWindow(channel);
    window->ask_open_file = [this](const QString& title, const QString&, const QString& filter) {
      events.push_back("dialog " + title.toStdString() + " | " + filter.toStdString());
      return next_file;
    };
    window->show_information = [this](const QString& title, const QString& text) {
      events.push_back("information " + title.toStdString() + " | " + text.toStdString());
    };
    window->show_critical = [this](const QString& title, const QString& text) {
      events.push_back("critical " + title.toStdString() + " | " + text.toStdString());
    };
    window->show();
  }
  QString eq_file(const std::string& name, const std::string& text) {
    QString path = dir.filePath(QString::fromStdString(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
  }
  void deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  QStringList button_texts() const {
    QStringList texts;
    for (QPushButton* button : window->findChildren<QPushButton*>()) texts << button->text();
    return texts;
  }
  QPushButton* button(const QString& text) const {
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  QTemporaryDir dir;
  QPointer<LoadEQWindow> window;
  QString next_file;
  std::vector<std::string> events;
};

TEST_F(LoadEqWindowTest, IsBuiltForItsChannel) {
  EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 6");
  EXPECT_EQ(window->channel_number(), 5);
  EXPECT_EQ(window->geometry().size(), QSize(600, 400));
  EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(window->file_label()->text(), "No file loaded");
  EXPECT_TRUE(window->preview()->isReadOnly());
  EXPECT_TRUE(window->preview()->toPlainText().isEmpty());
  EXPECT_EQ(button_texts(), QStringList({"Browse...", "Load", "Cancel"}));
}

TEST_F(LoadEqWindowTest, BrowseThenLoadEmitsTheBandsForChannelSix) {
  next_file = eq_file("saved.json", file_doc({{{"id", 0}, {"chname", "L"}, {"band", kTwoBands}}}).dump(4));
  window->load_eq_file();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "dialog Open File | JSON Files (*.json);;All Files (*)");
  EXPECT_EQ(events[1], "information Success | EQ file loaded successfully!");
  EXPECT_EQ(window->file_label()->text(), next_file);
  EXPECT_EQ(window->preview()->toPlainText().toStdString(),
            ordered_json({{{"id", 0}, {"band", kTwoBands}}}).dump(2));

  QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
  window->save_data();
  ASSERT_EQ(spy.count(), 1);
  ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
  ordered_json channels = doc["context"]["channels"];
  ASSERT_EQ(channels.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    if (i != 5) {
      EXPECT_EQ(channels[i], ordered_json::object()) << i;
    }
  }
  EXPECT_EQ(channels[5].dump(), ordered_json({{"id", 5}, {"band", kTwoBands}}).dump());
  deferred_deletes();
  EXPECT_FALSE(window);
}

TEST_F(LoadEqWindowTest, FileWithoutChannelZeroLoadsAndEmitsEmptyChannels) {
  next_file = eq_file("other.json", file_doc({{{"id", 3}, {"band", kTwoBands}}}).dump());
  window->load_eq_file();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "information Success | EQ file loaded successfully!");
  EXPECT_EQ(window->preview()->toPlainText(), "[]");

  QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
  window->save_data();
  ASSERT_EQ(spy.count(), 1);
  ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
  EXPECT_EQ(doc["context"]["channels"], ordered_json(std::vector<ordered_json>(8, ordered_json::object())));
}

TEST_F(LoadEqWindowTest, LoadBeforeAnyFileFailsAndKeepsTheWindow) {
  QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
  window->save_data();
  EXPECT_EQ(spy.count(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("critical Error | Failed to process data: ", 0), 0u) << events[0];
  deferred_deletes();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(LoadEqWindowTest, FailedBrowseKeepsPreviousContents) {
  next_file = eq_file("good.json", file_doc({{{"id", 0}, {"band", kTwoBands}}}).dump());
  window->load_eq_file();
  QString preview = window->preview()->toPlainText();
  QString label = window->file_label()->text();
  for (const std::string& bad : std::vector<std::string>{"{\"context\": ", "[1, 2]", std::string("\xFF\0\x01", 3)}) {
    events.clear();
    next_file = eq_file("bad.json", bad);
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("critical Error | Failed to load EQ file: ", 0), 0u) << events[1];
    EXPECT_EQ(window->preview()->toPlainText(), preview);
    EXPECT_EQ(window->file_label()->text(), label);
  }
  events.clear();
  next_file = dir.filePath("missing.json");
  window->load_eq_file();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].rfind("critical Error | Failed to load EQ file: cannot read", 0), 0u) << events[1];
}

TEST_F(LoadEqWindowTest, CancelledBrowseChangesNothing) {
  window->load_eq_file();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(window->file_label()->text(), "No file loaded");
}

TEST_F(LoadEqWindowTest, NullBandPreviewEmitsIdAlone) {
  next_file = eq_file("null.json", file_doc({{{"id", 0}, {"band", nullptr}}}).dump());
  window->load_eq_file();
  QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
  window->save_data();
  ASSERT_EQ(spy.count(), 1);
  ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
  EXPECT_EQ(doc["context"]["channels"][5], ordered_json({{"id", 5}}));
}

TEST_F(LoadEqWindowTest, CancelClosesWithoutEmitting) {
  QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
  ASSERT_NE(button("Cancel"), nullptr);
  button("Cancel")->click();
  deferred_deletes();
  EXPECT_FALSE(window);
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(LoadEqWindowTest, DeeplyNestedFileFailsWithAReason) {
  next_file = eq_file("deep.json", R"({"context":{"channels":[{"id":0,"band":)" + std::string(100000, '[') +
                                       std::string(100000, ']') + "}]}}");
  window->load_eq_file();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "critical Error | Failed to load EQ file: JSON text nested deeper than 64 levels");
  EXPECT_TRUE(window->preview()->toPlainText().isEmpty());
}

TEST_F(LoadEqWindowTest, SpecialFilesFailWithoutBlocking) {
  next_file = dir.filePath("pipe.json");
  ASSERT_EQ(mkfifo(next_file.toStdString().c_str(), 0600), 0);
  window->load_eq_file();
  next_file = dir.filePath("zero.json");
  ASSERT_TRUE(QFile::link("/dev/zero", next_file));
  window->load_eq_file();
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i : {1u, 3u}) {
    EXPECT_EQ(events[i].rfind("critical Error | Failed to load EQ file: ", 0), 0u) << events[i];
    EXPECT_NE(events[i].find("is not a regular file"), std::string::npos) << events[i];
  }
}

TEST_F(LoadEqWindowTest, ImpossibleChannelNumberGivesNoNegativeTitleAndCannotLoad) {
  delete window.data();
  open_window(2147483647);
  EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 2147483648");
  EXPECT_THROW(eq_document_for_channel("[]", window->channel_number()), std::invalid_argument);
}

TEST(LoadEqChecked, WindowForACheckedChannel) {
  application();
  auto* window = new LoadEQWindow(*OutputChannel::from(3, 4));
  EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 4");
  EXPECT_EQ(window->channel_number(), 3);
  delete window;
}

}  // namespace
