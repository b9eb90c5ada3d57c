// Shared helpers of the wizard tests: a wizard fixture that never opens a
// real dialog, a virtual clock for the staged application, and writers of
// the exact document texts the wizard must produce.
#pragma once

#include <QCoreApplication>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_setup_wizard.h"

// ---- answers ----

inline const std::string K_NONE = "None/Full_Range";
inline const std::string K_SUB = "Subwoofer";
inline const std::string K_WOOF = "Woofer";
inline const std::string K_MID = "Midrange";
inline const std::string K_TWEET = "Tweeter";
inline const std::string K_LEFT = "Left (In1)";
inline const std::string K_RIGHT = "Right(In2)";
inline const std::string K_MONO = "Mono";

inline void set_outputs(AudioSetupWizard& w, const std::vector<OutputAnswer>& rows)
{
    ASSERT_EQ(w.selection_vars.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        w.selection_vars[i].first->setCurrentText(QString::fromStdString(rows[i].driver));
        w.selection_vars[i].second->setCurrentText(QString::fromStdString(rows[i].input));
        ASSERT_EQ(w.selection_vars[i].first->currentText().toStdString(), rows[i].driver);
        ASSERT_EQ(w.selection_vars[i].second->currentText().toStdString(), rows[i].input);
    }
}

inline std::vector<OutputAnswer> current_outputs(const AudioSetupWizard& w)
{
    std::vector<OutputAnswer> rows;
    for (const auto& [d, i] : w.selection_vars)
        rows.push_back({d->currentText().toStdString(), i->currentText().toStdString()});
    return rows;
}

// ---- exact document texts (compact form, as emitted) ----

// Input mixes: 'L' left, 'R' right, 'M' mono.
inline std::string mix(char in)
{
    switch (in) {
    case 'R':
        return R"([{"inputGain":0},{"inputGain":100.0},{"inputGain":0},{"inputGain":0}])";
    case 'M':
        return R"([{"inputGain":50.0},{"inputGain":50.0},{"inputGain":0},{"inputGain":0}])";
    default:
        return R"([{"inputGain":100.0},{"inputGain":0},{"inputGain":0},{"inputGain":0}])";
    }
}

inline std::string placeholder(int id, char in)
{
    return R"({"id":)" + std::to_string(id) + R"(,"group":0,"driver":0,"input":)" + mix(in) + "}";
}

struct Filter {
    int enable;
    int freq;
};
inline const Filter K_LPF_OFF{0, 20000};
inline const Filter K_HPF_OFF{0, 20};

inline std::string band(int filter, int freq, int gain)
{
    return R"({"filter":)" + std::to_string(filter) + R"(,"q":0.7,"freq":)" + std::to_string(freq) + R"(,"gain":)" +
        std::to_string(gain) + R"(,"enable":1})";
}

inline std::string full(int id, const std::string& name, int driver, Filter lpf, Filter hpf, char in,
                        const std::string& band_text = "")
{
    std::string s = R"({"id":)" + std::to_string(id) + R"(,"chname":")" + name + R"(","driver":)" +
        std::to_string(driver) + R"(,"group":)" + std::to_string(driver);
    if (!band_text.empty())
        s += R"(,"band":[)" + band_text + "]";
    s += R"(,"bandlpfEnable":)" + std::to_string(lpf.enable) + R"(,"bandlpfFreq":)" + std::to_string(lpf.freq) +
        R"(,"bandlpfRolloff":12,"bandhpfEnable":)" + std::to_string(hpf.enable) + R"(,"bandhpfFreq":)" +
        std::to_string(hpf.freq) + R"(,"bandhpfRolloff":12,"input":)" + mix(in) + "}";
    return s;
}

// Flags in document order: woofer, tweeter, midrange HP, midrange LP, midrange.
inline std::string config_doc(const std::vector<std::string>& channels, std::vector<int> flags)
{
    std::string s = R"({"context":{"channels":[)";
    for (size_t i = 0; i < channels.size(); ++i)
        s += (i ? "," : "") + channels[i];
    s += R"(],"xovWooferEnable":)" + std::to_string(flags[0]) + R"(,"xovTweeterEnable":)" + std::to_string(flags[1]) +
        R"(,"xovMidRangeHPEnable":)" + std::to_string(flags[2]) + R"(,"xovMidRangeLPEnable":)" +
        std::to_string(flags[3]) + R"(,"xovMidRangeEnable":)" + std::to_string(flags[4]) + "}}";
    return s;
}

// ---- exact detail lines ----

inline std::string low_pass(const std::string& name, int n, int freq)
{
    return "A Low Pass Filter was applied to the " + name + " (CH" + std::to_string(n) + ") at " +
        std::to_string(freq) + " Hz with a LR -24dB/Oct slope.";
}
inline std::string high_pass(const std::string& name, int n, int freq)
{
    return "A High Pass Filter was applied to the " + name + " (CH" + std::to_string(n) + ") at " +
        std::to_string(freq) + " Hz with a LR -24dB/Oct slope.";
}
inline std::string boost_line(const std::string& type, const std::string& name, int n, int freq, int gain)
{
    return "A " + type + " filter was applied to the " + name + " (CH" + std::to_string(n) + ") at " +
        std::to_string(freq) + " Hz with +" + std::to_string(gain) + "dB gain.";
}

// ---- a wizard that never blocks on a dialog ----

struct RecordedMessage {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

class WizardTest : public ::testing::Test {
protected:
    void make_wizard(int channels = 8)
    {
        wizard = new AudioSetupWizard(channels);
        wizard->message_box_hook = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            messages.push_back({icon, title, text});
            if (on_message)
                on_message();
        };
        wizard->save_path_hook = [this](const QString& title, const QString& dir, const QString& filter) {
            save_requests.push_back({title, dir, filter});
            return save_path;
        };
    }
    void TearDown() override
    {
        if (wizard)
            delete wizard.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lets a closed wizard delete itself.
    void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QPointer<AudioSetupWizard> wizard;
    std::vector<RecordedMessage> messages;
    std::function<void()> on_message;
    std::vector<std::vector<QString>> save_requests;
    QString save_path;
};
