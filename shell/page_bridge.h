// Every call the program makes into the control page, in one place: each is
// a typed function that builds its piece of JavaScript with outside text as
// a quoted literal, so no other file writes script text.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class QWebEngineView;

class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(QWebEngineView* view, QObject* parent = nullptr);

    // A document for the page's updateUI (JSON text as it is).
    void update_ui(const QString& json_text);
    void show_loading_mask();
    void hide_loading_mask();
    void update_all_channels();
    void reset_to_channel_zero();
    // The page's box indicator: 0 box lost, 1 box there.
    void set_indicator(int value);
    void set_fw_version(const QString& version);
    void show_notice(const QString& text, bool error);
    // The undo, redo and A/B state (JSON text).
    void show_safety(const QString& state_json);
    // A change the page handed over while the mask was up goes back to it.
    void requeue_request(const QString& request);
    // The page shows that a file is on screen but not on the box.
    void show_offline(bool on);
    // Why a box the system lists cannot be opened, and what to do; empty
    // when that is over.
    void show_box_problem(const QString& text);

    void show_preset_progress();
    void update_progress_bar(int percent);
    void update_progress_message(const QString& message);
    void hide_preset_progress();
    void show_eq_progress();
    void update_eq_progress_bar(int percent);
    void hide_eq_progress();

    // getData(): the value it returned, null when it returned none.
    void get_data(std::function<void(const QVariant&)> done);
    // The page's source selection (fms_context.srcSel.value).
    void source_selection(std::function<void(const QVariant&)> done);

    // The firmware flow's own page calls (its loading message), made there.
    void run_script(const QString& code) { run(code); }

    // The page is going away: answers that come later are dropped.
    void detach() { attached_ = false; }

signals:
    // Every piece of JavaScript sent to the page, in order (for tests and tracing).
    void pageCall(const QString& code);

private:
    void run(const QString& code);
    void ask(const QString& code, std::function<void(const QVariant&)> done);

    QWebEngineView* view_;
    bool attached_ = true;
    // Calls made while a page is loading would only raise errors in it (its
    // functions are not there yet): they are left out, and the program sends
    // the whole state once the page has loaded.
    bool loaded_ = false;
};

// A text as a single-quoted JavaScript string literal's content: backslashes
// doubled, quotes escaped, and line breaks written as escapes so that the
// literal can never end early.
QString js_literal(const QString& text);
QString js_literal(const std::string& utf8);
