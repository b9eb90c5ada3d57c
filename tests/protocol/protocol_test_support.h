// Shared pieces of the protocol tests: a fixture with a fresh mirror and a
// private user data directory, and frames written as hexadecimal text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "env_vars.h"
#include "mirror.h"
#include "parser.h"
#include "utils.h"

// "F0 F0 03 01" -> those bytes, then zeros up to 65; a part after " / " is
// the end marker byte 64 (for example "E5 E5 05 / CD").
inline Frame out_frame(const std::string& hex)
{
    Frame f(K_OUT_FRAME_SIZE, 0);
    std::string head = hex;
    const auto slash = hex.find('/');
    if (slash != std::string::npos) {
        head = hex.substr(0, slash);
        f[64] = static_cast<uint8_t>(std::stoul(hex.substr(slash + 1), nullptr, 16));
    }
    std::istringstream in(head);
    std::string byte;
    std::size_t pos = 0;
    while (in >> byte)
        f.at(pos++) = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
    return f;
}

inline std::string hex_of(const Frame& f)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < f.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", f[i]);
        out += (i ? " " : "") + std::string(buf);
    }
    return out;
}

// A 64-byte input frame built field by field.
struct Reply {
    std::vector<uint8_t> bytes;
    explicit Reply(uint8_t cmd) : bytes(K_IN_FRAME_SIZE, 0) { bytes[0] = cmd; }
    Reply& at(std::size_t pos, uint8_t v)
    {
        bytes.at(pos) = v;
        return *this;
    }
    Reply& u16(std::size_t pos, unsigned v)
    {
        bytes.at(pos) = static_cast<uint8_t>(v >> 8);
        bytes.at(pos + 1) = static_cast<uint8_t>(v & 0xFF);
        return *this;
    }
    Reply& u32(std::size_t pos, unsigned long v)
    {
        u16(pos, unsigned(v >> 16));
        return u16(pos + 2, unsigned(v & 0xFFFF));
    }
    Reply& text(std::size_t len_pos, const std::string& s)
    {
        bytes.at(len_pos) = static_cast<uint8_t>(s.size());
        for (std::size_t i = 0; i < s.size() && len_pos + 1 + i < bytes.size(); ++i)
            bytes[len_pos + 1 + i] = static_cast<uint8_t>(s[i]);
        return *this;
    }
    // The link's text form: "[170, 1, 0, ...]".
    std::string str() const
    {
        std::string out = "[";
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out += (i ? ", " : "") + std::to_string(bytes[i]);
        return out + "]";
    }
};

inline std::string decoded(const Reply& r)
{
    auto doc = parse_url(r.str());
    return doc ? *doc : std::string("<nothing>");
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror().reset_for_tests();
        clear_preset_name_cache_for_tests();
        const std::optional<std::string> old = get_env("APPDATA");
        had_appdata_ = old.has_value();
        old_appdata_ = old.value_or("");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "orvolo-protocol-" + std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        appdata_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(appdata_);
        std::filesystem::create_directories(appdata_);
        set_env("APPDATA", utf8_from_path(appdata_));
    }
    void TearDown() override
    {
        if (had_appdata_)
            set_env("APPDATA", old_appdata_);
        else
            unset_env("APPDATA");
        std::error_code ignored;
        std::filesystem::remove_all(appdata_, ignored);
    }
    std::filesystem::path names_file() const { return appdata_ / "Orvolo" / "presetsnames.json"; }

    std::filesystem::path appdata_;

private:
    bool had_appdata_ = false;
    std::string old_appdata_;
};
