// The command sequencer: a whole configuration document becomes a list of
// request strings, which the device session sends one frame per 20 ms tick;
// the page shows the progress and the end.
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "capped_log.h"
#include "document.h"
#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "parser_html.h"
#include "undo_ab.h"

namespace {

// Python-style truthiness of a context value: 0, empty and null count as absent.
bool truthy(const ordered_json& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned())
        return v.get<long long>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object())
        return !v.empty();
    return true;
}

std::string logged_value(const ordered_json& context, const char* key)
{
    const auto it = context.find(key);
    return it == context.end() ? std::string("None") : value_text(*it);
}

// "key=value" for a request item.  A channel name travels percent-encoded
// so that "Bass & Sub" or "50% L=R" arrives whole; any other value holding
// '&' would split the request and is left out with a log line.
bool add_item(std::vector<std::string>& out, const std::string& key, const ordered_json& value)
{
    std::string text = value_text(value);
    const std::size_t dash = key.rfind('-');
    const std::string last = dash == std::string::npos ? key : key.substr(dash + 1);
    if (last == "chname") {
        text = percent_encode_value(text);
    } else if (text.find('&') != std::string::npos) {
        log_line(QStringLiteral("Skipping %1: its value holds '&': %2")
                     .arg(QString::fromStdString(key), QString::fromStdString(shortened(text))));
        return false;
    }
    out.push_back(key + "=" + text);
    return true;
}

void channel_commands(const ordered_json& channel, std::vector<std::string>& out)
{
    const auto id = channel.find("id");
    if (id == channel.end()) {
        if (!channel.empty())
            log_line(QStringLiteral("Skipping channel object without 'id': %1")
                         .arg(QString::fromStdString(
                             shortened(channel.dump(-1, ' ', false, ordered_json::error_handler_t::replace)))));
        return;
    }
    if (value_text(*id).find_first_of("&=") != std::string::npos) {
        log_line(QStringLiteral("Skipping channel object whose 'id' holds '&' or '='"));
        return;
    }
    const std::string prefix = "channel-" + value_text(*id) + "-";
    for (const auto& [key, value] : channel.items()) {
        if (key == "id")
            continue;
        if (key == "input" && value.is_array()) {
            for (std::size_t n = 0; n < value.size(); ++n) {
                const ordered_json& entry = value[n];
                if (!entry.is_object() || !entry.contains("inputGain"))
                    continue;
                const ordered_json& gain = entry["inputGain"];
                const bool on = gain.is_number() && gain.get<double>() > 0;
                if (!add_item(out, prefix + "input-" + std::to_string(n) + "-inputGain", gain))
                    continue;
                out.push_back(prefix + "insrc-" + std::to_string(n) + "=" + (on ? "1" : "0"));
            }
        } else if (key == "band" && value.is_array()) {
            for (std::size_t b = 0; b < value.size(); ++b) {
                if (!value[b].is_object())
                    continue;
                for (const auto& [bk, bv] : value[b].items()) {
                    if (bk != "id")
                        add_item(out, prefix + "band-" + std::to_string(b) + "-" + bk, bv);
                }
            }
        } else {
            add_item(out, prefix + key, value);
        }
    }
}

// The value of a plain context command when it asks for something.
std::optional<std::string> when_set(const ordered_json& value)
{
    if (!truthy(value))
        return std::nullopt;
    return value_text(value);
}

// presetRename travels as "<index>.<name>", the name percent-encoded.
std::optional<std::string> rename_value(const ordered_json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const ordered_json index = value.value("index", ordered_json());
    const ordered_json name = value.value("name", ordered_json());
    if (!truthy(index) || !truthy(name))
        return std::nullopt;
    return value_text(index) + "." + percent_encode_value(value_text(name));
}

// The whole-box commands a document's context may carry, in the order they
// are logged and sent after its channel settings.
struct ContextCommand {
    const char* key;
    const char* logged_as;
    std::optional<std::string> (*command)(const ordered_json& value);
};

const std::vector<ContextCommand>& context_commands()
{
    static const std::vector<ContextCommand> table = {
        {"presetLoad", "preset_load", when_set},
        {"presetSave", "preset_save", when_set},
        {"presetRename", "preset_rename", rename_value},
        {"dspReload", "dsp_reload", when_set},
    };
    return table;
}

}  // namespace

void MainWindow::receive_json_from_wiz(const QString& text)
{
    log_line(QStringLiteral("Received JSON data: %1").arg(QString::fromStdString(shortened(text.toStdString()))));
    try {
        (void)parse_document(text.toStdString());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error decoding JSON data: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!wizard_applying)
        push_document(text);
    convert_json_to_dispatcher_format(text);
}

