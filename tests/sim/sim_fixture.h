// A freshly powered simulated box with one open handle, and helpers to build
// frames and talk to the box through the hidapi functions.
#pragma once

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim_control.h"

using Bytes = std::vector<uint8_t>;

inline const char* const k_sim_env[] = {
    "ORVOLO_SIM_MODEL",          "ORVOLO_SIM_VERSION",        "ORVOLO_SIM_RESET_CODE", "ORVOLO_SIM_PARAM_REPLY",
    "ORVOLO_SIM_PARAM_DELAY_MS", "ORVOLO_SIM_REPLY_DELAY_MS", "ORVOLO_SIM_ABSENT",     "ORVOLO_SIM_LOG",
    "ORVOLO_SIM_CONTROL"};

// 65 bytes: the given leading bytes, then zeros.
inline Bytes frame(std::initializer_list<int> head)
{
    Bytes f(65, 0);
    size_t i = 0;
    for (int b : head)
        f[i++] = uint8_t(b);
    return f;
}

// A read request in its long form: code twice, argument in bytes 2 to 63, end marker.
inline Bytes long_request(uint8_t cmd, uint8_t arg)
{
    Bytes f(65, arg);
    f[0] = f[1] = cmd;
    f[64] = 205;
    return f;
}

// The short form: code twice, argument in bytes 2 and 3, nothing else.
inline Bytes short_request(uint8_t cmd, uint8_t arg = 0)
{
    return frame({cmd, cmd, arg, arg});
}

inline Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_env();
        sim::reset();
        dev = hid_open(0x04D8, 0x00CD, nullptr);
        ASSERT_NE(dev, nullptr);
    }

    void TearDown() override
    {
        if (dev)
            hid_close(dev);
        clear_env();
        sim::reset();
    }

    static void clear_env()
    {
        for (const char* name : k_sim_env)
            unsetenv(name);
    }

    // Powers the box up again with the environment as it is now.
    void restart()
    {
        hid_close(dev);
        sim::reset();
        dev = hid_open(0x04D8, 0x00CD, nullptr);
    }

    int send(const Bytes& f) { return hid_write(dev, f.data(), f.size()); }

    // One reply, or an empty vector when none came within a second.
    Bytes receive(int timeout_ms = 1000)
    {
        Bytes buf(64);
        const int n = hid_read_timeout(dev, buf.data(), buf.size(), timeout_ms);
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }

    Bytes ask(const Bytes& request)
    {
        EXPECT_EQ(send(request), 65);
        return receive();
    }

    hid_device* dev = nullptr;
};
