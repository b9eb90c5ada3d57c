#include "cli.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "bounded_file.h"
#include "box_backups.h"
#include "api_settings.h"
#include "box_control.h"
#include "cli_eq_import.h"
#include "cli_presets.h"
#include "document_requests.h"
#include "whole_box.h"
#include "box_lock.h"
#include "cli_keys.h"
#include "config_file.h"
#include "device_session.h"
#include "document.h"
#include "hid_thread.h"
#include "mirror.h"
#include "parser_html.h"
#include "program_info.h"
#include "settings.h"
#include "utils.h"
#include "validation.h"
#include "wire_values.h"

using nlohmann::ordered_json;

namespace cli {

namespace {

std::atomic<bool> stop_requested{false};

const char* const K_DESCRIPTION = R"(The Orvolo DSP box from the command line: the settings as the page shows
them (outputs, bands and inputs counted from 1), configuration files,
presets, backups and meters.)";

const char* const K_FOOTER = R"(Examples:
  orvolo-cli out 3 volume -12.5
  orvolo-cli out 3 eq 1 freq 120 gain -3 q 1.4
  orvolo-cli source optical
  orvolo-cli --json status
  orvolo-cli raw 'channel-2-Vol=-12.5'      (raw grammar: channels from 0)

'orvolo-cli help COMMAND' or 'orvolo-cli COMMAND --help' tells more about
one command; 'orvolo-cli keys' lists every setting with its range.

Backups are configuration files in Backups/ of the user data folder
(~/Orvolo/Backups; %APPDATA%\Orvolo\Backups on Windows), written before every
load, preset recall and restore; the newest 50 are kept.  A backup that cannot
be written stops the command (exit 4) unless --no-backup is given.

Commands that overwrite what cannot be backed up or throw backups away
(backup prune, backup restore, preset save, load of a file with warnings) ask
on a terminal; without one they need --yes.

Exit codes:
  0    done
  2    usage error
  3    no box found
  4    invalid file, request or value (nothing was sent)
  5    the box was lost part-way (what was and was not sent is printed)
  6    another program (the window program or another orvolo-cli) holds the box
  7    not confirmed (the question was answered No, or --yes is missing)
  130  interrupted (Ctrl+C)
)";

// The protocol library writes progress to standard output; the command
// line's own output must stay clean, so that goes nowhere while a command
// runs.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class QuietStdout {
public:
    QuietStdout() : saved(std::cout.rdbuf(&null)) { }
    ~QuietStdout() { std::cout.rdbuf(saved); }

private:
    NullBuffer null;
    std::streambuf* saved;
};

