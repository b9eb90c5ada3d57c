#include "cli.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <iostream>
#include <ostream>
#include <optional>
#include <sstream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "box_backups.h"
#include "box_lock.h"
#include "capped_log.h"
#include "config_file.h"
#include "device_session.h"
#include "document.h"
#include "hid_thread.h"
#include "mirror.h"
#include "parser_html.h"
#include "settings.h"
#include "utils.h"
#include "validation.h"

using nlohmann::ordered_json;

namespace cli {

namespace {

std::atomic<bool> stop_requested{false};

const char* const K_USAGE = R"(Usage: orvolo-cli [--json] COMMAND [ARGUMENTS]

Commands:
  status                     connected, model, firmware version, source, master volume
  dump [--out FILE]          the whole configuration as a configuration file
                             (to FILE, or to standard output)
  load FILE [--dry-run] [--no-backup]
                             check FILE as the window does, back up the box,
                             send FILE in one bulk transfer and read the box
                             again; --dry-run lists what would change on the
                             box and sends nothing
  backup list                the backups, newest first (1 is the newest), with
                             the first differences from the box when it is there
  backup restore N [--no-backup]
                             load backup N into the box (the box is backed up
                             first)
  backup prune [--keep N]    remove the oldest backups beyond N (default 50)
  set REQUEST...             send settings in the page's request grammar, e.g.
                             set channel-2-Vol=-12.5 channel-2-Mute=1
  preset list                the six preset names
  preset recall N [--no-backup]
                             recall preset N (1-6); the box is backed up first
  preset save N              save the current settings as preset N
  preset rename N NAME       rename preset N
  meters [--watch]           the level meters once, or every 100 ms until Ctrl+C
  trace [COMMAND...]         run COMMAND (a state read when none) and print
                             every frame sent and received
  --json                     machine-readable output
  --help                     this text

Backups are configuration files in Backups/ of the user data folder
(~/Orvolo/Backups; %APPDATA%\Orvolo\Backups on Windows), written before every
load, preset recall and restore; the newest 50 are kept.  A backup that cannot
be written stops the command (exit 4) unless --no-backup is given.

Exit codes:
  0  done
  2  usage error
  3  no box found
  4  invalid file or request (nothing was sent)
  5  the box was lost part-way (what was and was not sent is printed)
  6  another program (the window program or another orvolo-cli) holds the box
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

struct Failure {
    int code;
    std::string text;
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

class Runner {
public:
    Runner(bool json, std::ostream& out, std::ostream& err, bool offline = false)
        : json(json), out(out), err(err), offline(offline)
    { }

    int run(const QStringList& args);

private:
    int command(const QStringList& args);
    int status();
    int dump(const QStringList& args);
    int load(const QStringList& args);
    int set(const QStringList& args);
    int preset(const QStringList& args);
    int meters(const QStringList& args);
    int backup(const QStringList& args);
    int backup_list();
    int backup_restore(const QString& number, bool no_backup);
    int backup_prune(const QStringList& args);
    // Backs the box up for `reason`; 0, or the exit code after saying why.
    int back_up_first(const std::string& reason, bool no_backup);
    // Sends a whole configuration in one bulk transfer and reads the box again.
    int bulk_and_read(const ordered_json& document, const std::string& name, const std::string& done);

    int usage(const std::string& problem);
    int fail(int code, const std::string& text);
    // Opens the box; `report` false leaves the messages out.
    int open_box(bool report = true);
    bool read_state(DeviceSession::ReadScope scope);
    int send_and_wait(const std::string& request, const std::string& what);

