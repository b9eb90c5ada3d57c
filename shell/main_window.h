// The main window: hosts the control page, polls it, dispatches its requests,
// keeps the page in step with the box and paces whole documents to the box.
#pragma once

#include <QList>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "device_session.h"

class HIDThread;
class QMessageBox;
class QScreen;
class QWebEngineView;
class FirmwareUpdateFlow;
class AudioSetupWizard;
class UndoAb;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(HIDThread* link, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int K_MODEL_VANTA = 1;
    static constexpr int K_MODEL_ISTRA = 2;
    // The most frames the link's queue holds for page requests (some 20 s
    // of writing; a whole configuration sent item by item is about 520).
    static constexpr std::size_t K_LINK_QUEUE_MAX_FRAMES = DeviceSession::K_LINK_QUEUE_MAX_FRAMES;
    static constexpr int K_POLL_INTERVAL_MS = 100;
    static constexpr int K_POLL_START_DELAY_MS = 2500;
    static constexpr int K_IGNORE_WINDOW_MS = DeviceSession::K_IGNORE_WINDOW_MS;
    static constexpr int K_COMMAND_INTERVAL_MS = DeviceSession::K_COMMAND_INTERVAL_MS;
    static constexpr int K_AUTOEQ_RESET_READ_DELAY_MS = 500;
    static constexpr int K_PRESET_RECALL_READ_DELAY_MS = 1500;
    // After a factory reset the box is read again once the reset frame is on
    // the wire and the box has had time to restore its settings.
    static constexpr int K_FACTORY_RESET_READ_DELAY_MS = 1500;
    static constexpr int K_FACTORY_RESET_WRITE_LIMIT_MS = 3000;
    static constexpr int K_PRESET_SEND_LIMIT_MS = 5000;
    // How long closing the window waits for queued frames to reach the box.
    static constexpr int K_CLOSE_FLUSH_LIMIT_MS = 15000;

    // --- start-up and window (main_window.cpp)
    void remove_subwindow(QObject* window);
    // Registers an open native window: it leaves the list when destroyed.
    void register_subwindow(QWidget* window);
    void cleanup();
    void load_secondary_page();
    // Runs one piece of JavaScript in the page (every page call goes through here).
    void run_js(const QString& code);
    // A short notice in the page (an error notice when `error`).
    void show_notice(const QString& text, bool error = false);
    // Waits, with events running, until the frame with this ticket is on
    // the wire; false when the box went away or the time ran out.
    bool wait_until_written(quint64 ticket, int timeout_ms);
    // The same for the running sequence: true once it has ended with every
    // frame written, false when the box went away or the time ran out.
    bool wait_until_sequence_sent(int timeout_ms);

    // --- device synchronisation (device_sync.cpp); the session reads the box
    // and runs the ignore window, these are what the page sees of it
    void send_initial_data();
    void reset_ignore_handle_data();
    void update_ui(const QString& text);
    void show_device_disconnect_warning();
    void handle_device_reconnected();

    // --- page poll and dispatch (dispatch.cpp)
    void start_timer();
    void get_data();
    void handle_data(const std::optional<QString>& reply);
    virtual void open_factory_reset_dialog();
    bool perform_factory_reset();
    virtual void open_help_url();

    // --- command sequencer (sequencer.cpp): documents become request lists
    // that the session sends; the page shows their progress
    void receive_json_from_wiz(const QString& text);
    void convert_json_to_dispatcher_format(const QString& text);
    // One step of the session's sequencer.
    void send_next_command();
    void handle_wizard_progress_update(int progress, const QString& message);
    void handle_wizard_complete();
    // The wizard's source choice: shown in the page and sent to the box.
    void on_wizard_source_selected(const QString& text);

    // The operations that the dispatch hands requests to are virtual so that
    // tests can watch which one a reply reaches.

    // --- configuration files (file_load_save.cpp)
    virtual void load_json_from_pc();
    virtual void save_json_to_pc(const QString& reply);
    // Shows validation warnings and notes; true when the load should go on.
    bool confirm_validation(const QString& file, const std::vector<std::string>& warnings,
                            const std::vector<std::string>& notes);

    // --- backups and the load preview (backups.cpp)
    // Backs the box up before an operation that overwrites many settings
    // (`reason` as in the file name: "preset-recall-3").  True when the
    // operation may go on: the backup is written, or it failed and the user
    // chose to go on without it.
    bool back_up_before(const QString& reason);
    void note_bulk_step(const QString& reason, const QString& backup_path);
    // The operation that made the newest bulk step got something to the
    // box (or may have: the flashing tool).
    void bulk_step_sent();
    // The operation has ended: its bulk step leaves the undo history again
    // when it sent nothing, since undoing it would restore the box as it is.
    void end_bulk_step();
    // Shows what loading `document` would change on the box and, on Apply,
    // backs the box up.  `clean`: the file passed its checks without
    // warnings (Apply is the default button then).  True to load.
    bool preview_and_back_up(const nlohmann::ordered_json& document, const QString& file, bool clean);
    virtual void open_backups_window();
    // Loads a backup into the box through the bulk load, backing the box up first.
    void restore_backup(const nlohmann::ordered_json& document, const QString& path);
    // Tests replace the preview dialog with this hook: (lines of the
    // changes, Apply is the default) -> Apply pressed.
    std::function<bool(const QStringList& lines, bool apply_by_default)> preview_hook;
    // How long the last backup file write and the last preview's compare
    // took, in milliseconds (measurements; -1 before the first).
    double last_backup_write_ms = -1;
    double last_preview_ms = -1;
    struct PendingBulkStep {
        QString backup_path;
        QString reason;
        bool sent = false;
    };
    std::optional<PendingBulkStep> pending_bulk_step;

    // --- native windows (openers.cpp)
    virtual void open_audiosetupwizard();
    void on_srcsel_retrieved(const QVariant& result);
    virtual void open_preset_manager();
    virtual void open_load_eq_window(int channel_number);
    virtual void open_load_ref_curve_window(int channel_number);
    void receive_json_from_loadRefCurve(const QString& text);
    void load_reference_curves();
    virtual void reset_reference_curve(int channel_number);
    virtual void open_firmware_update();
    FirmwareUpdateFlow* firmware() const { return firmware_flow; }
    // The device session every frame to the box and every report from it
    // goes through (null without a link).
    DeviceSession* device_session() const { return session; }
    // Undo, redo and the A/B slots (null without a link).
    UndoAb* undo_and_ab() const { return undo_ab; }

    // Where the reference curves live: the program's own folder when it holds
    // the pages and can be written, otherwise the user data folder.
    QString ref_curve_file_path() const { return ref_curve_file; }
    QString ref_curve_file;

    // State, public so that tests can watch it (the program itself only
    // touches it from the operations above).
    QScreen* last_screen = nullptr;
    QString flashing_tool_path;
    int modelID = K_MODEL_VANTA;
    QString html_file_path;
    QString istra_html_file_path;
    QWebEngineView* browser = nullptr;
    // The page's loading mask is up: a state read or a bulk load is on its way.
    bool ignore_handle_data = false;
    bool wizard_applying = false;
    bool autoeq_apply_active = false;
    bool preset_load_in_progress = false;
    QList<QPointer<QWidget>> subwindows;
    bool disconnect_warning_shown = false;
    QPointer<QMessageBox> disconnect_warning_msg;
    QString help_url;

    QTimer* poll_timer = nullptr;
    // A state read some time after a recall, a reset or a load.
    QTimer* preset_load_timer = nullptr;

    // Tests replace message boxes with this hook: it gets the icon, title and
    // text and returns the button pressed.
    std::function<int(int icon, const QString& title, const QString& text)> message_box_hook;
    // Tests replace the file dialogs with this hook: (is_save, title) -> path.
    std::function<QString(bool save, const QString& title)> file_dialog_hook;

signals:
    // Every piece of JavaScript sent to the page, in order (for tests and tracing).
    void pageCall(const QString& code);
    void initialDataSent();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class UndoAb;
    void on_load_finished(bool ok);
    template <class W, class Match> W* find_subwindow(Match match) const;
    int show_box(int icon, const QString& title, const QString& text, int buttons = 0, int default_button = 0);
    QString ask_file(bool save, const QString& title, const QString& dir, const QString& filter);
    // Queues frames on the link; returns the last one's ticket (0 for none).
    quint64 queue_frames(const std::vector<Frame>& frames);
    std::optional<int> checked_channel(const QString& reply);
    // What handle_data hands a reply to, beside the public operations.
    void ask_factory_reset(const QString& reply);
    void send_dsp_reload(const QString& reply);
    void apply_autoeq(const QString& reply);
    void send_parameters(const QString& reply);
    void send_other_items(const std::string& request);
    bool queue_page_request(const std::string& request);
    QElapsedTimer queue_full_notice;
    int refused_while_full = 0;
    // Something went to the box or changed in the page: the next meter
    // document is pushed even when it equals the last one.
    void note_request_sent() { last_meter_document.clear(); }
    void on_state_read_started();
    void on_sequence_progress(int done, int total);
    void on_sequence_finished(bool complete, int unsent, int total);
    void on_frames_written(quint64 written);
    void finish_bulk_transfer();
    void abort_bulk_on_loss();
    // Frames still to reach the box: the link's queue and the sequencer's rest.
    int unsent_frames() const;
    bool flush_before_close();
    void push_document(const QString& json_text);
    // The meter document last pushed, while nothing else has been pushed
    // since; a poll that brings the same one again changes nothing on the
    // page and is not pushed.
    std::string last_meter_document;
    void bulk_load(const nlohmann::ordered_json& document, const QString& file);
    // A bulk transfer whose packets are on their way to the box.
    struct BulkTransfer {
        quint64 first_ticket = 0;
        quint64 last_ticket = 0;
        int packets = 0;
        QString file;
    };
    std::optional<BulkTransfer> bulk;
    QString loaded_file;  // named in the notice once the read after a load is done
    quint64 factory_reset_ticket = 0;
    // Notices shown once the frame with the ticket has reached the box.
    std::vector<std::pair<quint64, QString>> notices_after_write;
    bool closing = false;

    HIDThread* link;
    DeviceSession* session = nullptr;
    UndoAb* undo_ab = nullptr;
    bool shutting_down = false;
    QPointer<AudioSetupWizard> wizard;
    FirmwareUpdateFlow* firmware_flow = nullptr;
};

// A text as a single-quoted JavaScript string literal's content: backslashes
// doubled, quotes escaped, and line breaks written as escapes so that the
// literal can never end early.
QString js_literal(const QString& text);
QString js_literal(const std::string& utf8);

// Local time as "YYYY-MM-DD HH:MM:SS.ffffff", the prefix of many log lines.
QString now_stamp();
void log_line(const QString& line);