// Runs the event loop until `done` holds, the box goes away or the time
// runs out.  Returns true when `done` held.
bool wait_for(DeviceSession& session, const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (!session.is_connected() || elapsed.elapsed() > timeout_ms || stop_requested.load())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

std::string text_of(const QString& s)
{
    return s.toStdString();
}

// One line of JSON.  Text from outside (a file name, a request typed on the
// command line) that is not valid UTF-8 shows replacement characters.
std::string json_line(const ordered_json& j)
{
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A request as quoted in a message: at most 200 bytes, never cut inside a
// UTF-8 sequence.
std::string quoted_request(const std::string& request)
{
    constexpr std::size_t K_MAX = 200;
    if (request.size() <= K_MAX)
        return request;
    std::size_t end = K_MAX;
    while (end > 0 && (static_cast<unsigned char>(request[end]) & 0xC0) == 0x80)
        --end;
    return request.substr(0, end) + "...";
}

std::string model_name(int model)
{
    return model == DeviceSession::K_MODEL_ISTRA ? "ISTRA" : model == DeviceSession::K_MODEL_VANTA ? "VANTA" : "box";
}

std::string lf_lines(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// The name part of a preset name as the box reports it ("2.Music").
std::string preset_title(int n, const std::string& name)
{
    const std::string prefix = std::to_string(n) + ".";
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

// The backups a number names: recognised backups, newest first, from 1.
std::vector<BackupEntry> numbered(const std::vector<BackupEntry>& entries)
{
    std::vector<BackupEntry> out;
    for (const BackupEntry& e : entries)
        if (e.recognised)
            out.push_back(e);
    return out;
}

// What the command line was asked, filled in by the parser.
struct Args {
    bool json = false;
    bool yes = false;
    std::string out_file;
    std::string file;
    bool dry_run = false;
    bool no_backup = false;
    std::vector<std::string> words;
    std::string number;
    std::string name;
    int keep = -1;
    bool watch = false;
    bool presets = false;
};

class Runner {
public:
    Runner(std::ostream& out, std::ostream& err, const Io& io, bool offline, Hosted* hosted = nullptr)
        : out(out), err(err), io(io), offline(offline), hosted(hosted)
    { }

    int run(const std::vector<std::string>& args)
    {
        const int rc = dispatch(args);
        if (hosted) {
            // The window's session stays; only what this command set on it goes.
            if (trace_connection)
                QObject::disconnect(trace_connection);
            if (session && trace)
                session->set_trace(trace_was_on);
            hosted->command = command;
            if (!last_backup.empty())  // `trace load ...`: the inner command's
                hosted->backup = last_backup;
            return rc;
        }
        if (link) {
            // Frames still queued (none after a finished command) are given
            // their time; the link closes before the lock is given back.
            link->stop();
        }
        session = nullptr;
        own_session.reset();
        link.reset();
        lock.reset();
        return rc;
    }

private:
    int dispatch(const std::vector<std::string>& args);
    int status();
    int keys();
    int dump();
    int load();
    int raw(const std::string& request, const std::string& said, const Named* named);
    int named(const Named& named);
    int preset_list();
    int preset_recall(int n);
    int preset_save(int n);
    int preset_rename(int n, const std::string& name);
    int meters();
    int backup_list();
    int backup_restore();
    int backup_prune();
    int api(int turn);
    int backup_presets();
    int eq_import(const std::vector<std::string>& words);
    int trace_command(const std::vector<std::string>& rest);
    // Backs the box up for `reason`; 0, or the exit code after saying why.
    int back_up_first(const std::string& reason);
    // Sends a whole configuration in one bulk transfer and reads the box again.
    int bulk_and_read(const ordered_json& document, const std::string& name, const std::string& done);

    // One JSON line with the envelope, or nothing (human output is the
    // caller's).
    void result(ordered_json payload);
    int usage(const std::string& problem);
    int fail(int code, const std::string& text);
    // A question before something that cannot be undone: asked on a
    // terminal, answered by --yes otherwise.  0 to go on, or the exit code.
    int confirm(const std::string& what);
    // Opens the box; `report` false leaves the messages out.
    int open_box(bool report = true);
    int open_window_box(bool report);
    // A file name as typed, taken from the folder it was typed in.
    std::string typed_path(const std::string& name) const;
    void started(const Job& job)
    {
        if (hosted && hosted->job_started && job.ok())
            hosted->job_started(job);
    }
    bool read_state(DeviceSession::ReadScope scope);
    int send_request(const std::string& request, const RequestCheck& check, const std::string& said,
                     ordered_json payload);

    std::ostream& out;
    std::ostream& err;
    Io io;
    bool offline;  // the box is taken as absent: no lock, no link
    bool trace = false;
    bool stdin_used = false;  // `load -` read standard input: no questions on it
    Args a;
    std::string command = "";  // for the envelope
    std::unique_ptr<BoxLock> lock;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<DeviceSession> own_session;
    DeviceSession* session = nullptr;  // the own session, or the window's
    Hosted* hosted = nullptr;  // run inside the window program
    QMetaObject::Connection trace_connection;
    bool trace_was_on = false;
    std::string last_backup;  // the backup written before this command's load
};

void Runner::result(ordered_json payload)
{
    if (!a.json)
        return;
    ordered_json line{{"ok", true}, {"exit", K_EXIT_DONE}, {"command", command}};
    for (auto it = payload.begin(); it != payload.end(); ++it)
        line[it.key()] = it.value();
    out << json_line(line) << "\n";
    out.flush();
}

int Runner::usage(const std::string& problem)
{
    err << "orvolo-cli: " << problem << "\n"
        << "Try 'orvolo-cli " << (command.empty() ? "--help" : "help " + command) << "'.\n";
    if (a.json)
        out << json_line(ordered_json{{"ok", false}, {"exit", K_EXIT_USAGE}, {"command", command}, {"error", problem}})
            << "\n";
    return K_EXIT_USAGE;
}

int Runner::fail(int code, const std::string& text)
{
    err << "orvolo-cli: " << text << "\n";
    if (a.json)
        out << json_line(ordered_json{{"ok", false}, {"exit", code}, {"command", command}, {"error", text}}) << "\n";
    return code;
}

int Runner::confirm(const std::string& what)
{
    if (a.yes)
        return K_EXIT_DONE;
    if (io.in && io.terminal && !stdin_used) {
        err << what << " [y/N] " << std::flush;
        std::string answer;
        if (std::getline(*io.in, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y'))
            return K_EXIT_DONE;
        return fail(K_EXIT_NOT_CONFIRMED, "not confirmed; nothing was changed");
    }
    return fail(K_EXIT_NOT_CONFIRMED, what + " Nothing was changed: give --yes to go ahead without a question.");
}

int Runner::open_box(bool report)
{
    if (offline)
        return report ? fail(K_EXIT_NO_BOX, "no box (checked without one)") : K_EXIT_NO_BOX;
    if (hosted)
        return open_window_box(report);
    lock = std::make_unique<BoxLock>();
    if (!lock->take()) {
        if (!report)
            return K_EXIT_BOX_HELD;
        return fail(K_EXIT_BOX_HELD, escaped(text_of(lock->message())));
    }
    link = std::make_unique<HIDThread>(1240, 205);
    own_session = std::make_unique<DeviceSession>(link.get());
    session = own_session.get();
    session->set_trace(trace);
    if (trace)
        QObject::connect(session, &DeviceSession::traceLine,
                         [this](const QString& line) { out << text_of(line) << "\n"; });
    link->start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!link->is_connected() && elapsed.elapsed() < K_CONNECT_WAIT_MS)
        QThread::msleep(2);
    if (!link->is_connected() && !report)
        return K_EXIT_NO_BOX;
    if (!link->is_connected()) {
        // A box the system lists but this user may not open: say why.
        QCoreApplication::processEvents();
        if (!session->open_refused().isEmpty())
            return fail(K_EXIT_NO_BOX, escaped(text_of(DeviceSession::open_refused_advice(session->open_refused()))));
        return fail(K_EXIT_NO_BOX, "no box found: check the USB cable and that the box is switched on");
    }
    return K_EXIT_DONE;
}

// The window program's session: its link is open already (or the box is
// away), and its lock is the window's.
int Runner::open_window_box(bool report)
{
    if (session)
        return K_EXIT_DONE;
    DeviceSession* window = hosted->session;
    if (!window || !window->is_connected()) {
        if (!report)
            return K_EXIT_NO_BOX;
        if (window && !window->open_refused().isEmpty())
            return fail(K_EXIT_NO_BOX, escaped(text_of(DeviceSession::open_refused_advice(window->open_refused()))));
        return fail(K_EXIT_NO_BOX, "no box found: check the USB cable and that the box is switched on");
    }
    session = window;
    if (trace) {
        trace_was_on = session->trace();
        session->set_trace(true);
        trace_connection = QObject::connect(session, &DeviceSession::traceLine,
                                            [this](const QString& line) { out << text_of(line) << "\n"; });
    }
    return K_EXIT_DONE;
}

std::string Runner::typed_path(const std::string& name) const
{
    if (!hosted || hosted->cwd.empty() || name.empty() || name == "-")
        return name;
    const std::filesystem::path p(name);
    if (p.is_absolute())
        return name;
    return (std::filesystem::path(hosted->cwd) / p).string();
}

bool Runner::read_state(DeviceSession::ReadScope scope)
{
    // The window keeps its session in step with the box: what it holds is
    // the box as it is (the page would show a read's mask for nothing).  The
    // preset names come with the whole read, and a rename is taken as it is
    // written.
    if (hosted && session->state_current() &&
        (scope != DeviceSession::ReadScope::Presets || !session->box().preset_names().empty()))
        return true;
    const Job job = session->read_state(scope);
    return session->wait(job, K_READ_WAIT_MS, [] { return stop_requested.load(); }).complete;
}

// --- commands

int Runner::status()
{
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Summary))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read");
    const ordered_json& st = session->box().settings();
    const std::string model = session->model() ? model_name(session->model()) : "unknown";
    const ordered_json src = st.value("srcSel", ordered_json());
    const std::vector<std::string> sources{"Analog", "Optical", "USB", "Bluetooth"};
    std::string source = "unknown";
    if (src.is_number_integer() && src.get<long long>() >= 0 && src.get<long long>() < 4)
        source = sources[std::size_t(src.get<long long>())];
    else if (!src.is_null())
        source = "unknown (" + value_text(src) + ")";
    const ordered_json vol = st.value("masterVol", ordered_json());
    const bool muted = st.value("masterMute", ordered_json()) == 1;
    const std::string firmware = escaped(text_of(session->firmware_version()));
    result({{"connected", true},
            {"model", model},
            {"outputs", session->output_count()},
            {"firmware", text_of(session->firmware_version())},
            {"source", source},
            {"source_index", src},
            {"master_volume_db", vol},
            {"master_muted", muted}});
    if (a.json)
        return K_EXIT_DONE;
    out << "Connected: yes\n"
        << "Model: " << model << " (" << session->output_count() << " outputs)\n"
        << "Firmware: " << firmware << "\n"
        << "Source: " << source << "\n"
        << "Master volume: " << value_text(vol) << " dB" << (muted ? " (muted)" : "") << "\n";
    return K_EXIT_DONE;
}

int Runner::keys()
{
    ordered_json list = ordered_json::array();
    for (const Setting& s : settings_table()) {
        const char* kinds[] = {"number", "integer", "flag", "choice", "text", "none"};
        ordered_json k{{"command", named_pattern(s)}, {"raw", raw_pattern(s)},  {"label", s.label},
                       {"kind", kinds[int(s.kind)]},  {"range", range_text(s)}, {"unit", s.unit}};
        if (s.kind == Kind::Number || s.kind == Kind::Integer || s.kind == Kind::Text) {
            k["low"] = s.low;
            k["high"] = s.high;
        }
        if (s.kind == Kind::Choice)
            k["names"] = s.names;
        list.push_back(std::move(k));
    }
    result({{"keys", list}});
    if (a.json)
        return K_EXIT_DONE;
    out << "Settings (named form: outputs N, bands B and inputs I from 1; raw form: C, B, I from 0):\n\n";
    for (const Setting& s : settings_table()) {
        std::string named = named_pattern(s);
        if (named.empty())
            named = "(raw only)";
        out << "  " << named << std::string(named.size() < 34 ? 34 - named.size() : 1, ' ') << range_text(s)
            << "\n      " << s.label << "; raw " << raw_pattern(s) << "\n";
    }
    return K_EXIT_DONE;
}

int Runner::dump()
{
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole) || !session->box().has_settings())
        return fail(K_EXIT_BOX_LOST, "the box did not report its whole configuration; nothing was written");
    const ordered_json document = session->config_document();
    if (a.out_file.empty() || a.out_file == "-") {
        if (a.json) {
            result({{"document", document}});
            return K_EXIT_DONE;
        }
        // Standard output gets the file's text with the line ends of a pipe.
        out << lf_lines(config_file_text(document)) << "\n";
        return K_EXIT_DONE;
    }
    const QString path = normalise_save_path(QFile::decodeName(QByteArray::fromStdString(typed_path(a.out_file))));
    const ConfigWriteResult written = write_config_file(path, document_text(document, false));
    if (!written.ok)
        return fail(K_EXIT_INVALID, "Error saving JSON data: " + text_of(written.error));
    result({{"file", text_of(path)}});
    if (!a.json)
        out << "Saved to " << escaped(text_of(path)) << "\n";
    return K_EXIT_DONE;
}

int Runner::load()
{
    const std::string& file = a.file;
    const bool from_stdin = file == "-";
    std::string bytes;
    std::string shown = from_stdin ? std::string("standard input") : escaped(file);
    if (from_stdin) {
        if (!io.in)
            return fail(K_EXIT_INVALID, "Error loading JSON data: no standard input");
        stdin_used = true;
        std::vector<char> buffer(64 * 1024);
        while (*io.in && bytes.size() <= K_FILE_MAX_BYTES) {
            io.in->read(buffer.data(), std::streamsize(buffer.size()));
            bytes.append(buffer.data(), std::size_t(io.in->gcount()));
        }
        if (bytes.size() > K_FILE_MAX_BYTES)
            return fail(K_EXIT_INVALID,
                        "Error loading JSON data: standard input holds more than " + std::to_string(K_FILE_MAX_BYTES) +
                            " bytes");
    } else {
        if (!has_json_suffix(QString::fromLatin1(file.c_str(), int(file.size()))))
            return fail(K_EXIT_INVALID, "Selected file is not a JSON file.");
        // The name as the bytes it was given: a name that is not UTF-8 opens too.
        const FileRead read = read_regular_file(std::filesystem::path(typed_path(file)), K_FILE_MAX_BYTES);
        if (!read.ok())
            return fail(K_EXIT_INVALID, "Error loading JSON data: " + escaped(read.error));
        bytes = read.bytes;
    }
    const ConfigReadResult read = parse_config_bytes(bytes);
    if (!read.ok())
        return fail(K_EXIT_INVALID, text_of(read.message));
    const ValidationResult check = validate_json_config(read.document);
    if (!check.critical.empty()) {
        std::string text = "Critical errors found in configuration file:";
        for (const auto& c : check.critical)
            text += "\n  " + c;
        return fail(K_EXIT_INVALID, text);
    }
    // The file must pack before anything else happens (no backup, no box).
    try {
        (void)bulk_payload(read.document, 0);
    } catch (const std::exception& e) {
        return fail(K_EXIT_INVALID, shown + " cannot be loaded: " + e.what() + "; nothing was sent");
    }
    for (const auto& w : check.warnings)
        err << "warning: " << w << "\n";
    for (const auto& n : check.notes)
        err << "note: " << n << "\n";
    if (a.dry_run) {
        if (const int rc = open_box())
            return rc;
        // What the load would change, against the box as it is now; only
        // read requests go to the box.
        if (!session->state_current())
            read_state(DeviceSession::ReadScope::Whole);
        BoxBackups backups(session);
        const BoxBackups::Snapshot box = backups.snapshot();
        if (!box.ok)
            return fail(K_EXIT_BOX_LOST, text_of(box.error) + "; nothing was compared");
        const DocumentDiff diff = load_diff(box.document, read.document, session->output_count());
        if (!diff.ok)
            return fail(K_EXIT_INVALID, "the file cannot be compared with the box: " + diff.error);
        ordered_json changes = ordered_json::array();
        for (const ChannelChanges& g : diff.groups)
            for (const SettingChange& c : g.changes)
                changes.push_back(ordered_json{{"channel", g.title},
                                               {"setting", c.label},
                                               {"key", c.id.key},
                                               {"index", c.id.index},
                                               {"from", c.from},
                                               {"to", c.to}});
        result({{"file", from_stdin ? std::string("-") : file},
                {"warnings", check.warnings},
                {"notes", check.notes},
                {"changes", diff.count()},
                {"diff", changes}});
        if (a.json)
            return K_EXIT_DONE;
        out << shown << ": valid\n";
        if (diff.empty()) {
            out << "The box already holds these settings; loading would change nothing.\n";
        } else {
            out << diff.count() << " setting" << (diff.count() == 1 ? "" : "s") << " would change:\n";
            for (const std::string& line : describe_diff(diff))
                out << "  " << line << "\n";
        }
        out << "Nothing was sent.\n";
        return K_EXIT_DONE;
    }
    // A file with warnings is loaded only when the person says so, as the
    // window asks (No by default).
    if (!check.warnings.empty())
        if (const int rc = confirm(shown + " has " + std::to_string(check.warnings.size()) + " warning" +
                                   (check.warnings.size() == 1 ? "" : "s") + " (above); load it anyway?"))
            return rc;
    if (const int rc = open_box())
        return rc;
    const std::string base = from_stdin
        ? std::string("stdin")
        : text_of(QFileInfo(QFile::decodeName(QByteArray::fromStdString(file))).completeBaseName());
    if (const int rc = back_up_first("load-" + base))
        return rc;
    const std::string label = from_stdin ? std::string("standard input") : file;
    return bulk_and_read(read.document, label,
                         "Loaded " + (from_stdin ? shown : escaped(std::filesystem::path(file).filename().string())));
}

int Runner::back_up_first(const std::string& reason)
{
    last_backup.clear();
    if (a.no_backup) {
        // The bulk layout depends on the model: read it first.
        if (!read_state(DeviceSession::ReadScope::Summary))
            return fail(K_EXIT_BOX_LOST, "the box did not answer; nothing was sent");
        return K_EXIT_DONE;
    }
    if (!session->state_current())
        read_state(DeviceSession::ReadScope::Whole);
    BoxBackups backups(session);
    const BoxBackups::Written w = backups.write(reason);
    if (!w.ok) {
        if (!session->is_connected())
            return fail(K_EXIT_BOX_LOST, text_of(w.error) + " Nothing was sent.");
        return fail(K_EXIT_INVALID, text_of(w.error) + " Nothing was sent; add --no-backup to go on without a backup.");
    }
    last_backup = text_of(w.path);
    if (!a.json)
        out << "Backed up the box to " << escaped(last_backup) << "\n";
    return K_EXIT_DONE;
}

int Runner::bulk_and_read(const ordered_json& document, const std::string& name, const std::string& done)
{
    const Job q = session->send_bulk(document, Origin::CommandLine, QString::fromStdString(name));
    if (!q.ok())
        return fail(K_EXIT_INVALID, text_of(q.error));
    started(q);
    const JobResult r = session->wait(q, K_WRITE_WAIT_MS, [] { return stop_requested.load(); });
    if (!r.complete) {
        const int sent = r.done;
        return fail(K_EXIT_BOX_LOST,
                    "the box was lost during the load: " + std::to_string(sent) + " of " + std::to_string(q.frames) +
                        " packets written; the file was not loaded. " +
                        (last_backup.empty()
                             ? std::string("Load it again.")
                             : "Load it again; the backup " + escaped(last_backup) + " holds the box as it was."));
    }
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the file was sent, but the box did not answer the read that follows");
    ordered_json payload{{"file", name}, {"packets", q.frames}};
    if (!last_backup.empty())
        payload["backup"] = last_backup;
    result(payload);
    if (!a.json)
        out << done << "\n";
    return K_EXIT_DONE;
}

// A request, raw or named, after its checks: the box is opened and read (the
// frames fill in what the box holds), the model's outputs and delay unit are
// checked, a recall is backed up, a preset save confirmed; then one job.
int Runner::raw(const std::string& request, const std::string& said, const Named* named)
{
    RequestCheck check = check_request(request);
    if (!check.ok())
        return fail(K_EXIT_INVALID, check.problem + "; nothing was sent");
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read; nothing was sent");
    std::string final_request = request;
    if (named) {
        final_request = finish_named(*named, mirror().DelayUnit);
        check = check_request(final_request);
        if (!check.ok())
            return fail(K_EXIT_INVALID, check.problem + "; nothing was sent");
    }
    const std::string model_problem =
        check_on_box(check, session->output_count(), mirror().DelayUnit, model_name(session->model()));
    if (!model_problem.empty()) {
        std::string text = model_problem;
        if (named)
            text = "out " + std::to_string(named->output) + ": the " + model_name(session->model()) + " has " +
                std::to_string(session->output_count()) + " outputs (OUT 1 to OUT " +
                std::to_string(session->output_count()) + ")";
        return fail(K_EXIT_INVALID, text + "; nothing was sent");
    }
    if (check.preset_save) {
        if (!read_state(DeviceSession::ReadScope::Presets))
            return fail(K_EXIT_BOX_LOST, "the box did not report its preset names; nothing was sent");
        const auto& names = session->box().preset_names();
        const auto it = names.find(check.preset_save);
        const std::string title = it == names.end() ? std::string() : preset_title(it->first, it->second);
        const std::string what = "Preset " + std::to_string(check.preset_save) +
            (title.empty() ? std::string() : " \"" + escaped(title) + "\"") +
            " is replaced by the box's current settings" +
            (a.no_backup ? std::string(" (not backed up: --no-backup).")
                         : std::string("; its present settings and name are kept in a backup first (the box recalls "
                                       "it to read it: about 5 s, the sound changes meanwhile)."));
        if (!a.json)
            out << what << "\n";
        if (const int rc = confirm(what + " Save over it?"))
            return rc;
        if (!a.no_backup) {
            const PresetsRun kept = run_preset_backup(session, check.preset_save, std::string(),
                                                      [] { return stop_requested.load(); });
            if (!kept.ok)
                return fail(session->is_connected() ? K_EXIT_INVALID : K_EXIT_BOX_LOST,
                            "preset " + std::to_string(check.preset_save) + " could not be backed up (" +
                                (kept.notices.empty() ? kept.error : escaped(kept.notices.back())) +
                                "); nothing was stored. Add --no-backup to store over it without a backup.");
            last_backup = kept.path;
            if (!a.json)
                out << "Kept preset " << check.preset_save << " in " << escaped(kept.path) << "\n";
        }
    }
    if (check.preset_load)
        if (const int rc = back_up_first("preset-recall-" + std::to_string(check.preset_load)))
            return rc;
    ordered_json payload{{"request", final_request}};
    if (named) {
        payload["output"] = named->output ? ordered_json(named->output) : ordered_json();
        ordered_json values = ordered_json::array();
        for (const Named::Value& v : named->values)
            values.push_back(ordered_json{{"setting", v.setting}, {"value", v.text}, {"unit", v.unit}});
        payload["settings"] = values;
    }
    return send_request(final_request, check, said, payload);
}

int Runner::send_request(const std::string& request, const RequestCheck&, const std::string& said, ordered_json payload)
{
    // The frames as the page's encoder makes them for this box: an item that
    // still fails with what the box holds (a band the box did not report)
    // would go out as an all-zero frame; the request is refused instead.
    const DeviceSession::Encoded encoded = session->encode(request);
    if (!encoded.ok())
        return fail(K_EXIT_INVALID, text_of(encoded.error) + ": " + quoted_request(request) + "; nothing was sent");
    const Frame zero = build_zero_frame();
    for (const Frame& f : encoded.frames)
        if (f == zero)
            return fail(K_EXIT_INVALID,
                        "an item of the request cannot be encoded for this box: " + quoted_request(request) +
                            "; nothing was sent");
    if (encoded.frames.empty())
        return fail(K_EXIT_INVALID,
                    "the request yields nothing for the box: " + quoted_request(request) + "; nothing was sent");
    const Job q = session->send_frames(encoded.frames, Origin::CommandLine, QString::fromStdString(request));
    if (!q.ok())
        return fail(K_EXIT_INVALID, text_of(q.error));
    started(q);
    const JobResult r = session->wait(q, K_WRITE_WAIT_MS, [] { return stop_requested.load(); });
    if (!r.complete) {
        const int sent = r.done;
        return fail(K_EXIT_BOX_LOST,
                    "the box was lost: " + std::to_string(sent) + " of " + std::to_string(q.frames) +
                        " frames written, " + std::to_string(q.frames - sent) + " not sent");
    }
    payload["frames"] = q.frames;
    if (!last_backup.empty())
        payload["backup"] = last_backup;
    result(payload);
    if (!a.json)
        out << said << " (" << q.frames << " frame" << (q.frames == 1 ? "" : "s") << ")\n";
    return K_EXIT_DONE;
}

int Runner::named(const Named& n)
{
    if (!n.problem.empty())
        return fail(K_EXIT_INVALID, n.problem + "; nothing was sent");
    // Checked as a raw request too (ms for a delay until the box's unit is known).
    const RequestCheck check = check_request(finish_named(n, 0));
    if (!check.ok())
        return fail(K_EXIT_INVALID, check.problem + "; nothing was sent");
    return raw(finish_named(n, 0), n.said, &n);
}

int preset_number(const std::string& text)
{
    const auto n = parse_integer_text(text);
    return n && *n >= 1 && *n <= 6 ? int(*n) : 0;
}

int Runner::preset_list()
{
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Presets))
        return fail(K_EXIT_BOX_LOST, "the box did not report its preset names");
    const auto names = session->box().preset_names();
    ordered_json list = ordered_json::array();
    for (const auto& [n, name] : names)
        list.push_back(ordered_json{{"number", n}, {"name", preset_title(n, name)}});
    result({{"presets", list}});
    if (!a.json)
        for (const auto& [n, name] : names)
            out << n << "  " << escaped(preset_title(n, name)) << "\n";
    return K_EXIT_DONE;
}