    bool json;
    std::ostream& out;
    std::ostream& err;
    bool offline;  // the box is taken as absent: no lock, no link
    bool trace = false;
    std::unique_ptr<BoxLock> lock;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<DeviceSession> session;
    std::string last_backup;  // the backup written before this command's load
};

int Runner::usage(const std::string& problem)
{
    err << "orvolo-cli: " << problem << "\n"
        << "Try 'orvolo-cli --help'.\n";
    return K_EXIT_USAGE;
}

int Runner::fail(int code, const std::string& text)
{
    err << "orvolo-cli: " << text << "\n";
    if (json)
        out << json_line(ordered_json{{"ok", false}, {"exit", code}, {"error", text}}) << "\n";
    return code;
}

int Runner::open_box(bool report)
{
    if (offline)
        return report ? fail(K_EXIT_NO_BOX, "no box (checked without one)") : K_EXIT_NO_BOX;
    lock = std::make_unique<BoxLock>();
    if (!lock->take()) {
        if (!report)
            return K_EXIT_BOX_HELD;
        return fail(K_EXIT_BOX_HELD, text_of(lock->message()));
    }
    link = std::make_unique<HIDThread>(1240, 205);
    session = std::make_unique<DeviceSession>(link.get());
    session->set_trace(trace);
    if (trace)
        QObject::connect(session.get(), &DeviceSession::traceLine,
                         [this](const QString& line) { out << text_of(line) << "\n"; });
    link->start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!link->is_connected() && elapsed.elapsed() < K_CONNECT_WAIT_MS)
        QThread::msleep(2);
    if (!link->is_connected() && !report)
        return K_EXIT_NO_BOX;
    if (!link->is_connected())
        return fail(K_EXIT_NO_BOX, "no box found: check the USB cable and that the box is switched on");
    return K_EXIT_DONE;
}

bool Runner::read_state(DeviceSession::ReadScope scope)
{
    const Job job = session->read_state(scope);
    return session->wait(job, K_READ_WAIT_MS, [] { return stop_requested.load(); }).complete;
}

int Runner::status()
{
    if (!read_state(DeviceSession::ReadScope::Summary))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read");
    const ordered_json& st = session->box().settings();
    const std::string model = session->model() == DeviceSession::K_MODEL_ISTRA ? "ISTRA"
        : session->model() == DeviceSession::K_MODEL_VANTA                     ? "VANTA"
                                                                               : "unknown";
    ordered_json doc = ordered_json::object();
    doc["connected"] = true;
    doc["model"] = model;
    doc["outputs"] = session->output_count();
    doc["firmware"] = text_of(session->firmware_version());
    doc["source"] = st.value("srcSel", ordered_json());
    doc["masterVol"] = st.value("masterVol", ordered_json());
    doc["masterMute"] = st.value("masterMute", ordered_json());
    if (json) {
        out << json_line(doc) << "\n";
        return K_EXIT_DONE;
    }
    out << "Connected: yes\n"
        << "Model: " << model << " (" << session->output_count() << " outputs)\n"
        << "Firmware: " << doc["firmware"].get<std::string>() << "\n"
        << "Source: " << value_text(doc["source"]) << "\n"
        << "Master volume: " << value_text(doc["masterVol"]) << " dB" << (doc["masterMute"] == 1 ? " (muted)" : "")
        << "\n";
    return K_EXIT_DONE;
}

int Runner::dump(const QStringList& args)
{
    QString file;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            file = args[++i];
        else
            return usage("dump: unexpected argument '" + text_of(args[i]) + "'");
    }
    if (const int rc = open_box())
        return rc;
    if (!read_state(DeviceSession::ReadScope::Whole) || !session->box().has_settings())
        return fail(K_EXIT_BOX_LOST, "the box did not report its whole configuration; nothing was written");
    const ordered_json document = session->config_document();
    if (file.isEmpty()) {
        out << config_file_text(document) << "\n";
        return K_EXIT_DONE;
    }
    const QString path = normalise_save_path(file);
    const ConfigWriteResult written = write_config_file(path, document_text(document, false));
    if (!written.ok)
        return fail(K_EXIT_INVALID, "Error saving JSON data: " + text_of(written.error));
    if (json)
        out << json_line(ordered_json{{"ok", true}, {"file", text_of(path)}}) << "\n";
    else
        out << "Saved to " << text_of(path) << "\n";
    return K_EXIT_DONE;
}

int Runner::load(const QStringList& args)
{
    QString file;
    bool dry_run = false;
    bool no_backup = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--dry-run"))
            dry_run = true;
        else if (a == QLatin1String("--no-backup"))
            no_backup = true;
        else if (file.isEmpty() && !a.startsWith(QLatin1String("--")))
            file = a;
        else
            return usage("load: unexpected argument '" + text_of(a) + "'");
    }
    if (file.isEmpty())
        return usage("load: which file?");
    if (!has_json_suffix(file))
        return fail(K_EXIT_INVALID, "Selected file is not a JSON file.");
    const ConfigReadResult read = read_config_file(file);
    if (!read.ok())
        return fail(K_EXIT_INVALID, text_of(read.message));
    const ValidationResult check = validate_json_config(read.document);
    if (!check.critical.empty()) {
        std::string text = "Critical errors found in configuration file:";
        for (const auto& c : check.critical)
            text += "\n  " + c;
        return fail(K_EXIT_INVALID, text);
    }
    for (const auto& w : check.warnings)
        err << "warning: " << w << "\n";
    for (const auto& n : check.notes)
        err << "note: " << n << "\n";
    if (const int rc = open_box())
        return rc;
    if (dry_run) {
        // What the load would change, against the box as it is now; only
        // read requests go to the box.
        if (!session->state_current())
            read_state(DeviceSession::ReadScope::Whole);
        BoxBackups backups(session.get());
        const BoxBackups::Snapshot box = backups.snapshot();
        if (!box.ok)
            return fail(K_EXIT_BOX_LOST, text_of(box.error) + "; nothing was compared");
        const DocumentDiff diff = load_diff(box.document, read.document, session->output_count());
        if (!diff.ok)
            return fail(K_EXIT_INVALID, "the file cannot be compared with the box: " + diff.error);
        if (json) {
            ordered_json changes = ordered_json::array();
            for (const ChannelChanges& g : diff.groups)
                for (const SettingChange& c : g.changes)
                    changes.push_back(ordered_json{{"channel", g.title},
                                                   {"setting", c.label},
                                                   {"key", c.id.key},
                                                   {"index", c.id.index},
                                                   {"from", c.from},
                                                   {"to", c.to}});
            out << json_line(ordered_json{{"ok", true},
                                          {"file", text_of(file)},
                                          {"warnings", check.warnings},
                                          {"notes", check.notes},
                                          {"changes", diff.count()},
                                          {"diff", changes}})
                << "\n";
            return K_EXIT_DONE;
        }
        out << text_of(file) << ": valid\n";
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
    if (const int rc = back_up_first("load-" + text_of(QFileInfo(file).completeBaseName()), no_backup))
        return rc;
    return bulk_and_read(read.document, text_of(file), "Loaded " + text_of(QFileInfo(file).fileName()));
}

int Runner::back_up_first(const std::string& reason, bool no_backup)
{
    last_backup.clear();
    if (no_backup) {
        // The bulk layout depends on the model: read it first.
        if (!read_state(DeviceSession::ReadScope::Summary))
            return fail(K_EXIT_BOX_LOST, "the box did not answer; nothing was sent");
        return K_EXIT_DONE;
    }
    if (!session->state_current())
        read_state(DeviceSession::ReadScope::Whole);
    BoxBackups backups(session.get());
    const BoxBackups::Written w = backups.write(reason);
    if (!w.ok) {
        if (!session->is_connected())
            return fail(K_EXIT_BOX_LOST, text_of(w.error) + " Nothing was sent.");
        return fail(K_EXIT_INVALID, text_of(w.error) + " Nothing was sent; add --no-backup to go on without a backup.");
    }
    last_backup = text_of(w.path);
    if (!json)
        out << "Backed up the box to " << last_backup << "\n";
    return K_EXIT_DONE;
}

int Runner::bulk_and_read(const ordered_json& document, const std::string& name, const std::string& done)
{
    const Job q = session->send_bulk(document, Origin::CommandLine, QString::fromStdString(name));
    if (!q.ok())
        return fail(K_EXIT_INVALID, text_of(q.error));
    const JobResult r = session->wait(q, K_WRITE_WAIT_MS, [] { return stop_requested.load(); });
    if (!r.complete) {
        const int sent = r.done;
        return fail(K_EXIT_BOX_LOST,
                    "the box was lost during the load: " + std::to_string(sent) + " of " + std::to_string(q.frames) +
                        " packets written; the file was not loaded. " +
                        (last_backup.empty()
                             ? std::string("Load it again.")
                             : "Load it again; the backup " + last_backup + " holds the box as it was."));
    }
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the file was sent, but the box did not answer the read that follows");
    if (json) {
        ordered_json result{{"ok", true}, {"file", name}, {"packets", q.frames}};
        if (!last_backup.empty())
            result["backup"] = last_backup;
        out << json_line(result) << "\n";
    } else {
        out << done << "\n";
    }
    return K_EXIT_DONE;
}

namespace {

// The backups a number names: recognised backups, newest first, from 1.
std::vector<BackupEntry> numbered(const std::vector<BackupEntry>& entries)
{
    std::vector<BackupEntry> out;
    for (const BackupEntry& e : entries)
        if (e.recognised)
            out.push_back(e);
    return out;
}

}  // namespace

int Runner::backup(const QStringList& args)
{
    if (args.isEmpty())
        return usage("backup: list, restore N or prune [--keep N]");
    const QString verb = args[0];
    if (verb == QLatin1String("list")) {
        if (args.size() != 1)
            return usage("backup list takes no arguments");
        return backup_list();
    }
    if (verb == QLatin1String("restore")) {
        QString number;
        bool no_backup = false;
        for (const QString& a : args.mid(1)) {
            if (a == QLatin1String("--no-backup"))
                no_backup = true;
            else if (number.isEmpty())
                number = a;
            else
                return usage("backup restore N [--no-backup]");
        }
        if (number.isEmpty())
            return usage("backup restore N [--no-backup]");
        return backup_restore(number, no_backup);
    }
    if (verb == QLatin1String("prune"))
        return backup_prune(args.mid(1));
    return usage("backup: unknown action '" + text_of(verb) + "'");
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
        BoxBackups backups(session.get());
        const BoxBackups::Snapshot s = backups.snapshot();
        if (s.ok)
            box = s.document;
    }
    const std::string folder = utf8_from_path(store.folder());
    ordered_json list = ordered_json::array();
    if (!json) {
        if (entries.empty())
            out << "No backups in " << folder << "\n";
        else
            out << "Backups in " << folder << (box ? "" : " (no box: differences not shown)") << ":\n";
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
        if (json) {
            list.push_back(std::move(item));
            continue;
        }
        if (e.recognised)
            out << "  " << n << "  " << e.time.text() << "  " << e.reason << "  (" << e.file_name << ")\n";
        else
            out << "  -  " << e.file_name << "\n";
        if (!r.ok())
            out << "       unreadable: " << r.error << "\n";
        else if (box && lines.empty())
            out << "       same as the box\n";
        for (const std::string& line : lines)
            out << "       " << line << "\n";
    }
    if (json)
        out << json_line(ordered_json{{"folder", folder}, {"box", box.has_value()}, {"backups", list}}) << "\n";
    return K_EXIT_DONE;
}

