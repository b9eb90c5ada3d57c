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