int Runner::preset_recall(int n)
{
    return raw("presetLoad=" + std::to_string(n), "Preset " + std::to_string(n) + " recalled", nullptr);
}

int Runner::preset_save(int n)
{
    return raw("presetSave=" + std::to_string(n), "Box settings saved as preset " + std::to_string(n), nullptr);
}

int Runner::preset_rename(int n, const std::string& name)
{
    return raw("presetRename=" + std::to_string(n) + "." + percent_encode_value(name),
               "Preset " + std::to_string(n) + " renamed to \"" + escaped(name) + "\"", nullptr);
}

int Runner::meters()
{
    if (const int rc = open_box())
        return rc;
    // The model says how many outputs there are.
    if (!session->model() && !read_state(DeviceSession::ReadScope::Summary))
        return fail(stop_requested.load() ? K_EXIT_INTERRUPTED : K_EXIT_BOX_LOST, "the box did not answer");
    QString last;
    bool fresh = false;
    const auto c = QObject::connect(session, &DeviceSession::reportReceived, [&](const Report& report) {
        if (report.cmd == K_CMD_METERS) {
            last = QString::fromStdString(report.text);
            fresh = true;
        }
    });
    const int outputs = session->output_count();
    do {
        fresh = false;
        session->poll_meters();
        if (!wait_for(
                *session, [&] { return fresh; }, 1000)) {
            QObject::disconnect(c);
            if (stop_requested.load())
                return K_EXIT_INTERRUPTED;
            return fail(K_EXIT_BOX_LOST, "the box did not answer the meter poll");
        }
        const ordered_json doc = ordered_json::parse(last.toStdString(), nullptr, false);
        const ordered_json ctx = doc.is_object() && doc.contains("context") ? doc["context"] : ordered_json();
        ordered_json outs = ordered_json::array();
        ordered_json ins = ordered_json::array();
        if (ctx.is_object() && ctx.contains("channels") && ctx["channels"].is_array()) {
            const ordered_json& chs = ctx["channels"];
            for (std::size_t ch = 0; ch < chs.size() && int(ch) < outputs; ++ch)
                outs.push_back(ordered_json{{"output", ch + 1},
                                            {"name", "OUT " + std::to_string(ch + 1)},
                                            {"level_db", chs[ch].value("OutMeter", ordered_json())}});
            if (!chs.empty() && chs[0].contains("input") && chs[0]["input"].is_array())
                for (std::size_t i = 0; i < chs[0]["input"].size(); ++i)
                    ins.push_back(ordered_json{{"input", i + 1},
                                               {"name", "IN " + std::to_string(i + 1)},
                                               {"level_db", chs[0]["input"][i].value("inputMeter", ordered_json())}});
        }
        result({{"outputs", outs}, {"inputs", ins}});
        if (!a.json) {
            for (const auto& o : outs)
                out << o["name"].get<std::string>() << "  " << value_text(o["level_db"]) << " dB\n";
            for (const auto& i : ins)
                out << i["name"].get<std::string>() << "   " << value_text(i["level_db"]) << " dB\n";
            if (a.watch)
                out << "\n";
        }
        out.flush();
        if (a.watch) {
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 100 && !stop_requested.load())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    } while (a.watch && !stop_requested.load());
    QObject::disconnect(c);
    return stop_requested.load() ? K_EXIT_INTERRUPTED : K_EXIT_DONE;
}

