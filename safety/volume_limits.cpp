#include "volume_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

using nlohmann::ordered_json;

namespace {

std::optional<double> number_at(const ordered_json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string db(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", v);
    return text;
}

// One volume: the ceiling first, then the step from what it was.
LimitRefusal check_one(const std::string& path, const std::string& name, std::optional<double> before,
                       std::optional<double> after, double ceiling, const char* ceiling_key, const VolumeLimits& limits)
{
    LimitRefusal r;
    // Down (or unchanged) is always allowed, even from above a ceiling.
    if (!after || (before && *after <= *before))
        return r;
    if (*after > ceiling + 1e-9) {
        r.path = path;
        r.limit = ceiling_key;
        r.value = *after;
        r.allowed = ceiling;
        r.message =
            name + " " + db(*after) + " is above the remote ceiling of " + db(ceiling) + " (" + ceiling_key + ")";
        return r;
    }
    if (before && *after - *before > limits.largest_step_db + 1e-9) {
        r.path = path;
        r.limit = "largest_step_db";
        r.value = *after;
        r.allowed = *before + limits.largest_step_db;
        r.message = name + " may rise by at most " + db(limits.largest_step_db) + " at once (from " + db(*before) +
            " to " + db(*after) + " asked; largest_step_db)";
    }
    return r;
}

}  // namespace

LimitRefusal check_volume_change(const ordered_json& before, const ordered_json& after, const VolumeLimits& limits,
                                 int outputs)
{
    if (!limits.on)
        return {};
    LimitRefusal r = check_one("masterVol", "the master volume", number_at(before, "masterVol"),
                               number_at(after, "masterVol"), limits.master_ceiling_db, "master_ceiling_db", limits);
    if (r.refused())
        return r;
    const auto channels = [](const ordered_json& context) -> const ordered_json* {
        if (!context.is_object())
            return nullptr;
        const auto it = context.find("channels");
        return it != context.end() && it->is_array() ? &*it : nullptr;
    };
    const ordered_json* a = channels(after);
    if (!a)
        return r;
    const ordered_json* b = channels(before);
    const std::size_t count = std::min(a->size(), std::size_t(std::max(outputs, 0)));
    for (std::size_t ch = 0; ch < count; ++ch) {
        const ordered_json none;
        const ordered_json& old = b && ch < b->size() ? (*b)[ch] : none;
        r = check_one("channels/" + std::to_string(ch) + "/Vol", "OUT " + std::to_string(ch + 1) + " volume",
                      number_at(old, "Vol"), number_at((*a)[ch], "Vol"), limits.output_ceiling_db, "output_ceiling_db",
                      limits);
        if (r.refused())
            return r;
    }
    return r;
}

ordered_json limits_json(const VolumeLimits& limits)
{
    return ordered_json{{"on", limits.on},
                        {"master_ceiling_db", limits.master_ceiling_db},
                        {"output_ceiling_db", limits.output_ceiling_db},
                        {"largest_step_db", limits.largest_step_db}};
}

VolumeLimits limits_from_json(const ordered_json& j)
{
    VolumeLimits l;
    if (!j.is_object())
        return l;
    if (const auto it = j.find("on"); it != j.end() && it->is_boolean())
        l.on = it->get<bool>();
    if (const auto v = number_at(j, "master_ceiling_db"))
        l.master_ceiling_db = std::clamp(*v, -60.0, 0.0);
    if (const auto v = number_at(j, "output_ceiling_db"))
        l.output_ceiling_db = std::clamp(*v, -100.0, 0.0);
    if (const auto v = number_at(j, "largest_step_db"))
        l.largest_step_db = std::clamp(*v, 0.5, 100.0);
    return l;
}
