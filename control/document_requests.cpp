#include "document_requests.h"

#include <optional>

#include "capped_log.h"
#include "document.h"
#include "parser_html.h"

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
bool add_item(std::vector<std::string>& out, const std::string& key, const ordered_json& value,
              std::vector<std::string>& log)
{
    std::string text = value_text(value);
    const std::size_t dash = key.rfind('-');
    const std::string last = dash == std::string::npos ? key : key.substr(dash + 1);
    if (last == "chname") {
        text = percent_encode_value(text);
    } else if (text.find('&') != std::string::npos) {
        log.push_back("Skipping " + key + ": its value holds '&': " + shortened(text));
        return false;
    }
    out.push_back(key + "=" + text);
    return true;
}

void channel_commands(const ordered_json& channel, std::vector<std::string>& out, std::vector<std::string>& log)
{
    const auto id = channel.find("id");
    if (id == channel.end()) {
        if (!channel.empty())
            log.push_back("Skipping channel object without 'id': " +
                          shortened(channel.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
        return;
    }
    if (value_text(*id).find_first_of("&=") != std::string::npos) {
        log.push_back("Skipping channel object whose 'id' holds '&' or '='");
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
                if (!add_item(out, prefix + "input-" + std::to_string(n) + "-inputGain", gain, log))
                    continue;
                out.push_back(prefix + "insrc-" + std::to_string(n) + "=" + (on ? "1" : "0"));
            }
        } else if (key == "band" && value.is_array()) {
            for (std::size_t b = 0; b < value.size(); ++b) {
                if (!value[b].is_object())
                    continue;
                for (const auto& [bk, bv] : value[b].items()) {
                    if (bk != "id")
                        add_item(out, prefix + "band-" + std::to_string(b) + "-" + bk, bv, log);
                }
            }
        } else {
            add_item(out, prefix + key, value, log);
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

DocumentRequests document_requests(const ordered_json& doc)
{
    DocumentRequests out;
    static const ordered_json empty_object = ordered_json::object();
    const ordered_json& context =
        (doc.is_object() && doc.contains("context") && doc["context"].is_object()) ? doc["context"] : empty_object;
    if (context.contains("channels") && context["channels"].is_array()) {
        for (const auto& channel : context["channels"]) {
            if (channel.is_object())
                channel_commands(channel, out.requests, out.log);
        }
    }
    for (const auto& c : out.requests)
        out.log.push_back("Generated command: " + c);
    for (const ContextCommand& c : context_commands())
        out.log.push_back(std::string(c.logged_as) + ": " + logged_value(context, c.key));
    for (const ContextCommand& c : context_commands()) {
        const auto it = context.find(c.key);
        if (it == context.end())
            continue;
        if (std::optional<std::string> command = c.command(*it))
            out.requests.push_back(c.key + ("=" + *command));
    }
    return out;
}
