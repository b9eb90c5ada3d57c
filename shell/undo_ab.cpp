#include "undo_ab.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QWebEngineView>

#include <algorithm>
#include <exception>

#include "box_document.h"
#include "capped_log.h"
#include "device_session.h"
#include "document_compare.h"
#include "document_file.h"
#include "main_window.h"
#include "mirror.h"
#include "payload_layout.h"
#include "request_document.h"
#include "utils.h"

using ordered_json = nlohmann::ordered_json;

namespace {

const char* const kBassKeys[] = {"dBassEnable", "dBassBoost",  "dBassFreq",    "dBassThHi", "dBassThLow",
                                 "dBassTC",     "sBassEnable", "sBassXovFreq", "sBassGain", "sBassEffect"};
const char* const kBandKeys[] = {"gain", "freq", "q", "filter", "enable"};
const char* const kFilterKeys[][3] = {{"bandlpfEnable", "bandlpfFreq", "bandlpfRolloff"},
                                      {"bandhpfEnable", "bandhpfFreq", "bandhpfRolloff"}};

// A band or a filter is one control on the page and one frame to the box: a
// step that touches one of its values holds all of them, so that a marker
// drag that moves the frequency in one poll and the gain in the next stays
// one gesture.
void widen_to_whole_controls(ordered_json& shape)
{
    if (!shape.contains("context") || !shape["context"].is_object())
        return;
    ordered_json& ctx = shape["context"];
    if (!ctx.contains("channels") || !ctx["channels"].is_array())
        return;
    for (ordered_json& ch : ctx["channels"]) {
        if (!ch.is_object())
            continue;
        if (ch.contains("band") && ch["band"].is_array()) {
            for (ordered_json& band : ch["band"]) {
                if (!band.is_object())
                    continue;
                for (const char* k : kBandKeys)
                    if (!band.contains(k))
                        band[k] = 0;
            }
        }
        for (const auto& keys : kFilterKeys) {
            if (!ch.contains(keys[0]) && !ch.contains(keys[1]) && !ch.contains(keys[2]))
                continue;
            for (const char* k : keys)
                if (!ch.contains(k))
                    ch[k] = 0;
        }
    }
}

// Drops the nulls values_in leaves for settings the box has not reported:
// there is nothing to go back to for them.
void drop_nulls(ordered_json& doc)
{
    if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end();) {
            if (it->is_null()) {
                it = doc.erase(it);
            } else {
                drop_nulls(*it);
                ++it;
            }
        }
    } else if (doc.is_array()) {
        for (ordered_json& v : doc)
            drop_nulls(v);
    }
}

// The encoder keeps in the mirror only the first value of a band or filter
// request, though the frame carries all of them; a difference sent as whole
// bands and filters is written into the mirror here, so that the next change
// of one value of such a band takes the others as the box now has them.
void remember_sent(const DocumentDiff& diff)
{
    DeviceStateMirror& m = mirror();
    for (const ChannelChanges& group : diff.groups) {
        for (const SettingChange& c : group.changes) {
            const int n = c.id.channel;
            if (n < 0 || c.to.is_null())
                continue;
            const bool filter = c.id.key.rfind("bandlpf", 0) == 0 || c.id.key.rfind("bandhpf", 0) == 0;
            const bool band = c.id.index >= 0 && c.id.key != "inputGain";
            if (!filter && !band)
                continue;
            ordered_json& doc = band ? m.latest_acad_data : m.latest_ab_data;
            if (!doc.is_object() || !doc.contains("context") || !doc["context"].is_object())
                continue;
            ordered_json& channels = doc["context"]["channels"];
            if (!channels.is_array() || std::size_t(n) >= channels.size() || !channels[std::size_t(n)].is_object())
                continue;
            ordered_json& ch = channels[std::size_t(n)];
            if (filter) {
                ch[c.id.key] = c.to;
                continue;
            }
            ordered_json& bands = ch["band"];
            if (bands.is_array() && std::size_t(c.id.index) < bands.size() &&
                bands[std::size_t(c.id.index)].is_object())
                bands[std::size_t(c.id.index)][c.id.key] = c.to;
        }
    }
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) {
        if (s.empty())
            continue;
        out += (out.empty() ? "" : "&") + s;
    }
    return out;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString json_text(const ordered_json& doc)
{
    return QString::fromStdString(doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// "masterVol and 2 more" as "master volume and 2 more": the whole box's
// settings in the words a preview uses.
std::string in_words(const std::string& label)
{
    for (const PayloadField& f : payload_fields()) {
        if (f.id.channel >= 0)
            continue;
        if (label == f.id.key || label.rfind(f.id.key + " and ", 0) == 0)
            return f.label + label.substr(f.id.key.size());
    }
    return label;
}

std::filesystem::path slot_folder()
{
    try {
        return path_from_utf8(get_user_data_dir());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: No user data folder for the A/B slots: %2")
                     .arg(now_stamp(), QString::fromUtf8(e.what())));
        return {};
    }
}

}  // namespace

