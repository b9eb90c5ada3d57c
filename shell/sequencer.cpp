// The command sequencer: a whole configuration document becomes a list of
// request strings whose frames go to the box one per 20 ms tick.
#include <cmath>
#include <exception>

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
                         .arg(QString::fromStdString(shortened(channel.dump(-1, ' ', false, ordered_json::error_handler_t::replace)))));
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
        return;
    }
    const bool was_running = command_timer->isActive();
    if (!was_running || current_command_index >= static_cast<int>(commands.size()))
        commands.clear();

    static const ordered_json empty_object = ordered_json::object();
    const ordered_json& context = (doc.is_object() && doc.contains("context") && doc["context"].is_object())
                                      ? doc["context"] : empty_object;

    std::vector<std::string> added;
    if (context.contains("channels") && context["channels"].is_array()) {
        for (const auto& channel : context["channels"]) {
            if (channel.is_object())
                channel_commands(channel, added);
        }
    }
    for (const auto& c : added)
        log_line(QStringLiteral("Generated command: %1").arg(QString::fromStdString(c)));

    log_line(QStringLiteral("preset_load: %1").arg(QString::fromStdString(logged_value(context, "presetLoad"))));
    log_line(QStringLiteral("preset_save: %1").arg(QString::fromStdString(logged_value(context, "presetSave"))));
    log_line(QStringLiteral("preset_rename: %1").arg(QString::fromStdString(logged_value(context, "presetRename"))));
    log_line(QStringLiteral("dsp_reload: %1").arg(QString::fromStdString(logged_value(context, "dspReload"))));
    if (context.contains("presetLoad") && truthy(context["presetLoad"]))
        added.push_back("presetLoad=" + value_text(context["presetLoad"]));
    if (context.contains("presetSave") && truthy(context["presetSave"]))
        added.push_back("presetSave=" + value_text(context["presetSave"]));
    if (context.contains("presetRename") && context["presetRename"].is_object()) {
        const ordered_json& r = context["presetRename"];
        const ordered_json index = r.value("index", ordered_json());
        const ordered_json name = r.value("name", ordered_json());
        if (truthy(index) && truthy(name))
            added.push_back("presetRename=" + value_text(index) + "." + percent_encode_value(value_text(name)));
    }
    if (context.contains("dspReload") && truthy(context["dspReload"]))
        added.push_back("dspReload=" + value_text(context["dspReload"]));

    if (undo_ab)
        undo_ab->record_requests(added);  // before they are sent: the mirror still holds the values they change
    commands.insert(commands.end(), added.begin(), added.end());

    if (was_running) {
        command_timer->stop();
        if (current_command_index >= static_cast<int>(commands.size()))
            current_command_index = 0;
    } else {
        current_command_index = 0;
    }
    frame_queue.clear();
    current_command_encoded = false;
    sequence_aborted = false;
    command_timer->start(K_COMMAND_INTERVAL_MS);
    run_js(autoeq_apply_active ? QStringLiteral("showEQProgress();") : QStringLiteral("showPresetProgress();"));
}

void MainWindow::send_next_command()
{
    const int total = static_cast<int>(commands.size());
    const bool connected = link->is_connected();
    if (!connected && current_command_index < total) {
        abort_sequence_on_loss();
        return;
    }
    // Stay at most a couple of frames ahead of the wire, so the progress the
    // page shows is what the box has.
    if (link->frames_written() + K_SEQUENCE_AHEAD <= sequence_last_ticket)
        return;
    if (!current_command_encoded && current_command_index < total) {
        current_command_encoded = true;
        try {
            frame_queue = parse_data(commands[current_command_index]).first;
        } catch (const std::exception& e) {
            log_line(QStringLiteral("%1: Error encoding command '%2': %3")
                         .arg(now_stamp(), QString::fromStdString(commands[current_command_index]),
                              QString::fromUtf8(e.what())));
            frame_queue.clear();
        }
    }
    if (!frame_queue.empty()) {
        sequence_last_ticket = session->enqueue({frame_queue.front()});
        note_request_sent();
        frame_queue.erase(frame_queue.begin());
    }
    if (frame_queue.empty() && current_command_index < total) {
        // The last command counts as done once its frames are on the wire.
        if (current_command_index + 1 == total && link->frames_written() < sequence_last_ticket)
            return;
        ++current_command_index;
        current_command_encoded = false;
        const int progress = static_cast<int>(std::ceil(static_cast<double>(current_command_index) / total * 100.0));
        run_js(autoeq_apply_active ? QStringLiteral("updateEQProgressBar(%1);").arg(progress)
                                   : QStringLiteral("updateProgressBar(%1);").arg(progress));
    }
    if (current_command_index >= total && frame_queue.empty())
        finish_sequence();
}

void MainWindow::finish_sequence()
{
    command_timer->stop();
    if (state_read_after_sequence) {
        state_read_after_sequence = false;
        send_initial_data();
    }
    if (!wizard_applying) {
        if (autoeq_apply_active) {
            run_js(QStringLiteral("hideEQProgress();"));
            autoeq_apply_active = false;
        } else {
            run_js(QStringLiteral("hidePresetProgress();"));
        }
    }
    if (!commands.empty() && commands.back().find("presetLoad=") != std::string::npos) {
        log_line(QStringLiteral("%1: Preset load completed, scheduling initial data send").arg(now_stamp()));
        preset_load_timer->start(K_PRESET_RECALL_READ_DELAY_MS);
        if (!wizard_applying)
            show_notice(QStringLiteral("Preset %1 recalled")
                            .arg(QString::fromStdString(commands.back().substr(commands.back().find('=') + 1))));
    }
}

// The box went away part-way: the rest is not sent (what the link already
// holds goes out once the box is back), the progress display goes, and the
// user is told how much did not reach the box.
void MainWindow::abort_sequence_on_loss()
{
    const int total = static_cast<int>(commands.size());
    const int unsent = total - current_command_index;
    log_line(QStringLiteral("%1: Box lost during a sequence: %2 of %3 commands not sent")
                 .arg(now_stamp())
                 .arg(unsent)
                 .arg(total));
    frame_queue.clear();
    current_command_index = total;
    current_command_encoded = false;
    sequence_aborted = true;
    commands.clear();  // no state read after a recall that did not happen
    finish_sequence();
    if (!wizard_applying)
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
        log_line(QStringLiteral("%1: Error sending the source choice: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
    }
}

void MainWindow::handle_wizard_complete()
{
    wizard_applying = false;
    run_js(QStringLiteral("hidePresetProgress();"));
    send_initial_data();
}