int Runner::backup_restore(const QString& number, bool no_backup)
{
    bool ok = false;
    const int n = number.toInt(&ok);
    BoxBackups none(nullptr);
    if (!none.folder_problem().isEmpty())
        return fail(K_EXIT_INVALID, text_of(none.folder_problem()));
    const BackupStore store = none.store();
    const std::vector<BackupEntry> backups = numbered(store.list());
    if (!ok || n < 1 || n > int(backups.size()))
        return fail(K_EXIT_INVALID,
                    "there is no backup '" + text_of(number) + "' (" + std::to_string(backups.size()) + " backup" +
                        (backups.size() == 1 ? "" : "s") + "; 'orvolo-cli backup list' numbers them)");
    const BackupEntry& entry = backups[std::size_t(n - 1)];
    const DocumentRead read = store.read(entry);
    if (!read.ok())
        return fail(K_EXIT_INVALID,
                    "backup " + std::to_string(n) + " cannot be read: " + read.error + "; nothing was sent");
    if (const int rc = open_box())
        return rc;
    if (const int rc = back_up_first("restore", no_backup))
        return rc;
    // The box reads delays in the unit it shows; the backup says its own.
    const ordered_json document = with_delays_in_unit(read.document, mirror().DelayUnit);
    return bulk_and_read(document, entry.file_name, "Restored " + entry.file_name);
}