int Runner::backup_list()
{
    BoxBackups none(nullptr);
    if (!none.folder_problem().isEmpty())
        return fail(K_EXIT_INVALID, text_of(none.folder_problem()));
    const BackupStore store = none.store();
    const std::vector<BackupEntry> entries = store.list();
    // The box, when it is there and free, for the first differences.
    std::optional<ordered_json> box;
    if (!entries.empty() && open_box(false) == K_EXIT_DONE) {
        if (!session->state_current())
            read_state(DeviceSession::ReadScope::Whole);
        BoxBackups backups(session);
        const BoxBackups::Snapshot s = backups.snapshot();
        if (s.ok)
            box = s.document;
    }
    const std::string folder = utf8_from_path(store.folder());
    ordered_json list = ordered_json::array();
    if (!a.json) {
        if (entries.empty())
            out << "No backups in " << escaped(folder) << "\n";
        else
            out << "Backups in " << escaped(folder) << (box ? "" : " (no box: differences not shown)") << ":\n";
    }
    int n = 0;
    for (const BackupEntry& e : entries) {
        ordered_json item = ordered_json::object();
        const DocumentRead r = store.read(e);
        if (e.recognised) {
            item["number"] = ++n;
            item["time"] = e.time.text();
            item["reason"] = e.reason;
        }
        item["file"] = e.file_name;
        item["readable"] = r.ok();
        std::vector<std::string> lines;
        if (!r.ok()) {
            item["error"] = r.error;
        } else if (box) {
            const DocumentDiff diff =
                load_diff(*box, with_delays_in_unit(r.document, box_delay_unit(*box)), session->output_count());
            lines = diff.ok ? describe_diff(diff, 4) : std::vector<std::string>{diff.error};
            item["changes"] = diff.ok ? ordered_json(diff.count()) : ordered_json();
            item["differences"] = lines;
        }
        if (a.json) {
            list.push_back(std::move(item));
            continue;
        }
        // Names from the folder are shown with control characters escaped:
        // a newline in a name cannot make a line of its own.
        if (e.recognised)
            out << "  " << n << "  " << e.time.text() << "  " << escaped(e.reason) << "  (" << escaped(e.file_name)
                << ")\n";
        else
            out << "  -  " << escaped(e.file_name) << "\n";
        if (!r.ok())
            out << "       unreadable: " << escaped(r.error) << "\n";
        else if (box && lines.empty())
            out << "       same as the box\n";
        for (const std::string& line : lines)
            out << "       " << escaped(line) << "\n";
    }
    result({{"folder", folder}, {"box", box.has_value()}, {"backups", list}});
    return K_EXIT_DONE;
}

