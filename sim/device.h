// The simulated USB device: the cable, the handles, the queue of replies
// waiting to be read, fault injection, counters and frame logs.  Every
// hidapi entry point and every sim:: control function ends up here; one
// mutex guards it all, and a condition variable lets a read wait for its
// reply the way a real one does.
#pragma once

#include <hidapi/hidapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "box.h"
#include "control_file.h"
#include "env_config.h"
#include "frame_log.h"
#include "sim_control.h"

// What hidapi calls an open device.  A handle dies when the cable is pulled
// and stays dead after a replug; the program has to open a new one.
struct hid_device_ {
    unsigned generation = 0;
    bool nonblocking = false;
    std::wstring error;
};

namespace sim {

constexpr unsigned short K_VENDOR_ID = 0x04D8;
constexpr unsigned short K_PRODUCT_ID = 0x00CD;
constexpr const char* K_DEVICE_PATH = "sim:orvolo-dsp";
constexpr const wchar_t* K_SERIAL = L"SIM0001";

class Device {
public:
    static Device& get();

    // hidapi side
    hid_device* open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial);
    void close(hid_device* dev);
    int write(hid_device* dev, const unsigned char* data, size_t length);
    int read(hid_device* dev, unsigned char* data, size_t length, int timeout_ms);
    // hid_read: blocking, or not waiting at all after hid_set_nonblocking.
    int read_default(hid_device* dev, unsigned char* data, size_t length);
    int set_nonblocking(hid_device* dev, int nonblock);
    const wchar_t* error(hid_device* dev);
    bool matches(unsigned short vendor_id, unsigned short product_id);
    int model();

    // control side
    void reset();
    void set_plugged(bool plugged);
    // Listed by hid_enumerate, but hid_open is refused (no access to the node).
    void set_denied(bool denied);
    bool plugged();
    void set_model(int model_id);
    void set_reply_delay_ms(int ms);
    void set_param_replies(bool answer, int delay_ms);
    void set_signal(bool on);
    void inject_garbage(int n);
    void inject_short(int n, int length);
    std::vector<std::vector<uint8_t>> written();
    std::vector<std::vector<uint8_t>> read_frames();
    void clear_frame_log();
    int opens();
    int writes();
    int reads();
    std::vector<int> read_timeouts_after_writes();
    BoxState state();
    void set_state(const BoxState& s);
    int pending();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point ready;
        std::vector<uint8_t> bytes;
    };

    Device();
    void reset_locked();
    bool alive(const hid_device* dev) const;
    int fail(hid_device* dev, const std::wstring& text);
    void queue_reply(std::vector<uint8_t> bytes, int delay_ms);
    std::vector<uint8_t> garbage();
    void remember(std::deque<std::vector<uint8_t>>& log, const uint8_t* data, size_t length);
    int take_reply(unsigned char* data, size_t length);
    void run_control_file();

    std::mutex mutex_;
    std::condition_variable arrived_;
    EnvConfig config_;
    std::unique_ptr<Box> box_;
    bool plugged_ = true;
    bool denied_ = false;
    unsigned generation_ = 0;
    std::set<const hid_device*> handles_;
    std::deque<Pending> replies_;
    int reply_delay_ms_ = 0;
    bool param_replies_ = false;
    int param_delay_ms_ = 0;
    int garbage_left_ = 0;
    int short_left_ = 0;
    int short_length_ = 0;
    std::mt19937 rng_;
    std::deque<std::vector<uint8_t>> written_;
    std::deque<std::vector<uint8_t>> read_;
    int opens_ = 0;
    int writes_ = 0;
    int reads_ = 0;
    bool read_after_write_pending_ = false;
    std::vector<int> read_timeouts_after_writes_;
    FrameLogFile log_file_;
    ControlFile control_;
};

}  // namespace sim