void MainWindow::convert_json_to_dispatcher_format(const QString& text)
{
    ordered_json doc;
    try {
        doc = parse_document(text.toStdString());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error decoding JSON data: %1").arg(QString::fromUtf8(e.what())));
        if (!wizard_applying)
            end_bulk_step();
        return;
    }
    static const ordered_json empty_object = ordered_json::object();
    const ordered_json& context =
        (doc.is_object() && doc.contains("context") && doc["context"].is_object()) ? doc["context"] : empty_object;

    std::vector<std::string> added;
    if (context.contains("channels") && context["channels"].is_array()) {
        for (const auto& channel : context["channels"]) {
            if (channel.is_object())
                channel_commands(channel, added);
        }
    }
    for (const auto& c : added)
        log_line(QStringLiteral("Generated command: %1").arg(QString::fromStdString(c)));

    for (const ContextCommand& c : context_commands())
        log_line(QStringLiteral("%1: %2").arg(QLatin1String(c.logged_as),
                                              QString::fromStdString(logged_value(context, c.key))));
    for (const ContextCommand& c : context_commands()) {
        const auto it = context.find(c.key);
        if (it == context.end())
            continue;
        if (std::optional<std::string> command = c.command(*it))
            added.push_back(c.key + ("=" + *command));
    }

    if (undo_ab)
        undo_ab->record_requests(added);  // before they are sent: the mirror still holds the values they change
    // A document that comes while one is being sent is appended to it.
    note_request_sent();
    session->start_sequence(added);
    run_js(autoeq_apply_active ? QStringLiteral("showEQProgress();") : QStringLiteral("showPresetProgress();"));
}

void MainWindow::send_next_command()
{
    session->tick();
}

void MainWindow::on_sequence_progress(int done, int total)
{
    note_request_sent();
    const int progress = static_cast<int>(std::ceil(static_cast<double>(done) / total * 100.0));
    run_js(autoeq_apply_active ? QStringLiteral("updateEQProgressBar(%1);").arg(progress)
                               : QStringLiteral("updateProgressBar(%1);").arg(progress));
}

// The sequence has ended: with every frame written, or because the box went
// away part-way.  Then the rest is not sent (what the link already holds
// goes out once the box is back), the progress display goes, and the user
// is told how much did not reach the box.
void MainWindow::on_sequence_finished(bool complete, int unsent, int total)
{
    if (unsent < total)
        bulk_step_sent();
    if (!wizard_applying)
        end_bulk_step();
    if (!complete)
        log_line(QStringLiteral("%1: Box lost during a sequence: %2 of %3 commands not sent")
                     .arg(now_stamp())
                     .arg(unsent)
                     .arg(total));
    if (!wizard_applying) {
        if (autoeq_apply_active) {
            run_js(QStringLiteral("hideEQProgress();"));
            autoeq_apply_active = false;
        } else {
            run_js(QStringLiteral("hidePresetProgress();"));
        }
    }
    const std::vector<std::string>& commands = session->sequence_commands();
    // No state read after a recall that did not happen.
    if (complete && !commands.empty() && commands.back().find("presetLoad=") != std::string::npos) {
        log_line(QStringLiteral("%1: Preset load completed, scheduling initial data send").arg(now_stamp()));
        preset_load_timer->start(K_PRESET_RECALL_READ_DELAY_MS);
        if (!wizard_applying)
            show_notice(QStringLiteral("Preset %1 recalled")
                            .arg(QString::fromStdString(commands.back().substr(commands.back().find('=') + 1))));
    }
    if (!complete && !wizard_applying)
        show_notice(QStringLiteral("The box was disconnected: %1 of %2 settings were not sent.").arg(unsent).arg(total),
                    true);
}

void MainWindow::handle_wizard_progress_update(int progress, const QString& message)
{
    if (progress >= 0) {
        if (progress == 0)
            run_js(QStringLiteral("showPresetProgress();"));
        run_js(QStringLiteral("updateProgressBar(%1);").arg(progress));
    }
    run_js(QStringLiteral("updateProgressMessage('%1');").arg(js_literal(message)));
}

// The wizard's source document holds only `srcSel`, which the sequencer does
// not send; the choice is sent here as its own request so the box has it.
void MainWindow::on_wizard_source_selected(const QString& text)
{
    receive_json_from_wiz(text);
    ordered_json doc;
    try {
        doc = parse_document(text.toStdString());
    } catch (const std::exception&) {
        return;  // already logged by receive_json_from_wiz
    }
    const ordered_json* source = nullptr;
    if (doc.is_object() && doc.contains("context") && doc["context"].is_object() && doc["context"].contains("srcSel"))
        source = &doc["context"]["srcSel"];
    if (!source || !source->is_number_integer() || source->get<long long>() < 0 || source->get<long long>() > 3) {
        log_line(QStringLiteral("%1: Wizard source choice without a source 0-3: %2")
                     .arg(now_stamp(), QString::fromStdString(shortened(text.toStdString()))));
        return;
    }
    if (!link->is_connected()) {
        log_line(QStringLiteral("%1: No device connected. Source choice not sent.").arg(now_stamp()));
        return;
    }
    try {
        queue_frames(parse_data("srcSel=" + std::to_string(source->get<long long>())).first);
        note_request_sent();
    } catch (const std::exception& e) {
        log_line(
            QStringLiteral("%1: Error sending the source choice: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
    }
}

void MainWindow::handle_wizard_complete()
{
    wizard_applying = false;
    end_bulk_step();
    run_js(QStringLiteral("hidePresetProgress();"));
    send_initial_data();
}
