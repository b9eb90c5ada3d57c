// Decoders of the replies kept in the mirror: global, channel, bands, meters.
#include <iostream>

#include "commands.h"
#include "decoder_internal.h"
#include "document.h"
#include "mirror.h"
#include "parser.h"
#include "wire_values.h"

namespace {

ordered_json default_band()
{
    return ordered_json{{"gain", 0}, {"freq", 1000}, {"enable", 0}, {"filter", 0}, {"q", 0.7}};
}

ordered_json decode_band_record(const Bytes& d, std::size_t pos)
{
    ordered_json band = ordered_json::object();
    band["gain"] = calculate_peq_gain_dB(d, pos + 3);
    band["freq"] = calculate_peq_freq(d, pos + 5);
    band["q"] = d[pos + 2] / 10.0;
    band["filter"] = int(d[pos + 7]);
    band["enable"] = int(d[pos + 1]);
    return band;
}

void create_band_document()
{
    ordered_json doc = make_document_with_channels(8);
    for (auto& ch : doc["context"]["channels"]) {
        ordered_json bands = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            bands.push_back(default_band());
        ch["band"] = std::move(bands);
    }
    mirror().latest_acad_data = std::move(doc);
}

double decode_channel_delay(const Bytes& d)
{
    unsigned long micros = get_u32_be(d, 40);
    if (micros == 0)
        micros = get_u16_be(d, 17);
    const double ms = static_cast<double>(micros) * 0.001;
    return round_decimals(ms_to_delay_unit(ms, mirror().DelayUnit), 3);
}

void fill_channel(ordered_json& ch, const Bytes& d)
{
    ch["Vol"] = calculate_vol_dB(d, 4);
    ch["Phase"] = int(d[3]);
    ch["Mute"] = int(d[2]);
    ch["Delay"] = decode_channel_delay(d);
    ch["group"] = int(d[19]);
    ordered_json inputs = ordered_json::array();
    for (std::size_t i = 0; i < 4; ++i)
        inputs.push_back(ordered_json{{"inputGain", calculate_in_gain_percent(d, 6 + 2 * i)}});
    ch["input"] = std::move(inputs);
    ch["bandlpfEnable"] = int(d[25]);
    ch["bandlpfFreq"] = calculate_peq_freq(d, 26);
    ch["bandlpfRolloff"] = int(d[28]);
    ch["bandhpfEnable"] = int(d[31]);
    ch["bandhpfFreq"] = calculate_peq_freq(d, 32);
    ch["bandhpfRolloff"] = int(d[34]);
    ch["driver"] = int(d[36]);
    ch["aeqOutEnable"] = int(d[37]);
    ch["limEnable"] = int(d[38]);
    ch["bypassEQ"] = int(d[39]);
    ch["th"] = calculate_vol_dB(d, 20);
    ch["att"] = int(d[22]);
    ch["rel"] = int(d[23]);
}

void create_meter_document(const double (&in)[4], const double (&out)[8], double master)
{
    ordered_json doc = make_document();
    auto& ctx = doc["context"];
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < 8; ++c) {
        ordered_json inputs = ordered_json::array();
        for (double v : in)
            inputs.push_back(ordered_json{{"inputMeter", v}});
        channels.push_back(ordered_json{{"input", std::move(inputs)}, {"OutMeter", out[c]}});
    }
    ctx["channels"] = std::move(channels);
    ctx["masterVol"] = master;
    ctx["autoEQ"] = ordered_json::object();
    ctx["SW_STATE"] = ordered_json::object();
    ctx["SW_MODE"] = ordered_json::object();
    ctx["POWER_MODE"] = ordered_json::object();
    mirror().latest_ae_data = std::move(doc);
    mirror().old_ae_data = mirror().latest_ae_data;
}

void update_meter_document(const double (&in)[4], const double (&out)[8], double master)
{
    auto& m = mirror();
    auto& ctx = m.latest_ae_data["context"];
    auto& channels = ctx["channels"];
    for (std::size_t c = 0; c < 8; ++c) {
        auto& ch = channels[c];
        auto& inputs = ch["input"];
        for (std::size_t i = 0; i < 4; ++i)
            inputs[i]["inputMeter"] = in[i];
        ch["OutMeter"] = out[c];
    }
    auto& old_ctx = m.old_ae_data["context"];
    const auto old = old_ctx.find("masterVol");
    const bool changed = old == old_ctx.end() || !old->is_number() || old->get<double>() != master;
    if (changed) {
        ctx["masterVol"] = master;
        old_ctx["masterVol"] = master;
    } else {
        ctx.erase("masterVol");
    }
}

}  // namespace