int Runner::backup_restore()
{
    const auto parsed = parse_integer_text(a.number);
    BoxBackups none(nullptr);
    if (!none.folder_problem().isEmpty())
        return fail(K_EXIT_INVALID, text_of(none.folder_problem()));
    const BackupStore store = none.store();
    const std::vector<BackupEntry> backups = numbered(store.list());
    if (!parsed || *parsed < 1 || *parsed > (long long)backups.size())
        return fail(K_EXIT_INVALID,
                    "there is no backup '" + escaped(a.number) + "' (" + std::to_string(backups.size()) + " backup" +
                        (backups.size() == 1 ? "" : "s") + "; 'orvolo-cli backup list' numbers them)");
    const int n = int(*parsed);
    const BackupEntry& entry = backups[std::size_t(n - 1)];
    const DocumentRead read = store.read(entry);
    if (!read.ok())
        return fail(K_EXIT_INVALID,
                    "backup " + std::to_string(n) + " cannot be read: " + read.error + "; nothing was sent");
    const WholeBoxPresets presets = presets_of(read.document);
    if (!presets.ok())
        return fail(K_EXIT_INVALID,
                    "backup " + std::to_string(n) + " cannot be restored: " + presets.error + "; nothing was sent");
    if (!presets.presets.empty()) {
        std::vector<int> numbers;
        for (const PresetContent& p : presets.presets)
            numbers.push_back(p.index);
        if (const int rc = confirm(BoxControl::restore_question(QString::fromStdString(entry.file_name), numbers)
                                       .toStdString()))
            return rc;
        if (const int rc = open_box())
            return rc;
        if (!read_state(DeviceSession::ReadScope::Whole))
            return fail(K_EXIT_BOX_LOST, "the box did not answer the state read; nothing was sent");
        const PresetsRun r = run_whole_box_restore(session, utf8_from_path(entry.path),
                                                   [] { return stop_requested.load(); });
        if (!r.ok)
            return fail(session->is_connected() ? K_EXIT_INVALID : K_EXIT_BOX_LOST,
                        "backup " + std::to_string(n) + " was not restored whole: " + escaped(r.error) +
                            (r.path.empty() ? std::string() : "; the backup " + escaped(r.path) + " holds the box as it was"));
        if (!read_state(DeviceSession::ReadScope::Whole))
            return fail(K_EXIT_BOX_LOST, "the backup was sent, but the box did not answer the read that follows");
        result({{"file", entry.file_name}, {"presets", numbers}, {"backup", r.path}, {"ms", r.ms}});
        if (!a.json)
            out << "Restored " << escaped(entry.file_name) << ": " << numbers.size() << " preset"
                << (numbers.size() == 1 ? "" : "s") << " and the live settings\n";
        return K_EXIT_DONE;
    }
    if (const int rc = confirm("Restore backup " + std::to_string(n) + " (" + escaped(entry.file_name) +
                               ") onto the box? It replaces every setting (the box is backed up first)."))
        return rc;
    if (const int rc = open_box())
        return rc;
    if (const int rc = back_up_first("restore"))
        return rc;
    // The box reads delays in the unit it shows; the backup says its own.
    const ordered_json document = with_delays_in_unit(read.document, mirror().DelayUnit);
    return bulk_and_read(document, entry.file_name, "Restored " + escaped(entry.file_name));
}