int Runner::backup_prune(const QStringList& args)
{
    std::size_t keep = settings::backups_kept;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--keep") && i + 1 < args.size()) {
            const int k = args[++i].toInt(&ok);
            if (!ok || k < 1)
                return fail(K_EXIT_INVALID, "--keep needs a number of at least 1, not '" + text_of(args[i]) + "'");
            keep = std::size_t(k);
        } else {
            return usage("backup prune [--keep N]");
        }
    }
    BoxBackups none(nullptr);
    if (!none.folder_problem().isEmpty())
        return fail(K_EXIT_INVALID, text_of(none.folder_problem()));
    BackupStore store = none.store();
    const std::size_t removed = store.prune(keep);
    const std::size_t left = numbered(store.list()).size();
    if (json)
        out << json_line(ordered_json{{"ok", true}, {"removed", removed}, {"kept", left}}) << "\n";
    else
        out << "Removed " << removed << " backup" << (removed == 1 ? "" : "s") << "; " << left << " kept in "
            << utf8_from_path(store.folder()) << "\n";
    return K_EXIT_DONE;
}

// Encodes a request: it must encode, hold only items the box knows, and not
// be a factory reset.  Returns the problem, or an empty text and the frames.
// Some items are filled in from what the box reported (volume and mute share
// a frame), so the frames to send are made after the state read.
std::string encode_request(const std::string& request, std::vector<Frame>& frames)
{
    frames.clear();
    if (holds_factory_reset(request))
        return "a factory reset is not sent from the command line";
    // Such an item would reach the box as the all-zero frame.
    const std::vector<std::string> unknown = unknown_request_items(request);
    if (!unknown.empty())
        return "the request holds an item the box does not know ('" + shortened(unknown.front(), 60) + "')";
    try {
        frames = parse_data(request).first;
    } catch (const std::exception& e) {
        return std::string("the request does not encode: ") + e.what();
    }
    if (frames.empty())
        return "the request holds no setting the box knows";
    return {};
}