std::string decode_global_reply(const Bytes& d)
{
    auto& m = mirror();
    auto& ctx = m.latest_aa_data["context"];
    ctx["srcSel"] = int(d[3]);
    ctx["masterVol"] = calculate_vol_dB(d, 4);
    ctx["DelayUnit"] = int(d[44]);
    ctx["masterMute"] = int(d[45]);
    ctx["ovrc"] = 1;
    m.DelayUnit = d[44];
    std::cout << "Global: srcSel " << int(d[3]) << ", masterVol " << ctx["masterVol"].dump() << ", DelayUnit "
              << int(d[44]) << ", masterMute " << int(d[45]) << '\n';
    return document_text(m.latest_aa_data);
}

std::optional<std::string> decode_channel_reply(const Bytes& d)
{
    const int c = d[1];
    if (c >= 8)
        return std::nullopt;
    auto& m = mirror();
    // Keys are added to `context` before references into it are taken:
    // adding one moves its members.
    m.latest_ab_data["context"]["ovrc"] = 1;
    auto& ch = m.latest_ab_data["context"]["channels"][std::size_t(c)];
    fill_channel(ch, d);
    std::cout << "Channel " << c << ": " << ch.dump(-1, ' ', true, ordered_json::error_handler_t::replace) << '\n';
    return document_text(m.latest_ab_data);
}

std::optional<std::string> decode_band_reply(int cmd_type, const Bytes& d)
{
    const int c = d[1];
    if (c >= 8)
        return std::nullopt;
    auto& m = mirror();
    if (m.latest_acad_data.empty())
        create_band_document();
    m.latest_acad_data["context"]["ovrc"] = 1;  // before taking references into context
    auto& bands = m.latest_acad_data["context"]["channels"][std::size_t(c)]["band"];
    if (cmd_type == K_CMD_PEQ_A) {
        bands = ordered_json::array();
        for (std::size_t r = 0; r < 6; ++r)
            bands.push_back(decode_band_record(d, 2 + 8 * r));
    } else {
        if (!bands.is_array())
            bands = ordered_json::array();
        for (std::size_t r = 0; r < 2; ++r) {
            ordered_json band = decode_band_record(d, 2 + 8 * r);
            const std::size_t place = 6 + r;
            while (bands.size() < place)
                bands.push_back(default_band());
            if (bands.size() > place)
                bands[place] = std::move(band);
            else
                bands.push_back(std::move(band));
        }
    }
    std::cout << "Bands 0x" << std::hex << cmd_type << std::dec << " channel " << c << ": "
              << bands.dump(-1, ' ', true, ordered_json::error_handler_t::replace) << '\n';
    return document_text(m.latest_acad_data);
}

std::string decode_meter_reply(const Bytes& d)
{
    double in[4];
    double out[8];
    for (std::size_t i = 0; i < 4; ++i)
        in[i] = calculate_meter2(d, 1 + 2 * i);
    for (std::size_t c = 0; c < 8; ++c)
        out[c] = calculate_meter2(d, 9 + 2 * c);
    const double master = calculate_vol_dB(d, 25);
    auto& m = mirror();
    if (m.latest_ae_data.empty())
        create_meter_document(in, out, master);
    else
        update_meter_document(in, out, master);
    auto& ctx = m.latest_ae_data["context"];
    ctx["ovrc"] = 1;
    ctx["bleLock"] = int(d[37]);  // new keys first: adding one moves the others
    auto& autoeq = ctx["autoEQ"];
    autoeq["progress"] = int(d[30]);
    autoeq["state"] = int(d[31]);
    autoeq["pos"] = int(d[32]);
    autoeq["total"] = int(d[33]);
    ctx["SW_STATE"]["state"] = int(d[35]);
    ctx["SW_MODE"]["state"] = int(d[36]);
    ctx["POWER_MODE"]["state"] = int(d[38]);
    std::cout << "Meters: in " << in[0] << ' ' << in[1] << ' ' << in[2] << ' ' << in[3] << ", out " << out[0] << " .. "
              << out[7] << ", masterVol " << master << '\n';
    return document_text(m.latest_ae_data);
}