UndoAb::UndoAb(MainWindow* window) : QObject(window), window_(window), slots_(slot_folder())
{
    // Window-wide keys; the page forwards the same keys while it has the
    // focus (the web view takes them as editing keys otherwise).
    auto key = [this](const QKeySequence& seq, void (UndoAb::*slot)()) {
        auto* s = new QShortcut(seq, window_);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
        connect(s, &QShortcut::activatedAmbiguously, this, slot);
    };
    key(QKeySequence(Qt::CTRL + Qt::Key_Z), &UndoAb::undo);
    key(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_Z), &UndoAb::redo);
    key(QKeySequence(Qt::CTRL + Qt::Key_Y), &UndoAb::redo);
    key(QKeySequence(Qt::Key_F6), &UndoAb::switch_slot);

    if (DeviceSession* session = window_->device_session()) {
        connect(session, &DeviceSession::sequenceFinished, this, &UndoAb::on_sequence_finished);
        // The box's own report of its bass settings replaces what was sent.
        connect(session, &DeviceSession::stateReadDone, this, [this] {
            sent_bass_ = ordered_json::object();
            show_on_page();
        });
    }
    // A state read of the window: the box's own report of its bass settings
    // replaces what was sent.
    connect(window_, &MainWindow::initialDataSent, this, [this] { sent_bass_ = ordered_json::object(); });
    connect(this, &UndoAb::historyChanged, this, &UndoAb::show_on_page);
    if (window_->browser)
        connect(window_->browser, &QWebEngineView::loadFinished, this, &UndoAb::show_on_page);
}

ordered_json UndoAb::box() const
{
    ordered_json bass = ordered_json::object();
    if (const DeviceSession* session = window_->device_session())
        bass = session->state();
    for (const auto& [k, v] : sent_bass_.items())
        bass[k] = v;
    const DeviceStateMirror& m = mirror();
    return box_document(m.latest_aa_data, m.latest_ab_data, m.latest_acad_data, ordered_json{{"context", bass}});
}

