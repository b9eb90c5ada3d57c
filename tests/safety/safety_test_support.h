// Whole configuration documents for the safety net's tests and benchmarks,
// in the form the page's save writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// A full configuration of eight channels with eight bands each; `shift`
// moves every value a little so two shifts differ in every setting.
inline ordered_json full_document(int shift = 0)
{
    ordered_json ctx = ordered_json::object();
    ctx["version"] = "0.01";
    ctx["srcSel"] = shift % 2;
    ctx["masterVol"] = -10.0 - shift;
    ctx["masterMute"] = 0;
    ctx["DelayUnit"] = 0;
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < 8; ++c) {
        ordered_json ch = ordered_json::object();
        ch["id"] = c;
        ch["chname"] = "Out " + std::to_string(c + 1) + (shift ? "*" : "");
        ch["driver"] = 0;
        ch["group"] = 0;
        ch["input"] = ordered_json::array();
        for (int i = 0; i < 4; ++i)
            ch["input"].push_back({{"inputGain", double(i == c % 4 ? 100 - shift : 0)}});
        ch["Vol"] = -20.0 + c - shift;
        ch["Mute"] = 0;
        ch["Phase"] = shift % 2;
        ch["Delay"] = 0.5 * c + 0.25 * shift;
        ch["band"] = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back({{"gain", -3.0 + b * 0.5 + shift},
                                  {"freq", 50 * (b + 1) + shift},
                                  {"q", 1.0 + 0.1 * shift},
                                  {"filter", 0},
                                  {"enable", 1}});
        ch["bandlpfEnable"] = 1;
        ch["bandlpfFreq"] = 18000 - shift;
        ch["bandlpfRolloff"] = 2;
        ch["bandhpfEnable"] = 1;
        ch["bandhpfFreq"] = 30 + shift;
        ch["bandhpfRolloff"] = 2;
        ch["limEnable"] = 0;
        ch["th"] = -1.0 - shift;
        ch["att"] = 5 + shift;
        ch["rel"] = 50 + shift;
        ch["bypassEQ"] = 0;
        ch["aeqOutEnable"] = 0;
        channels.push_back(ch);
    }
    ctx["channels"] = channels;
    ctx["dBassEnable"] = 1;
    ctx["dBassBoost"] = 3.0 + shift;
    ctx["dBassFreq"] = 80.0 + shift;
    ctx["dBassThHi"] = -20.0 + shift;
    ctx["dBassThLow"] = -60.0 + shift;
    ctx["dBassTC"] = 1.0 + shift;
    ctx["sBassEnable"] = 0;
    ctx["sBassXovFreq"] = 3 + shift;
    ctx["sBassGain"] = 1.0 + 0.1 * shift;
    ctx["sBassEffect"] = 1.0 + 0.1 * shift;
    return ordered_json{{"context", ctx}};
}

// A fresh folder under the system's temporary folder, removed at the end.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name)
    {
        path = std::filesystem::temp_directory_path() /
            ("orvolo-safety-" + name + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
