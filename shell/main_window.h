// The main window: hosts the control page, polls it, and is the window's
// face of the box: it turns page replies into operations of the control
// layer, shows what the device session reports, and opens the native
// windows.  It never touches the link; every frame goes through the session.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <optional>
#include <string>

#include "device_session.h"
#include "window_person.h"

class AudioSetupWizard;
class BoxControl;
class FirmwareUpdateFlow;
class HIDThread;
class PageBridge;
class PageZoom;
class QMessageBox;
class QProgressDialog;
class QScreen;
class QWebEngineView;
class UndoAb;
class LocalApiHost;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(HIDThread* link, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int K_MODEL_VANTA = 1;
    static constexpr int K_MODEL_ISTRA = 2;
    static constexpr int K_POLL_INTERVAL_MS = 100;
    static constexpr int K_POLL_START_DELAY_MS = 2500;
    // How long closing the window waits for queued frames to reach the box.
    static constexpr int K_CLOSE_FLUSH_LIMIT_MS = 15000;

    // What the window shows of its state, for tests and diagnosis.
    struct Snapshot {
        int model = K_MODEL_VANTA;  // the page shown: 1 VANTA, 2 ISTRA
        bool ignore_handle_data = false;  // the loading mask is up
        bool wizard_applying = false;
        bool autoeq_apply_active = false;
        bool preset_load_in_progress = false;
        bool polling = false;
        bool read_scheduled = false;  // a state read follows a recall, reset or load
        int read_delay_ms = -1;  // the delay it was scheduled with
        int read_due_in_ms = -1;
        bool disconnect_warning_shown = false;
        int open_windows = 0;
        bool closing = false;
        QString ref_curve_file;
    };
    Snapshot snapshot() const;

    DeviceSession* device_session() const { return session_; }
    BoxControl* control() const { return control_; }
    UndoAb* undo_and_ab() const;
    QWebEngineView* web_view() const { return browser_; }
    PageBridge* page() const { return page_; }
    WindowPerson* person() const { return person_.get(); }
    FirmwareUpdateFlow* firmware() const { return firmware_flow_; }
    PageZoom* page_zoom() const { return page_zoom_; }
    // Tests replace the dialogs with hooks.
    void set_hooks(WindowHooks hooks) { person_->set_hooks(std::move(hooks)); }
    QList<QPointer<QWidget>> open_windows() const { return subwindows_; }
    // Stops or starts the page poll (tests and benchmarks count frames
    // without meter polls among them).
    void set_polling(bool on);
    // Where the reference curves are kept (tests point it elsewhere).
    void set_ref_curve_file(const QString& path) { ref_curve_file_ = path; }
    QMessageBox* disconnect_warning() const;
    // Registers an open native window: it leaves the list when destroyed.
    void register_subwindow(QWidget* window);

    // --- start-up and window
    void cleanup();
    void load_secondary_page();
    // A short notice in the page (an error notice when `error`).
    void show_notice(const QString& text, bool error = false);
    // The About box (Shift+F1): name, version, licence.  It does not block.
    void show_about();

    // --- keeping the page in step with the box
    void send_initial_data();
    void reset_ignore_handle_data();
    // A report of the box in its text form, as the link hands it over.
    void update_ui(const QString& text);
    void show_device_disconnect_warning();
    void handle_device_reconnected();

    // --- page poll and dispatch
    void start_timer();
    void get_data();
    void handle_data(const std::optional<QString>& reply);
    virtual void open_factory_reset_dialog();
    bool perform_factory_reset();
    virtual void open_help_url();

    // --- documents of the native windows and the page, paced to the box
    void receive_json_from_wiz(const QString& text);
    void convert_json_to_dispatcher_format(const QString& text);
    void send_next_command();
    void handle_wizard_progress_update(int progress, const QString& message);
    void handle_wizard_started();
    void handle_wizard_complete();
    void on_wizard_source_selected(const QString& text);

    // --- configuration files
    virtual void load_json_from_pc();
    virtual void save_json_to_pc(const QString& reply);

    // --- native windows
    virtual void open_backups_window();
    // Offers a backup of the six presets before `what` ("a firmware update");
    // `then` runs afterwards, whatever the answer.
    void offer_preset_backup(const QString& reason, const QString& what, std::function<void()> then);
    virtual void open_audiosetupwizard();
    void build_audiosetupwizard();
    virtual void open_preset_manager();
    virtual void open_load_eq_window(int channel_number);
    virtual void open_load_ref_curve_window(int channel_number);
    void receive_json_from_loadRefCurve(const QString& text);
    void load_reference_curves();
    virtual void reset_reference_curve(int channel_number);
    virtual void open_firmware_update();
    // The local API's window (Ctrl+Shift+L).
    void open_local_api_dialog();
    LocalApiHost* local_api() const { return local_api_; }

signals:
    // Every piece of JavaScript sent to the page, in order (for tests and tracing).
    void pageCall(const QString& code);
    void initialDataSent();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void on_load_finished(bool ok);
    void push_preset_names();
    QString box_problem_;  // why the box the system lists cannot be opened
    void on_report(const Report& report);
    void on_box_changed(const BoxChange& change);
    void on_link_error(const QString& text);
    void on_model_detected(int model);
    void on_state_read_started();
    void on_sequence_progress(int done, int total);
    void on_sequence_finished(bool complete, int unsent, int total);
    void on_bulk_started(const QString& name, int packets);
    void on_srcsel_retrieved(const QVariant& result);
    void send_parameters(const std::string& request);
    void apply_autoeq(const std::string& payload);
    void refused_change(const std::string& request, const QString& why);
    void push_document(const QString& json_text);
    void show_safety();
    void bind_undo_keys();
    void start_local_api();
    template <class W, class Match> W* find_subwindow(Match match) const;
    void remove_subwindow(QObject* window);
    void finish_closing();

    QScreen* last_screen_ = nullptr;
    QString flashing_tool_path_;
    QString html_file_path_;
    QString istra_html_file_path_;
    QString help_url_;
    QString ref_curve_file_;
    int model_id_ = K_MODEL_VANTA;

    QWebEngineView* browser_ = nullptr;
    PageBridge* page_ = nullptr;
    PageZoom* page_zoom_ = nullptr;
    QPointer<QMessageBox> about_box_;
    std::unique_ptr<WindowPerson> person_;
    DeviceSession* session_ = nullptr;
    BoxControl* control_ = nullptr;
    LocalApiHost* local_api_ = nullptr;
    QTimer* poll_timer_ = nullptr;

    bool ignore_handle_data_ = false;
    bool wizard_applying_ = false;
    bool autoeq_apply_active_ = false;
    bool preset_load_in_progress_ = false;
    bool skip_push_ = false;  // the report that switched the page is not shown
    QString loaded_file_;  // named in the notice once the read after a load is done
    // The meter document last pushed, while nothing else has been pushed
    // since; a poll that brings the same one again changes nothing on the
    // page and is not pushed.
    std::string last_meter_document_;
    QElapsedTimer queue_full_notice_;
    int refused_while_full_ = 0;
    QElapsedTimer read_timer_started_;
    int read_due_ms_ = -1;

    QList<QPointer<QWidget>> subwindows_;
    bool disconnect_warning_shown_ = false;
    QPointer<QMessageBox> disconnect_warning_msg_;
    QPointer<AudioSetupWizard> wizard_;
    FirmwareUpdateFlow* firmware_flow_ = nullptr;

    bool closing_ = false;
    bool flushed_ = false;
    QPointer<QProgressDialog> close_progress_;
    QTimer* close_timer_ = nullptr;
    QElapsedTimer close_elapsed_;
    int close_start_frames_ = 0;
    bool shutting_down_ = false;
};

// What the About box says: name, version, licence, the Qt it runs on.
QString about_text();

// Local time as "YYYY-MM-DD HH:MM:SS.ffffff", the prefix of many log lines.
QString now_stamp();
void log_line(const QString& line);
