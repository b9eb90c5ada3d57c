#include "device.h"

#include <algorithm>
#include <cwchar>

namespace sim {

namespace {

constexpr size_t K_INPUT_BUFFER = 64;  // reports the OS keeps for a slow reader
constexpr size_t K_FRAME_LOG_MAX = 10000;

thread_local std::wstring t_error = L"Success";

}  // namespace

Device& Device::get()
{
    // Never destroyed: the program's link thread may still call in while
    // the process exits.
    static Device* device = new Device();
    return *device;
}

Device::Device()
{
    reset_locked();
}

void Device::reset_locked()
{
    config_ = read_env_config();
    box_ = std::make_unique<Box>(power_on_state(config_.model_id, config_.version), config_.reset_code);
    box_->set_signal(config_.signal);
    plugged_ = !config_.absent;
    denied_ = false;
    ++generation_;  // a power cycle: open handles are gone
    replies_.clear();
    reply_delay_ms_ = config_.reply_delay_ms;
    param_replies_ = config_.param_replies;
    param_delay_ms_ = config_.param_delay_ms;
    garbage_left_ = short_left_ = short_length_ = 0;
    rng_.seed(7);
    written_.clear();
    read_.clear();
    opens_ = writes_ = reads_ = 0;
    log_file_.open(config_.log_path);
    control_.watch(config_.control_path);
}

bool Device::alive(const hid_device* dev) const
{
    return dev && handles_.count(dev) && plugged_ && dev->generation == generation_;
}

int Device::fail(hid_device* dev, const std::wstring& text)
{
    if (dev && handles_.count(dev))
        dev->error = text;
    else
        t_error = text;
    return -1;
}

hid_device* Device::open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial)
{
    run_control_file();  // a "replug" must reach a program that only retries opening
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_;
    if (vendor_id != K_VENDOR_ID || product_id != K_PRODUCT_ID) {
        fail(nullptr, L"No HID device with the requested vendor and product id");
        return nullptr;
    }
    if (!plugged_) {
        fail(nullptr, L"Orvolo DSP (simulated) is not plugged in");
        return nullptr;
    }
    if (denied_) {
        // What hidraw answers when the node belongs to another user.
        fail(nullptr, L"Failed to open a device with path '/dev/hidraw-orvolo-sim': Permission denied");
        return nullptr;
    }
    if (serial && std::wcscmp(serial, K_SERIAL) != 0) {
        fail(nullptr, L"No HID device with the requested serial number");
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->generation = generation_;
    handles_.insert(dev);
    t_error = L"Success";
    return dev;
}

void Device::close(hid_device* dev)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (dev && handles_.erase(dev))
        delete dev;
    arrived_.notify_all();
}

void Device::remember(std::deque<std::vector<uint8_t>>& log, const uint8_t* data, size_t length)
{
    log.emplace_back(data, data + length);
    if (log.size() > K_FRAME_LOG_MAX)
        log.pop_front();
}

std::vector<uint8_t> Device::garbage()
{
    std::vector<uint8_t> bytes(K_IN_FRAME);
    std::uniform_int_distribution<int> any(0, 255);
    for (uint8_t& b : bytes)
        b = uint8_t(any(rng_));
    while (bytes[0] >= 170 && bytes[0] <= 180)
        bytes[0] = uint8_t(any(rng_));
    return bytes;
}

void Device::queue_reply(std::vector<uint8_t> bytes, int delay_ms)
{
    if (garbage_left_ > 0) {
        --garbage_left_;
        bytes = garbage();
    } else if (short_left_ > 0) {
        --short_left_;
        bytes.resize(std::min<size_t>(bytes.size(), size_t(short_length_)));
    }
    if (replies_.size() >= K_INPUT_BUFFER) {
        sim_log("input buffer full, oldest reply dropped");
        replies_.pop_front();
    }
    replies_.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), std::move(bytes)});
    arrived_.notify_all();
}

int Device::write(hid_device* dev, const unsigned char* data, size_t length)
{
    run_control_file();
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    read_after_write_pending_ = true;
    if (!data || length == 0)
        return fail(dev, L"Nothing to write");
    if (!alive(dev))
        return fail(dev, L"Device disconnected (simulated box unplugged)");
    remember(written_, data, length);
    log_file_.line('W', data, length);
    OutFrame frame{};
    std::copy_n(data, std::min<size_t>(length, K_OUT_FRAME), frame.begin());
    const FrameResult result = box_->handle(frame);
    if (result.reply)
        queue_reply({result.reply->begin(), result.reply->end()}, reply_delay_ms_);
    else if (result.kind != FrameKind::ignored && param_replies_)
        queue_reply({frame.begin(), frame.begin() + K_IN_FRAME}, param_delay_ms_);
    return int(std::min<size_t>(length, size_t(INT32_MAX)));
}