// out N eq import FILE: the bands read as the EQ import window reads them,
// what the box cannot hold listed with the reason; --dry-run shows the
// change; otherwise the box is backed up and the bands sent.
int Runner::eq_import(const std::vector<std::string>& words)
{
    if (words.size() != 4)
        return usage("out N eq import FILE: one file");
    const auto counted = parse_integer_text(words[0]);
    const int output = counted && *counted >= 1 && *counted <= 8 ? int(*counted) : 0;
    if (!output)
        return fail(K_EXIT_INVALID, "out: outputs are counted from 1 to 8, not '" + escaped(words[0]) + "'");
    const std::string& file = words[3];
    const FileRead read = read_regular_file(std::filesystem::path(file), K_FILE_MAX_BYTES);
    if (!read.ok())
        return fail(K_EXIT_INVALID, escaped(read.error) + "; nothing was sent");
    const EqImportPlan plan = plan_eq_import(read.bytes, output);
    ordered_json payload{{"output", output}, {"file", file}, {"kind", plan.kind}, {"taken", plan.taken},
                         {"refused", plan.refused}, {"notes", plan.notes}};
    if (!a.json) {
        if (!plan.refused.empty()) {
            out << "Not taken:\n";
            for (const std::string& l : plan.refused)
                out << "  " << escaped(l) << "\n";
        }
        for (const std::string& l : plan.notes)
            out << "Note: " << escaped(l) << "\n";
    }
    if (!plan.ok())
        return fail(K_EXIT_INVALID, escaped(std::filesystem::path(file).filename().string()) + ": " +
                        escaped(plan.error) + "; nothing was sent");
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read; nothing was sent");
    if (output > session->output_count())
        return fail(K_EXIT_INVALID, "out " + std::to_string(output) + ": the " + model_name(session->model()) +
                        " has " + std::to_string(session->output_count()) + " outputs; nothing was sent");
    if (a.dry_run) {
        BoxBackups backups(session);
        const BoxBackups::Snapshot box = backups.snapshot();
        if (!box.ok)
            return fail(K_EXIT_BOX_LOST, text_of(box.error));
        const DocumentDiff diff =
            load_diff(box.document, with_output_bands(box.document, output, plan.bands), session->output_count());
        const std::vector<std::string> lines = describe_diff(diff);
        payload["dry_run"] = true;
        payload["changes"] = lines;
        result(payload);
        if (!a.json) {
            out << (lines.empty() ? "The box's EQ of OUT " + std::to_string(output) + " already is that; nothing would change\n"
                                  : "Importing would change on the box:\n");
            for (const std::string& l : lines)
                out << "  " << escaped(l) << "\n";
            out << "Nothing was sent (--dry-run).\n";
        }
        return K_EXIT_DONE;
    }
    if (const int rc = back_up_first("eq-import-out-" + std::to_string(output)))
        return rc;
    const DocumentRequests made =
        document_requests(eq_import_document(plan, output, session->output_count()));
    const Job q = session->send_sequence(made.requests, Origin::CommandLine,
                                         QStringLiteral("EQ import OUT %1").arg(output));
    if (!q.ok())
        return fail(K_EXIT_INVALID, text_of(q.error));
    const JobResult r = session->wait(q, K_WRITE_WAIT_MS, [] { return stop_requested.load(); });
    if (!r.complete)
        return fail(K_EXIT_BOX_LOST, "the box was lost: " + std::to_string(r.done) + " of " +
                        std::to_string(r.total) + " requests sent; the backup " + escaped(last_backup) +
                        " holds the box as it was");
    payload["requests"] = r.total;
    if (!last_backup.empty())
        payload["backup"] = last_backup;
    result(payload);
    if (!a.json)
        out << "Imported " << plan.taken << " band" << (plan.taken == 1 ? "" : "s") << " into OUT " << output
            << " from " << escaped(std::filesystem::path(file).filename().string()) << " (" << r.total
            << " request" << (r.total == 1 ? "" : "s") << ", on the box)\n";
    return K_EXIT_DONE;
}

int Runner::backup_presets()
{
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read; nothing was sent");
    if (const int rc = confirm(preset_backup_question()))
        return rc;
    const PresetsRun r = run_preset_backup(session, 0, "on-request", [] { return stop_requested.load(); });
    if (!r.ok)
        return fail(session->is_connected() ? K_EXIT_INVALID : K_EXIT_BOX_LOST,
                    "the presets were not backed up: " +
                        escaped(r.notices.empty() ? r.error : r.notices.back()));
    result({{"backup", r.path}, {"presets", K_BOX_PRESETS}, {"ms", r.ms}});
    if (!a.json)
        out << "Backed up the six presets and the box's settings to " << escaped(r.path) << " ("
            << QString::number(r.ms / 1000.0, 'f', 1).toStdString() << " s)\n";
    return K_EXIT_DONE;
}

int Runner::backup_prune()
{
    std::size_t keep = settings::backups_kept;
    if (a.keep != -1) {
        if (a.keep < 1)
            return fail(K_EXIT_INVALID, "--keep needs a number of at least 1, not '" + std::to_string(a.keep) + "'");
        keep = std::size_t(a.keep);
    }
    BoxBackups none(nullptr);
    if (!none.folder_problem().isEmpty())
        return fail(K_EXIT_INVALID, text_of(none.folder_problem()));
    BackupStore store = none.store();
    const std::size_t present = numbered(store.list()).size();
    if (present > keep)
        if (const int rc = confirm("Remove the " + std::to_string(present - keep) + " oldest backup" +
                                   (present - keep == 1 ? "" : "s") + " of " + std::to_string(present) + " (keeping " +
                                   std::to_string(keep) + ")?"))
            return rc;
    const std::size_t removed = store.prune(keep);
    const std::size_t left = numbered(store.list()).size();
    result({{"removed", removed}, {"kept", left}});
    if (!a.json)
        out << "Removed " << removed << " backup" << (removed == 1 ? "" : "s") << "; " << left << " kept in "
            << escaped(utf8_from_path(store.folder())) << "\n";
    return K_EXIT_DONE;
}

// The local API's remembered setting, which the window follows; `turn` 1
// on, 0 off, -1 only tells.
int Runner::api(int turn)
{
    if (offline && turn >= 0)
        return fail(K_EXIT_NO_BOX, "no box (checked without one); the setting was not changed");
    ApiSettings s = read_api_settings();
    if (turn >= 0) {
        s.on = turn == 1;
        const std::string problem = write_api_settings(s);
        if (!problem.empty())
            return fail(K_EXIT_INVALID, "the setting cannot be kept: " + problem);
    }
    std::string token;
    if (s.on) {
        std::string problem;
        token = api_token({}, &problem);
        if (token.empty())
            return fail(K_EXIT_INVALID, "the token cannot be stored: " + problem);
    }
    // Whether an open window serves it now (it follows the setting within
    // moments of a change).
    const auto serving = [&s] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(s.port));
        return probe.waitForConnected(300);
    };
    bool served = false;
    if (s.on && !offline) {
        QElapsedTimer waited;
        waited.start();
        do {
            served = serving();
            if (!served && turn == 1) {
                // Run in the open window, the window itself takes the change
                // meanwhile: its events go on while this waits.
                QEventLoop pause;
                QTimer::singleShot(100, &pause, &QEventLoop::quit);
                pause.exec();
            }
        } while (!served && turn == 1 && waited.elapsed() < 1500);
    }
    const std::string url = api_url(s.port);
    result({{"on", s.on},
            {"url", url},
            {"token", s.on ? ordered_json(token) : ordered_json()},
            {"serving", served},
            {"limits", s.limits.on ? limits_json(s.limits) : ordered_json()}});
    if (a.json)
        return K_EXIT_DONE;
    out << "Local API: " << (s.on ? "on" : "off") << "\n";
    if (s.on) {
        out << "Address: " << url << "\nToken: " << token << "\n";
        out << (served ? "Served by the open window.\n" : "No window serves it now: it starts with the window.\n");
    }
    return K_EXIT_DONE;
}

// --- the command line

// Whether --json was asked for before the command line's `--`: usage errors
// found by the parser are then answered in JSON too.
bool wants_json(const std::vector<std::string>& args)
{
    for (const std::string& s : args) {
        if (s == "--")
            return false;
        if (s == "--json")
            return true;
    }
    return false;
}

