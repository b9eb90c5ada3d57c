#include "frame_trace.h"

#include <map>

QString command_name(int cmd)
{
    static const std::map<int, const char*> names = {
        {K_CMD_GLOBAL, "global"},
        {K_CMD_CHANNEL, "channel"},
        {K_CMD_PEQ_A, "peq-a"},
        {K_CMD_PEQ_B, "peq-b"},
        {K_CMD_METERS, "meters"},
        {K_CMD_AUTOEQ_PARAM, "autoeq-result"},
        {K_CMD_AUTOEQ_FFT, "autoeq-fft"},
        {K_CMD_PRESET_NAME, "preset-name"},
        {K_CMD_BASS, "bass"},
        {K_CMD_CHANNEL_NAME, "channel-name"},
        {K_CMD_VERSION, "version"},
        {K_CMD_FACTORY_RESET, "factory-reset"},
        {K_CMD_BYPASS_EQ, "bypass-eq"},
        {K_CMD_LOCK_BLE, "lock-ble"},
        {K_CMD_TEST_SIGNAL, "test-signal"},
        {K_CMD_DSP_RELOAD, "dsp-reload"},
        {K_CMD_BULK_LOAD, "bulk-load"},
        {K_CMD_SET_CHNAME, "set-chname"},
        {K_CMD_LIMITER, "limiter"},
        {K_CMD_SUPER_BASS, "super-bass"},
        {K_CMD_DYNAMIC_BASS, "dynamic-bass"},
        {K_CMD_PRESET_RENAME, "preset-rename"},
        {K_CMD_PRESET_SAVE, "preset-save"},
        {K_CMD_PRESET_LOAD, "preset-load"},
        {K_CMD_AEQ_OUT, "aeq-out"},
        {K_CMD_AUTOEQ, "autoeq"},
        {K_CMD_VOL_MUTE, "vol/mute"},
        {K_CMD_PHASE, "phase"},
        {K_CMD_SRC_SEL, "source"},
        {K_CMD_MASTER, "master"},
        {K_CMD_INPUT_GAIN, "input-gain"},
        {K_CMD_INPUT_SRC, "input-source"},
        {K_CMD_DELAY, "delay"},
        {K_CMD_PEQ_BAND, "peq-band"},
        {K_CMD_GROUP, "group"},
        {K_CMD_LPF, "lpf"},
        {K_CMD_HPF, "hpf"},
    };
    const auto it = names.find(cmd);
    if (it != names.end())
        return QString::fromLatin1(it->second);
    return QStringLiteral("0x%1")
        .arg(cmd, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString hex_bytes(const Frame& frame)
{
    std::size_t end = frame.size();
    while (end > 0 && frame[end - 1] == 0)
        --end;
    QString out;
    out.reserve(int(end) * 3);
    for (std::size_t i = 0; i < end; ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += QStringLiteral("%1").arg(frame[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

namespace {

QString head(const char* arrow, const Frame& frame)
{
    const int cmd = frame.empty() ? -1 : frame[0];
    return QStringLiteral("%1 %2  %3").arg(QLatin1String(arrow), command_name(cmd), hex_bytes(frame));
}

}  // namespace

QString sent_line(const Frame& frame)
{
    return head("->", frame);
}

QString received_line(const Frame& report, const QString& decoded)
{
    QString line = head("<-", report);
    if (!decoded.isEmpty()) {
        // A one-line decode, kept short: meters and spectra are long.
        constexpr int K_DECODE_MAX_CHARS = 160;
        line += QStringLiteral("  ") +
            (decoded.size() > K_DECODE_MAX_CHARS ? decoded.left(K_DECODE_MAX_CHARS) + QStringLiteral("\u2026")
                                                 : decoded);
    }
    return line;
}
