#include "sim_control.h"

#include "device.h"

#include <mutex>

namespace sim {

void reset()
{
    Device::get().reset();
}
void unplug()
{
    Device::get().set_plugged(false);
}
void replug()
{
    Device::get().set_plugged(true);
}
void deny_access(bool denied)
{
    Device::get().set_denied(denied);
}
bool plugged()
{
    return Device::get().plugged();
}
void set_model(int model_id)
{
    Device::get().set_model(model_id);
}
void set_reply_delay_ms(int ms)
{
    Device::get().set_reply_delay_ms(ms);
}
void set_param_replies(bool answer, int delay_ms)
{
    Device::get().set_param_replies(answer, delay_ms);
}
void set_signal(bool on)
{
    Device::get().set_signal(on);
}
void inject_garbage_replies(int n)
{
    Device::get().inject_garbage(n);
}
void inject_short_replies(int n, int length)
{
    Device::get().inject_short(n, length);
}
std::vector<std::vector<uint8_t>> frames_written()
{
    return Device::get().written();
}
std::vector<std::vector<uint8_t>> frames_read()
{
    return Device::get().read_frames();
}
void clear_frame_log()
{
    Device::get().clear_frame_log();
}
int open_calls()
{
    return Device::get().opens();
}
int write_calls()
{
    return Device::get().writes();
}
int read_calls()
{
    return Device::get().reads();
}
std::vector<int> read_timeouts_after_writes()
{
    return Device::get().read_timeouts_after_writes();
}
BoxState box_state()
{
    return Device::get().state();
}
void set_box_state(const BoxState& state)
{
    Device::get().set_state(state);
}
int pending_replies()
{
    return Device::get().pending();
}

namespace {
std::mutex observer_lock;
std::function<void(const std::vector<uint8_t>&)> write_observer;
}  // namespace

void set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer)
{
    std::lock_guard<std::mutex> lock(observer_lock);
    write_observer = std::move(observer);
}

void notify_write(const unsigned char* data, std::size_t length)
{
    std::function<void(const std::vector<uint8_t>&)> observer;
    {
        std::lock_guard<std::mutex> lock(observer_lock);
        observer = write_observer;
    }
    if (observer)
        observer(std::vector<uint8_t>(data, data + length));
}

}  // namespace sim
