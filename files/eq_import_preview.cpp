#include "eq_import_preview.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "eq_response.h"
#include "eq_document.h"

using nlohmann::ordered_json;

namespace {

std::string channel_label(const ordered_json& channel, size_t position)
{
    std::string label;
    auto id = channel.find("id");
    if (id != channel.end() && id->is_number() && id->get<double>() == std::floor(id->get<double>()) &&
        std::fabs(id->get<double>()) < 1e6) {
        label = "Channel " + std::to_string(static_cast<long>(id->get<double>()) + 1);
    } else {
        label = "Entry " + std::to_string(position + 1);
    }
    auto name = channel.find("chname");
    if (name != channel.end() && name->is_string() && !name->get<std::string>().empty()) {
        label += " - " + name->get<std::string>();
    }
    return label;
}

std::string formatted(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A band value as the table shows it.
std::string cell(const ordered_json& band, const char* key, std::string (*format)(double))
{
    auto it = band.find(key);
    if (it == band.end() || it->is_null())
        return "-";
    if (!it->is_number())
        return it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return format(it->get<double>());
}

std::string type_text(double v)
{
    if (v != std::floor(v) || std::fabs(v) > 1e6)
        return formatted("%g", v);
    return filter_type_name(static_cast<int>(v));
}
std::string freq_text(double v)
{
    if (v >= 1000)
        return formatted("%.2f kHz", v / 1000.0);
    return formatted("%g Hz", v);
}
std::string gain_text(double v)
{
    return formatted("%+.1f dB", v);
}
std::string q_text(double v)
{
    return formatted("%.2f", v);
}
std::string enable_text(double v)
{
    return v != 0 ? "On" : "Off";
}

}  // namespace

EqChannelChoices eq_channel_choices(const ordered_json& doc)
{
    // The same shape checks as the preview; throws for what it refuses.
    eq_preview_from_document(doc);
    EqChannelChoices out;
    auto context = doc.find("context");
    if (context == doc.end() || !context->is_object())
        return out;
    auto channels = context->find("channels");
    if (channels == context->end() || !channels->is_array())
        return out;
    for (size_t i = 0; i < channels->size(); ++i) {
        const ordered_json& channel = (*channels)[i];
        if (!channel.is_object())
            continue;
        ordered_json preview;
        try {
            preview = ordered_json::array({eq_preview_object(channel)});
        } catch (const std::invalid_argument&) {
            continue;  // a band that is not a list cannot be taken
        }
        auto id = channel.find("id");
        if (out.preselected < 0 && id != channel.end() && id->is_number() && *id == 0) {
            out.preselected = static_cast<int>(out.choices.size());
        }
        out.choices.push_back({channel_label(channel, i), std::move(preview)});
    }
    return out;
}

std::vector<std::vector<std::string>> eq_band_rows(const ordered_json& bands)
{
    std::vector<std::vector<std::string>> rows;
    if (!bands.is_array())
        return rows;
    for (size_t i = 0; i < bands.size(); ++i) {
        const ordered_json& band = bands[i];
        std::vector<std::string> row{std::to_string(i + 1)};
        if (!band.is_object()) {
            row.push_back(band.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
            row.insert(row.end(), 4, "-");
        } else {
            row.push_back(cell(band, "filter", type_text));
            row.push_back(cell(band, "freq", freq_text));
            row.push_back(cell(band, "gain", gain_text));
            row.push_back(cell(band, "q", q_text));
            row.push_back(cell(band, "enable", enable_text));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}