std::string request_problem(const std::string& request)
{
    std::vector<Frame> frames;
    return encode_request(request, frames);
}

int Runner::send_and_wait(const std::string& request, const std::string& what)
{
    std::vector<Frame> frames;
    std::string problem = encode_request(request, frames);
    const Frame zero = build_zero_frame();
    for (const Frame& f : frames)
        if (problem.empty() && f == zero)
            problem = "the request holds an item the box does not know";
    if (!problem.empty())
        return fail(K_EXIT_INVALID, problem + ": " + quoted_request(request) + "; nothing was sent");
    const Job q = session->send_frames(frames, Origin::CommandLine, QString::fromStdString(request));
    if (!q.ok())
        return fail(K_EXIT_INVALID, text_of(q.error));
    const JobResult r = session->wait(q, K_WRITE_WAIT_MS, [] { return stop_requested.load(); });
    if (!r.complete) {
        const int sent = r.done;
        return fail(K_EXIT_BOX_LOST,
                    "the box was lost: " + std::to_string(sent) + " of " + std::to_string(q.frames) +
                        " frames written, " + std::to_string(q.frames - sent) + " not sent");
    }
    if (json)
        out << json_line(ordered_json{{"ok", true}, {"request", request}, {"frames", q.frames}}) << "\n";
    else
        out << what << " (" << q.frames << " frame" << (q.frames == 1 ? "" : "s") << ")\n";
    return K_EXIT_DONE;
}