int Runner::dispatch(const std::vector<std::string>& args)
{
    a = Args();
    a.json = wants_json(args);
    CLI::App app(K_DESCRIPTION, "orvolo-cli");
    app.footer(K_FOOTER);
    app.set_version_flag("--version", std::string("orvolo-cli ") + program_info::K_VERSION);
    app.add_flag("--json", a.json, "machine-readable output: one JSON object per line (docs/cli.md)");
    app.add_flag("-y,--yes", a.yes, "answer Yes to every question (scripts)");
    app.require_subcommand(1);
    app.fallthrough();

    auto sub = [&app](const char* name, const char* text) {
        CLI::App* s = app.add_subcommand(name, text);
        s->fallthrough();
        s->footer("Exit codes and more: orvolo-cli --help; docs/cli.md.");
        return s;
    };
    // The settings a command of the page's words takes, with their ranges.
    auto settings_footer = [](const std::string& command) {
        std::string text = "Settings:\n";
        for (const Setting& s : settings_table()) {
            const std::string named = named_pattern(s);
            if (named.rfind(command + " ", 0) != 0)
                continue;
            text += "  " + named + std::string(named.size() < 34 ? 34 - named.size() : 1, ' ') + range_text(s) + "\n";
        }
        return text + "\nExit codes and more: orvolo-cli --help; docs/cli.md.";
    };
    CLI::App* status_cmd = sub("status", "connected, model, firmware version, source, master volume");
    CLI::App* keys_cmd = sub("keys", "every setting with its range and unit, named and raw");
    CLI::App* dump_cmd = sub("dump", "the whole configuration as a configuration file (to standard output, or FILE)");
    dump_cmd->add_option("--out", a.out_file, "write to FILE ('-': standard output)")->type_name("FILE");
    CLI::App* load_cmd = sub("load",
                             "check FILE as the window does, back up the box, send FILE in one bulk transfer and read "
                             "the box again ('-': standard input)");
    load_cmd->add_option("FILE", a.file, "configuration file, or '-'")->required();
    load_cmd->add_flag("--dry-run", a.dry_run, "list what would change on the box; send nothing");
    load_cmd->add_flag("--no-backup", a.no_backup, "do not back the box up first");
    CLI::App* out_cmd = sub("out",
                            "set an output: out N volume|mute|phase|delay|name|eq|limiter|lowpass|highpass|input ... "
                            "(outputs, bands, inputs from 1)");
    out_cmd->footer(settings_footer("out"));
    out_cmd->add_option("WORDS", a.words,
                        "N SETTING VALUE [SETTING VALUE...], e.g. 3 eq 1 freq 120 gain -3; or N eq import FILE "
                        "(this program's EQ file or a filter list)")
        ->required()
        ->expected(-1);
    out_cmd->add_flag("--dry-run", a.dry_run, "eq import: list what would change on the box; send nothing");
    out_cmd->add_flag("--no-backup", a.no_backup, "eq import: do not back the box up first");
    CLI::App* master_cmd = sub("master", "master volume in dB (-60 to 0), or master mute on|off");
    master_cmd->footer(settings_footer("master"));
    master_cmd->add_option("WORDS", a.words, "VALUE | mute on|off")->required()->expected(-1);
    CLI::App* source_cmd = sub("source", "input source: analog, optical, usb or bluetooth");
    source_cmd->footer(settings_footer("source"));
    source_cmd->add_option("NAME", a.words, "analog|optical|usb|bluetooth")->required()->expected(-1);
    CLI::App* superbass_cmd = sub("superbass", "super bass: on|off, crossover HZ, gain X, effect X");
    superbass_cmd->footer(settings_footer("superbass"));
    superbass_cmd->add_option("WORDS", a.words, "on|off | crossover HZ | gain X | effect X")->required()->expected(-1);
    CLI::App* dynbass_cmd = sub("dynbass", "dynamic bass on|off");
    dynbass_cmd->footer(settings_footer("dynbass"));
    dynbass_cmd->add_option("WORDS", a.words, "on|off")->required()->expected(-1);
    CLI::App* raw_cmd = sub("raw",
                            "send settings in the page's request grammar, channels, bands and inputs counted from 0: "
                            "raw 'channel-2-Vol=-12.5' sets OUT 3");
    raw_cmd->alias("set");
    raw_cmd->add_option("REQUEST", a.words, "KEY=VALUE items ('orvolo-cli keys')")->required()->expected(-1);
    raw_cmd->add_flag("--no-backup", a.no_backup, "a preset recall without a backup first");
    CLI::App* preset_cmd = sub("preset", "the box's six presets: list, recall N, save N, rename N NAME");
    preset_cmd->require_subcommand(1);
    CLI::App* p_list = preset_cmd->add_subcommand("list", "the six preset names");
    CLI::App* p_recall = preset_cmd->add_subcommand("recall", "recall preset N (1-6); the box is backed up first");
    p_recall->add_option("N", a.number, "1 to 6")->required();
    p_recall->add_flag("--no-backup", a.no_backup, "do not back the box up first");
    CLI::App* p_save = preset_cmd->add_subcommand(
        "save", "save the box's settings as preset N (asks first; the preset is kept in a backup first)");
    p_save->add_option("N", a.number, "1 to 6")->required();
    p_save->add_flag("--no-backup", a.no_backup, "store over the preset without keeping it in a backup first");
    CLI::App* p_rename = preset_cmd->add_subcommand("rename", "rename preset N (at most 14 characters)");
    p_rename->add_option("N", a.number, "1 to 6")->required();
    p_rename->add_option("NAME", a.name, "the new name")->required();
    CLI::App* backup_cmd =
        sub("backup", "the backups of the box: list, restore N, prune; --presets backs up the six presets too");
    backup_cmd->require_subcommand(0, 1);
    backup_cmd->add_flag("--presets", a.presets,
                         "back up the six presets with their names and the live settings (each preset is recalled "
                         "and read: about 16 s, the sound changes meanwhile; asks first)");
    CLI::App* b_list = backup_cmd->add_subcommand(
        "list", "the backups, newest first (1 is the newest), with the first differences from the box");
    CLI::App* b_restore =
        backup_cmd->add_subcommand("restore", "load backup N into the box (asks first; the box is backed up first)");
    b_restore->add_option("N", a.number, "the number 'backup list' shows")->required();
    b_restore->add_flag("--no-backup", a.no_backup, "do not back the box up first");
    CLI::App* b_prune = backup_cmd->add_subcommand("prune", "remove the oldest backups beyond N (asks first)");
    b_prune->add_option("--keep", a.keep, "how many to keep (default 50)")->type_name("N");
    for (CLI::App* s : {p_list, p_recall, p_save, p_rename, b_list, b_restore, b_prune})
        s->fallthrough();
    CLI::App* api_cmd = sub("api", "the window's local API: on, off, status (its address and token)");
    api_cmd->require_subcommand(1);
    CLI::App* api_on =
        api_cmd->add_subcommand("on", "turn the local API on (remembered; an open window follows at once)");
    CLI::App* api_off = api_cmd->add_subcommand("off", "turn the local API off (remembered)");
    CLI::App* api_status = api_cmd->add_subcommand("status", "whether it is on, its address and its token");
    for (CLI::App* s : {api_on, api_off, api_status})
        s->fallthrough();
    CLI::App* meters_cmd = sub("meters", "the level meters in dB, once, or every 100 ms until Ctrl+C");
    meters_cmd->add_flag("--watch", a.watch, "keep reading until Ctrl+C (exit 130)");
    CLI::App* trace_cmd = sub("trace", "run COMMAND (a state read when none) and print every frame sent and received");
    trace_cmd->prefix_command();
    trace_cmd->fallthrough(false);  // the command after it takes every argument
    CLI::App* help_cmd = sub("help", "help on COMMAND");
    help_cmd->add_option("COMMAND", a.words, "a command, e.g. load or preset save")->expected(-1);

    if (args.empty())
        return usage("which command? ('orvolo-cli --help' lists them)");
    std::vector<const char*> argv{"orvolo-cli"};
    for (const std::string& s : args)
        argv.push_back(s.c_str());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return K_EXIT_DONE;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return K_EXIT_DONE;
    } catch (const CLI::CallForVersion&) {
        if (a.json)
            out << json_line(ordered_json{
                       {"ok", true}, {"exit", 0}, {"command", "version"}, {"version", program_info::K_VERSION}})
                << "\n";
        else
            out << "orvolo-cli " << program_info::K_VERSION << "\n";
        return K_EXIT_DONE;
    } catch (const CLI::ParseError& e) {
        for (CLI::App* s : app.get_subcommands())
            command = s->get_name();
        // A command of actions without one ("backup frob"): name the word.
        for (CLI::App* parent : {preset_cmd, backup_cmd, api_cmd})
            if (command == parent->get_name() && parent->get_subcommands().empty()) {
                const auto at = std::find(args.begin(), args.end(), command);
                for (auto it = at == args.end() ? at : at + 1; it != args.end(); ++it)
                    if (!it->empty() && (*it)[0] != '-')
                        return usage(command + ": unknown action '" + escaped(*it) + "'");
                return usage(command + ": which action? ('orvolo-cli help " + command + "' lists them)");
            }
        if (command.empty())
            for (const std::string& word : args) {
                if (word == "--")
                    break;
                if (!word.empty() && word[0] != '-')
                    return usage("unknown command '" + escaped(word) + "' ('orvolo-cli --help' lists them)");
            }
        return usage(e.what());
    }
    CLI::App* chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
    command = chosen ? chosen->get_name() : "";
    if (chosen == status_cmd)
        return status();
    if (chosen == keys_cmd)
        return keys();
    if (chosen == dump_cmd)
        return dump();
    if (chosen == load_cmd)
        return load();
    if (chosen == out_cmd) {
        if (a.words.size() >= 3 && a.words[1] == "eq" && a.words[2] == "import") {
            command = "out eq import";
            return eq_import(a.words);
        }
        return named(named_output(a.words));
    }
    if (chosen == master_cmd)
        return named(named_box("master", a.words));
    if (chosen == source_cmd)
        return named(named_box("source", a.words));
    if (chosen == superbass_cmd)
        return named(named_box("superbass", a.words));
    if (chosen == dynbass_cmd)
        return named(named_box("dynbass", a.words));
    if (chosen == raw_cmd) {
        std::string request;
        for (const std::string& item : a.words) {
            if (item.find('=') == std::string::npos && item != "dspReload" && item != "getAutoeqParam")
                return usage("raw: '" + escaped(item) + "' is not KEY=VALUE");
            if (!request.empty())
                request += '&';
            request += item;
        }
        return raw(request, "Sent " + escaped(quoted_request(request)), nullptr);
    }
    if (chosen == preset_cmd) {
        CLI::App* verb = preset_cmd->get_subcommands().front();
        command = "preset " + verb->get_name();
        if (verb == p_list)
            return preset_list();
        const int n = preset_number(a.number);
        if (!n)
            return fail(K_EXIT_INVALID, "presets are numbered 1 to 6, not '" + escaped(a.number) + "'");
        if (verb == p_recall)
            return preset_recall(n);
        if (verb == p_save)
            return preset_save(n);
        const std::size_t s = a.name.find_first_not_of(" \t");
        if (s == std::string::npos)
            return fail(K_EXIT_INVALID, "a preset name may not be empty");
        return preset_rename(n, a.name);
    }
    if (chosen == backup_cmd) {
        if (backup_cmd->get_subcommands().empty()) {
            if (!a.presets)
                return usage("backup: which action? ('orvolo-cli help backup' lists them)");
            command = "backup --presets";
            return backup_presets();
        }
        CLI::App* verb = backup_cmd->get_subcommands().front();
        command = "backup " + verb->get_name();
        if (verb == b_list)
            return backup_list();
        if (verb == b_restore)
            return backup_restore();
        return backup_prune();
    }
    if (chosen == api_cmd) {
        CLI::App* verb = api_cmd->get_subcommands().front();
        command = "api " + verb->get_name();
        return api(verb == api_on ? 1 : verb == api_off ? 0 : -1);
    }
    if (chosen == meters_cmd)
        return meters();
    if (chosen == trace_cmd)
        return trace_command(trace_cmd->remaining());
    if (chosen == help_cmd) {
        CLI::App* about = &app;
        for (const std::string& w : a.words) {
            CLI::App* next = nullptr;
            try {
                next = about->get_subcommand(w);
            } catch (const CLI::OptionNotFound&) {
                next = nullptr;
            }
            if (!next)
                return usage("help: there is no command '" + escaped(w) + "'");
            about = next;
        }
        std::string prev = "orvolo-cli";
        for (std::size_t i = 0; i + 1 < a.words.size(); ++i)
            prev += " " + a.words[i];
        const std::string text = about == &app ? app.help() : about->help(prev);
        if (a.json)
            result({{"help", text}});
        else
            out << text;
        return K_EXIT_DONE;
    }
    return usage("which command?");
}

