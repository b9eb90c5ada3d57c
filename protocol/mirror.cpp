#include "mirror.h"

#include "document.h"

DeviceStateMirror::DeviceStateMirror()
{
    reset_for_tests();
}

void DeviceStateMirror::reset_for_tests()
{
    latest_aa_data = make_document();
    auto& aa = latest_aa_data["context"];
    aa["srcSel"] = 0;
    aa["masterVol"] = 0;
    aa["masterMute"] = 0;
    aa["channels"] = make_document_with_channels(8)["context"]["channels"];
    latest_ab_data = make_document_with_channels(8);
    latest_acad_data = ordered_json::object();
    latest_ae_data = ordered_json::object();
    old_ae_data = ordered_json::object();
    latest_b0_data = ordered_json::object();
    DelayUnit = 0;
    set_device_version("");
}

std::string DeviceStateMirror::device_version() const
{
    std::lock_guard<std::mutex> lock(version_lock_);
    return device_version_;
}

void DeviceStateMirror::set_device_version(const std::string& v)
{
    std::lock_guard<std::mutex> lock(version_lock_);
    device_version_ = v;
}

DeviceStateMirror& mirror()
{
    static DeviceStateMirror instance;
    return instance;
}

double ms_to_delay_unit(double value_ms, int unit)
{
    if (unit == 1)
        return value_ms * MS_TO_CM;
    if (unit == 2)
        return value_ms * MS_TO_INCH;
    return value_ms;
}

double delay_unit_to_ms(double value, int unit)
{
    if (unit == 1)
        return value / MS_TO_CM;
    if (unit == 2)
        return value / MS_TO_INCH;
    return value;
}

MirrorSnapshot::MirrorSnapshot()
    : aa_(mirror().latest_aa_data),
      ab_(mirror().latest_ab_data),
      acad_(mirror().latest_acad_data),
      ae_(mirror().latest_ae_data),
      delay_unit_(mirror().DelayUnit)
{ }

void MirrorSnapshot::restore() const
{
    DeviceStateMirror& m = mirror();
    m.latest_aa_data = aa_;
    m.latest_ab_data = ab_;
    m.latest_acad_data = acad_;
    m.latest_ae_data = ae_;
    m.DelayUnit = delay_unit_;
}

void mirror_take_sent(const ordered_json& settings)
{
    if (!settings.is_object() || !settings.contains("context") || !settings["context"].is_object())
        return;
    DeviceStateMirror& m = mirror();
    const ordered_json& ctx = settings["context"];
    for (const char* k : {"masterVol", "masterMute"})
        if (ctx.contains(k))
            m.latest_aa_data["context"][k] = ctx[k];
    if (!ctx.contains("channels") || !ctx["channels"].is_array())
        return;
    const ordered_json& channels = ctx["channels"];
    for (std::size_t c = 0; c < channels.size() && c < 8; ++c) {
        const ordered_json& from = channels[c];
        if (!from.is_object())
            continue;
        ordered_json& ab = m.latest_ab_data["context"]["channels"];
        if (!ab.is_array() || c >= ab.size())
            continue;
        for (auto it = from.begin(); it != from.end(); ++it) {
            const std::string& k = it.key();
            if (k == "band") {
                if (!m.latest_acad_data.is_object() || !m.latest_acad_data.contains("context"))
                    continue;
                ordered_json& list = m.latest_acad_data["context"]["channels"];
                if (!list.is_array() || c >= list.size() || !list[c].is_object())
                    continue;
                ordered_json& bands = list[c]["band"];
                for (std::size_t b = 0; b < it->size(); ++b)
                    if ((*it)[b].is_object() && bands.is_array() && b < bands.size() && !(*it)[b].empty())
                        bands[b] = (*it)[b];
            } else if (k == "input") {
                ordered_json& inputs = ab[c]["input"];
                for (std::size_t i = 0; i < it->size(); ++i)
                    if ((*it)[i].is_object() && inputs.is_array() && i < inputs.size())
                        for (auto v = (*it)[i].begin(); v != (*it)[i].end(); ++v)
                            inputs[i][v.key()] = v.value();
            } else if (k != "Delay" && k != "id") {
                ab[c][k] = it.value();
            }
        }
    }
}