int Runner::set(const QStringList& args)
{
    if (args.isEmpty())
        return usage("set: which settings? e.g. set channel-2-Vol=-12.5");
    std::string request;
    for (const QString& a : args) {
        const std::string item = text_of(a);
        if (item.find('=') == std::string::npos)
            return usage("set: '" + item + "' is not KEY=VALUE");
        if (!request.empty())
            request += '&';
        request += item;
    }
    const std::string problem = request_problem(request);
    if (!problem.empty())
        return fail(K_EXIT_INVALID, problem + ": " + quoted_request(request) + "; nothing was sent");
    if (const int rc = open_box())
        return rc;
    // Some frames carry two settings (volume and mute, for one): the box's
    // present values fill in the one not asked for, as in the window.
    if (!read_state(DeviceSession::ReadScope::Whole))
        return fail(K_EXIT_BOX_LOST, "the box did not answer the state read; nothing was sent");
    return send_and_wait(request, "Sent " + request);
}

int preset_number(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 1 && n <= 6 ? n : 0;
}

int Runner::preset(const QStringList& args)
{
    if (args.isEmpty())
        return usage("preset: list, recall N, save N or rename N NAME");
    const QString verb = args[0];
    if (verb == QLatin1String("list")) {
        if (args.size() != 1)
            return usage("preset list takes no arguments");
        if (const int rc = open_box())
            return rc;
        if (!read_state(DeviceSession::ReadScope::Presets))
            return fail(K_EXIT_BOX_LOST, "the box did not report its preset names");
        const auto names = session->box().preset_names();
        if (json) {
            ordered_json list = ordered_json::array();
            for (const auto& [n, name] : names)
                list.push_back(ordered_json{{"index", n}, {"name", name}});
            out << json_line(list) << "\n";
        } else {
            for (const auto& [n, name] : names)
                out << name << "\n";
        }
        return K_EXIT_DONE;
    }
    const bool rename = verb == QLatin1String("rename");
    // A recall overwrites the box's settings: it is backed up first.
    QStringList rest = args;
    const bool no_backup = verb == QLatin1String("recall") && rest.removeAll(QStringLiteral("--no-backup")) > 0;
    if (verb != QLatin1String("recall") && verb != QLatin1String("save") && !rename)
        return usage("preset: unknown action '" + text_of(verb) + "'");
    if (rest.size() != (rename ? 3 : 2))
        return usage(rename ? "preset rename N NAME" : "preset " + text_of(verb) + " N");
    const int n = preset_number(rest[1]);
    if (!n)
        return fail(K_EXIT_INVALID, "presets are numbered 1 to 6, not '" + text_of(rest[1]) + "'");
    std::string request;
    if (verb == QLatin1String("recall"))
        request = "presetLoad=" + std::to_string(n);
    else if (verb == QLatin1String("save"))
        request = "presetSave=" + std::to_string(n);
    else if (rest[2].trimmed().isEmpty())
        return fail(K_EXIT_INVALID, "a preset name may not be empty");
    else
        request = "presetRename=" + std::to_string(n) + "." + percent_encode_value(text_of(rest[2]));
    const std::string problem = request_problem(request);
    if (!problem.empty())
        return fail(K_EXIT_INVALID, problem);
    if (const int rc = open_box())
        return rc;
    if (verb == QLatin1String("recall"))
        if (const int rc = back_up_first("preset-recall-" + std::to_string(n), no_backup))
            return rc;
    return send_and_wait(request, "Preset " + std::to_string(n) + ": " + text_of(verb) + " sent");
}