int Device::take_reply(unsigned char* data, size_t length)
{
    Pending p = std::move(replies_.front());
    replies_.pop_front();
    const size_t n = std::min(length, p.bytes.size());
    std::copy_n(p.bytes.begin(), n, data);
    remember(read_, data, n);
    log_file_.line('R', data, n);
    return int(n);
}

void Device::run_control_file()
{
    for (const std::string& line : control_.new_lines())
        run_control_command(line);
}

int Device::read(hid_device* dev, unsigned char* data, size_t length, int timeout_ms)
{
    run_control_file();
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_;
    if (read_after_write_pending_) {
        read_after_write_pending_ = false;
        if (read_timeouts_after_writes_.size() < 10000)
            read_timeouts_after_writes_.push_back(timeout_ms);
    }
    if (!data)
        return fail(dev, L"No buffer to read into");
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (!alive(dev))
            return fail(dev, L"Device disconnected (simulated box unplugged)");
        const auto now = Clock::now();
        if (!replies_.empty() && replies_.front().ready <= now)
            return take_reply(data, length);
        if (timeout_ms >= 0 && now >= deadline)
            return 0;
        if (!replies_.empty())
            arrived_.wait_until(lock,
                                timeout_ms >= 0 ? std::min(deadline, replies_.front().ready) : replies_.front().ready);
        else if (timeout_ms >= 0)
            arrived_.wait_until(lock, deadline);
        else
            arrived_.wait(lock);
    }
}

int Device::read_default(hid_device* dev, unsigned char* data, size_t length)
{
    bool nonblocking = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nonblocking = dev && handles_.count(dev) && dev->nonblocking;
    }
    return read(dev, data, length, nonblocking ? 0 : -1);
}

int Device::set_nonblocking(hid_device* dev, int nonblock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!dev || !handles_.count(dev))
        return fail(dev, L"Invalid device handle");
    dev->nonblocking = nonblock != 0;
    return 0;
}

const wchar_t* Device::error(hid_device* dev)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (dev && handles_.count(dev))
        return dev->error.empty() ? L"Success" : dev->error.c_str();
    return t_error.c_str();
}

bool Device::matches(unsigned short vendor_id, unsigned short product_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_ && (vendor_id == 0 || vendor_id == K_VENDOR_ID) && (product_id == 0 || product_id == K_PRODUCT_ID);
}

int Device::model()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return box_->state().model_id;
}

void Device::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reset_locked();
    arrived_.notify_all();
    sim_log("box reset to its power-on state");
}

void Device::set_plugged(bool plugged)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugged == plugged_)
        return;
    plugged_ = plugged;
    if (!plugged) {
        ++generation_;
        replies_.clear();
    }
    arrived_.notify_all();
}

void Device::set_denied(bool denied)
{
    std::lock_guard<std::mutex> lock(mutex_);
    denied_ = denied;
}

bool Device::plugged()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

void Device::set_model(int model_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    box_->state().model_id = model_id;
}

void Device::set_reply_delay_ms(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply_delay_ms_ = std::max(ms, 0);
}

void Device::set_signal(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    box_->set_signal(on);
}

void Device::set_param_replies(bool answer, int delay_ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    param_replies_ = answer;
    param_delay_ms_ = std::max(delay_ms, 0);
}

void Device::inject_garbage(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    garbage_left_ = std::max(n, 0);
}

void Device::inject_short(int n, int length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    short_left_ = std::max(n, 0);
    short_length_ = std::clamp(length, 1, K_IN_FRAME - 1);
}

std::vector<std::vector<uint8_t>> Device::written()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {written_.begin(), written_.end()};
}

std::vector<std::vector<uint8_t>> Device::read_frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {read_.begin(), read_.end()};
}

void Device::clear_frame_log()
{
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
    read_.clear();
    read_timeouts_after_writes_.clear();
}

std::vector<int> Device::read_timeouts_after_writes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return read_timeouts_after_writes_;
}

int Device::opens()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int Device::writes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

int Device::reads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

BoxState Device::state()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return box_->state();
}

void Device::set_state(const BoxState& s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    box_->state() = s;
}

int Device::pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(replies_.size());
}

}  // namespace sim