int Runner::trace_command(const std::vector<std::string>& rest)
{
    trace = true;
    if (!rest.empty()) {
        Runner inner(out, err, io, offline, hosted);
        inner.trace = true;
        std::vector<std::string> args = rest;
        if (a.json)
            args.insert(args.begin(), "--json");
        if (a.yes)
            args.insert(args.begin(), "--yes");
        return inner.run(args);
    }
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read");
    result({});
    return K_EXIT_DONE;
}

}  // namespace

void request_stop()
{
    stop_requested = true;
}

bool stop_was_requested()
{
    return stop_requested.load();
}

void install_interrupt_handler()
{
    std::signal(SIGINT, [](int) { request_stop(); });
}

namespace {

int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io,
                     bool offline, Hosted* hosted = nullptr)
{
    stop_requested = false;
    if (hosted) {
        // Inside the window program standard output is the window's log.
        std::ostream real_out(out.rdbuf());
        Runner runner(real_out, err, io, false, hosted);
        int rc = runner.run(args);
        if (stop_requested.load() && rc != K_EXIT_DONE)
            rc = K_EXIT_INTERRUPTED;
        real_out.flush();
        return rc;
    }
    // `out` may be std::cout itself: keep its buffer before it goes quiet.
    std::ostream real_out(out.rdbuf());
    int rc = K_EXIT_DONE;
    {
        QuietStdout quiet;
        Runner runner(real_out, err, io, offline);
        rc = runner.run(args);
    }
    // The runner's session, link and lock are gone: the box is free again.
    if (stop_requested.load() && rc != K_EXIT_DONE)
        rc = K_EXIT_INTERRUPTED;
    real_out.flush();
    return rc;
}

std::vector<std::string> utf8_args(const QStringList& args)
{
    std::vector<std::string> out;
    for (const QString& a : args)
        out.push_back(a.toStdString());
    return out;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io)
{
    return run_command_line(args, out, err, io, false);
}

int run(const QStringList& args, std::ostream& out, std::ostream& err)
{
    return run(utf8_args(args), out, err);
}

int run_hosted(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io,
               Hosted& hosted)
{
    return run_command_line(args, out, err, io, false, &hosted);
}

int check_without_box(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io)
{
    return run_command_line(args, out, err, io, true);
}

int check_without_box(const QStringList& args, std::ostream& out, std::ostream& err)
{
    return check_without_box(utf8_args(args), out, err);
}

}  // namespace cli