int Runner::meters(const QStringList& args)
{
    bool watch = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--watch"))
            watch = true;
        else
            return usage("meters: unexpected argument '" + text_of(a) + "'");
    }
    if (const int rc = open_box())
        return rc;
    QString last;
    bool fresh = false;
    const auto c = QObject::connect(session.get(), &DeviceSession::reportReceived, [&](const Report& report) {
        if (report.cmd == K_CMD_METERS) {
            last = QString::fromStdString(report.text);
            fresh = true;
        }
    });
    do {
        fresh = false;
        session->poll_meters();
        if (!wait_for(
                *session, [&] { return fresh; }, 1000)) {
            QObject::disconnect(c);
            if (stop_requested.load())
                return K_EXIT_DONE;
            return fail(K_EXIT_BOX_LOST, "the box did not answer the meter poll");
        }
        const ordered_json doc = ordered_json::parse(last.toStdString(), nullptr, false);
        const ordered_json& ctx = doc.is_object() && doc.contains("context") ? doc["context"] : ordered_json();
        if (json) {
            out << json_line(ctx.is_null() ? doc : ctx) << "\n";
        } else if (ctx.is_object() && ctx.contains("channels") && ctx["channels"].is_array()) {
            out << "out:";
            for (std::size_t ch = 0; ch < ctx["channels"].size() && int(ch) < session->output_count(); ++ch)
                out << " " << value_text(ctx["channels"][ch].value("OutMeter", ordered_json()));
            if (!ctx["channels"].empty() && ctx["channels"][0].contains("input")) {
                out << "  in:";
                for (const auto& in : ctx["channels"][0]["input"])
                    out << " " << value_text(in.value("inputMeter", ordered_json()));
            }
            out << "\n";
        }
        out.flush();
        if (watch) {
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 100 && !stop_requested.load())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    } while (watch && !stop_requested.load());
    QObject::disconnect(c);
    return K_EXIT_DONE;
}

int Runner::command(const QStringList& args)
{
    if (args.isEmpty())
        return usage("which command?");
    const QString name = args[0];
    const QStringList rest = args.mid(1);
    if (name == QLatin1String("status")) {
        if (!rest.isEmpty())
            return usage("status takes no arguments");
        if (const int rc = open_box())
            return rc;
        return status();
    }
    if (name == QLatin1String("dump"))
        return dump(rest);
    if (name == QLatin1String("load"))
        return load(rest);
    if (name == QLatin1String("set"))
        return set(rest);
    if (name == QLatin1String("preset"))
        return preset(rest);
    if (name == QLatin1String("meters"))
        return meters(rest);
    if (name == QLatin1String("backup"))
        return backup(rest);
    if (name == QLatin1String("trace")) {
        trace = true;
        if (!rest.isEmpty())
            return command(rest);
        if (const int rc = open_box())
            return rc;
        if (!read_state(DeviceSession::ReadScope::Whole))
            return fail(K_EXIT_BOX_LOST, "the box did not answer the state read");
        return K_EXIT_DONE;
    }
    return usage("unknown command '" + text_of(name) + "'");
}

int Runner::run(const QStringList& args)
{
    QStringList rest;
    for (const QString& a : args) {
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out << K_USAGE;
            return K_EXIT_DONE;
        }
        if (a == QLatin1String("--json"))
            json = true;
        else
            rest << a;
    }
    const int rc = command(rest);
    if (link) {
        // Frames still queued (none after a finished command) are given
        // their time; the link closes before the lock is given back.
        link->stop();
    }
    session.reset();
    link.reset();
    lock.reset();
    return rc;
}

}  // namespace

void request_stop()
{
    stop_requested = true;
}

namespace {

int run_command_line(const QStringList& args, std::ostream& out, std::ostream& err, bool offline)
{
    stop_requested = false;
    // `out` may be std::cout itself: keep its buffer before it goes quiet.
    std::ostream real_out(out.rdbuf());
    QuietStdout quiet;
    Runner runner(false, real_out, err, offline);
    return runner.run(args);
}

}  // namespace

int run(const QStringList& args, std::ostream& out, std::ostream& err)
{
    return run_command_line(args, out, err, false);
}

int check_without_box(const QStringList& args, std::ostream& out, std::ostream& err)
{
    return run_command_line(args, out, err, true);
}

}  // namespace cli