std::optional<UndoStep> UndoAb::capture(const std::string& request) const
{
    ordered_json next;
    try {
        next = request_document(request);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: Undo: request not understood: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    if (touched_settings(next).empty())
        return std::nullopt;
    const ordered_json before = box();
    ordered_json shape = next;
    widen_to_whole_controls(shape);
    UndoStep step;
    step.previous = values_in(before, shape);
    drop_nulls(step.previous);
    // The settings of a widened control the request does not name keep the
    // box's values.
    step.next = overlay_documents(step.previous, next);
    step.label = in_words(step_label(next));
    return step;
}

void UndoAb::record(std::optional<UndoStep> step, bool from_page)
{
    if (!step)
        return;
    const ordered_json& ctx = step->next.contains("context") ? step->next["context"] : ordered_json();
    for (const char* k : kBassKeys)
        if (ctx.is_object() && ctx.contains(k))
            sent_bass_[k] = ctx[k];
    if (from_page) {
        const std::vector<std::string> touched = touched_settings(step->next);
        const bool same_gesture = gesture_ != 0 && touched == last_page_touched_ && last_page_step_.isValid() &&
            last_page_step_.elapsed() < K_GESTURE_GAP_MS;
        if (!same_gesture)
            ++gesture_;
        last_page_touched_ = touched;
        last_page_step_.start();
        step->gesture = gesture_;
    } else {
        history_.close_gesture();
        last_page_touched_.clear();
        step->gesture = 0;
    }
    history_.record(std::move(*step));
    emit historyChanged();
}

void UndoAb::record_requests(const std::vector<std::string>& requests)
{
    record(capture(joined(requests)), false);
}

void UndoAb::record_bulk_step(const QString& label, const QString& backup_path)
{
    UndoStep step;
    step.label = label.toStdString();
    step.backup_path = backup_path.toStdString();
    history_.close_gesture();
    last_page_touched_.clear();
    history_.record(std::move(step));
    emit historyChanged();
}

void UndoAb::withdraw_bulk_step(const QString& backup_path)
{
    if (history_.withdraw_bulk(backup_path.toStdString()))
        emit historyChanged();
}

bool UndoAb::handle_page_request(const QString& reply)
{
    if (reply == QLatin1String("undo=1")) {
        undo();
    } else if (reply == QLatin1String("redo=1")) {
        redo();
    } else if (reply == QLatin1String("abStore=A")) {
        store(AbSlot::A);
    } else if (reply == QLatin1String("abStore=B")) {
        store(AbSlot::B);
    } else if (reply == QLatin1String("abSwitch=1")) {
        switch_slot();
    } else if (reply == QLatin1String("abSwitch=A")) {
        switch_to(AbSlot::A);
    } else if (reply == QLatin1String("abSwitch=B")) {
        switch_to(AbSlot::B);
    } else if (reply.startsWith(QLatin1String("undo=")) || reply.startsWith(QLatin1String("redo=")) ||
               reply.startsWith(QLatin1String("abStore=")) || reply.startsWith(QLatin1String("abSwitch="))) {
        log_line(QStringLiteral("%1: Unknown undo or A/B request ignored: %2")
                     .arg(now_stamp(), q(shortened(reply.toStdString()))));
    } else {
        return false;
    }
    return true;
}

CompareOptions UndoAb::compare_options(bool absent_means_default) const
{
    CompareOptions o;
    if (const DeviceSession* session = window_->device_session())
        o.output_channels = session->output_count();
    o.absent_means_default = absent_means_default;
    return o;
}

bool UndoAb::box_ready(const QString& what)
{
    const DeviceSession* session = window_->device_session();
    if (!session || !session->is_connected()) {
        window_->show_notice(QStringLiteral("No box connected: %1 needs the box.").arg(what), true);
        return false;
    }
    return true;
}

void UndoAb::undo()
{
    if (!history_.can_undo()) {
        window_->show_notice(QStringLiteral("Nothing to undo"));
        return;
    }
    if (!box_ready(QStringLiteral("undo")))
        return;
    std::optional<UndoStep> step = history_.undo();
    if (step->is_bulk()) {
        if (!restore_bulk_step(*step))
            history_.redo();  // cancelled or failed: the step stays where it was
        emit historyChanged();
        return;
    }
    if (!send_step_values(*step, true))
        history_.redo();
    emit historyChanged();
}

void UndoAb::redo()
{
    if (!history_.can_redo()) {
        window_->show_notice(QStringLiteral("Nothing to redo"));
        return;
    }
    if (!box_ready(QStringLiteral("redo")))
        return;
    std::optional<UndoStep> step = history_.redo();
    if (step->is_bulk()) {
        // The operation itself is not repeated; its result is not kept.
        window_->show_notice(QStringLiteral("\"%1\" cannot be redone: load or recall it again.").arg(q(step->label)),
                             true);
        history_.undo();
        emit historyChanged();
        return;
    }
    if (!send_step_values(*step, false))
        history_.undo();
    emit historyChanged();
}

// The values of one side of a step, as the differences from the box's
// present state, sent as one paced sequence; the page shows them at once.
bool UndoAb::send_step_values(const UndoStep& step, bool undoing)
{
    const ordered_json values = undoing ? step.previous : step.next;
    const ordered_json from = box();
    const ordered_json to = overlay_documents(from, values);
    const DocumentDiff diff = compare_documents(from, to, compare_options(false));
    const QString what =
        QStringLiteral("%1 %2").arg(undoing ? QStringLiteral("Undo") : QStringLiteral("Redo"), q(step.label));
    if (!diff.ok) {
        log_line(QStringLiteral("%1: %2 not sent: %3").arg(now_stamp(), what, q(diff.error)));
        window_->show_notice(QStringLiteral("%1 could not be sent: %2").arg(what, q(diff.error)), true);
        return false;
    }
    const ordered_json& ctx = values.contains("context") ? values["context"] : ordered_json();
    for (const char* k : kBassKeys)
        if (ctx.is_object() && ctx.contains(k))
            sent_bass_[k] = ctx[k];
    const std::vector<std::string> requests = difference_requests(diff, from, to);
    remember_sent(diff);
    log_line(QStringLiteral("%1: %2: %3 request(s)").arg(now_stamp(), what).arg(requests.size()));
    window_->run_js(QStringLiteral("updateUI('%1');").arg(js_literal(json_text(to))));
    if (requests.empty()) {
        window_->show_notice(QStringLiteral("%1 (the box already holds it)").arg(what));
        return true;
    }
    return start_requests(requests, what, [this, what] { window_->show_notice(what); });
}

bool UndoAb::start_requests(const std::vector<std::string>& requests, const QString& what,
                            std::function<void()> on_complete)
{
    DeviceSession* session = window_->device_session();
    if (!session)
        return false;
    if (!session->sequence_running())
        running_.clear();
    running_.push_back({what, int(requests.size()), std::move(on_complete)});
    session->start_sequence(requests);
    return true;
}

void UndoAb::on_sequence_finished(bool complete, int unsent, int total)
{
    std::vector<Running> ended;
    ended.swap(running_);
    if (ended.empty())
        return;
    // The sequences of this class are the last ones appended; anything before
    // them in the session's sequence belongs to others.
    int mine = 0;
    for (const Running& r : ended)
        mine += r.total;
    int sent_overall = total - unsent;
    int before = std::max(0, total - mine);
    int sent = std::clamp(sent_overall - before, 0, mine);
    for (Running& r : ended) {
        const int this_sent = std::clamp(sent, 0, r.total);
        sent -= this_sent;
        if (complete) {
            if (r.on_complete)
                r.on_complete();
            emit sequenceEnded(r.what, true, r.total, r.total);
            continue;
        }
        log_line(QStringLiteral("%1: Box lost during \"%2\": %3 of %4 settings sent, %5 not sent")
                     .arg(now_stamp(), r.what)
                     .arg(this_sent)
                     .arg(r.total)
                     .arg(r.total - this_sent));
        window_->show_notice(QStringLiteral("The box was disconnected during \"%1\": %2 of %3 settings were sent, "
                                            "%4 were not.")
                                 .arg(r.what)
                                 .arg(this_sent)
                                 .arg(r.total)
                                 .arg(r.total - this_sent),
                             true);
        emit sequenceEnded(r.what, false, this_sent, r.total);
    }
    show_on_page();
}

bool UndoAb::restore_bulk_step(const UndoStep& step)
{
    const QString path = q(*step.backup_path);
    const int answer = window_->show_box(
        QMessageBox::Question, QStringLiteral("Undo"),
        QStringLiteral("\"%1\" changed many settings at once. Undo it by restoring the backup made before it?\n\n%2")
            .arg(q(step.label), path),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return false;
    if (restore_backup)
        return restore_backup(path);
    const DocumentRead read = read_document_file(path_from_utf8(*step.backup_path));
    if (!read.ok()) {
        log_line(QStringLiteral("%1: Backup not restored: %2").arg(now_stamp(), q(read.error)));
        window_->show_box(
            QMessageBox::Warning, QStringLiteral("Undo"),
            QStringLiteral("The backup could not be restored; nothing was sent.\n\n%1").arg(q(read.error)));
        return false;
    }
    window_->bulk_load(with_delays_in_unit(read.document, mirror().DelayUnit), path);
    return true;
}

void UndoAb::store(AbSlot slot)
{
    const QString name = QString::fromLatin1(ab_slot_name(slot));
    const DeviceSession* session = window_->device_session();
    if (!session || !session->has_settings()) {
        window_->show_notice(
            QStringLiteral("Not stored as %1: the box has not reported all its settings yet.").arg(name), true);
        return;
    }
    const std::string error = slots_.store(slot, box());
    if (!error.empty()) {
        log_line(QStringLiteral("%1: Slot %2 not stored: %3").arg(now_stamp(), name, q(error)));
        window_->show_box(QMessageBox::Warning, QStringLiteral("A/B"),
                          QStringLiteral("The settings could not be stored as %1.\n\n%2").arg(name, q(error)));
        return;
    }
    live_document_.reset();
    log_line(QStringLiteral("%1: Stored as %2").arg(now_stamp(), name));
    window_->show_notice(QStringLiteral("Stored as %1").arg(name));
    show_on_page();
}

void UndoAb::switch_slot()
{
    switch_to(slots_.other());
}

void UndoAb::switch_to(AbSlot slot)
{
    const QString name = QString::fromLatin1(ab_slot_name(slot));
    if (!slots_.has(slot)) {
        window_->show_notice(QStringLiteral("Slot %1 is empty: store the settings as %1 first.").arg(name), true);
        return;
    }
    if (!box_ready(QStringLiteral("switching to %1").arg(name)))
        return;
    const DeviceSession* session = window_->device_session();
    if (!session->has_settings()) {
        window_->show_notice(
            QStringLiteral("Not switched to %1: the box has not reported all its settings yet.").arg(name), true);
        return;
    }
    const ordered_json from = box();
    const AbSwitch sw = slots_.prepare_switch(slot, from, compare_options(true));
    if (!sw.ok) {
        log_line(QStringLiteral("%1: Switch to %2 refused: %3").arg(now_stamp(), name, q(sw.error)));
        window_->show_box(QMessageBox::Warning, QStringLiteral("A/B"),
                          QStringLiteral("Slot %1 cannot be used; nothing was sent.\n\n%2").arg(name, q(sw.error)));
        return;
    }
    const QString what = QStringLiteral("Switch to %1").arg(name);
    const DocumentRead target = slots_.read(slot);
    const ordered_json shown = with_delays_in_unit(target.document, mirror().DelayUnit);
    log_line(QStringLiteral("%1: %2: %3 setting(s) differ, %4 request(s)")
                 .arg(now_stamp(), what)
                 .arg(sw.diff.count())
                 .arg(sw.requests.size()));
    if (sw.requests.empty()) {
        slots_.switched(slot);
        live_document_.reset();
        window_->show_notice(QStringLiteral("Switched to %1 (nothing differed)").arg(name));
        show_on_page();
        return;
    }
    // The switch is a step of its own: undo goes back to what the box held.
    if (std::optional<UndoStep> step = capture(joined(sw.requests))) {
        step->label = "switch to " + std::string(ab_slot_name(slot));
        record(std::move(step), false);
    }
    const ordered_json& ctx = shown.contains("context") ? shown["context"] : ordered_json();
    for (const char* k : kBassKeys)
        if (ctx.is_object() && ctx.contains(k))
            sent_bass_[k] = ctx[k];
    remember_sent(sw.diff);
    window_->run_js(QStringLiteral("updateUI('%1');").arg(js_literal(json_text(shown))));
    const int count = int(sw.requests.size());
    start_requests(sw.requests, what, [this, slot, name, count] {
        slots_.switched(slot);
        live_document_.reset();
        window_->show_notice(QStringLiteral("Switched to %1: %2 setting(s) sent").arg(name).arg(count));
    });
    show_on_page();
}

std::string UndoAb::page_state() const
{
    ordered_json s = ordered_json::object();
    s["undo"] = history_.undo_label();
    s["redo"] = history_.redo_label();
    const std::optional<AbSlot> live = slots_.live();
    s["live"] = live ? ab_slot_name(*live) : "";
    s["edited"] = edited();
    s["hasA"] = slots_.has(AbSlot::A);
    s["hasB"] = slots_.has(AbSlot::B);
    s["busy"] = !running_.empty();
    return s.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool UndoAb::edited() const
{
    const std::optional<AbSlot> live = slots_.live();
    if (!live)
        return false;
    if (!live_document_) {
        const DocumentRead read = slots_.read(*live);
        if (!read.ok())
            return true;
        live_document_ = read.document;
    }
    const DocumentDiff diff = compare_documents(*live_document_, box(), compare_options(true));
    return !diff.ok || !diff.empty();
}

void UndoAb::show_on_page()
{
    window_->run_js(
        QStringLiteral("if (typeof showSafety === 'function') showSafety('%1');").arg(js_literal(page_state())));
}
