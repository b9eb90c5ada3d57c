// The USB HID link: one thread owns the hidapi handle, writes queued frames
// one per pass, reads the box's reports and reopens the box when it goes away.
#pragma once

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>

#include <atomic>

#include "link_port.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

class HIDThread : public QThread, public LinkPort {
    Q_OBJECT
public:
    HIDThread(int vendor_id, int product_id, QObject* parent = nullptr);
    ~HIDThread() override;

    // Queues one frame; callable from any thread, never blocks on the device.
    void write(const Frame& frame) override;
    bool is_connected() const override { return connected.load(); }
    // Frames waiting to be written.
    int queued_frames();
    // Clears the running flag and waits until the thread has ended.
    void stop();

    // Time between reopen attempts while the box is away (2000 ms).
    static constexpr int K_RECONNECT_INTERVAL_MS = 2000;
    static constexpr int K_READ_TIMEOUT_MS = 100;

signals:
    void requestReceived(const QString& text);
    void errorOccurred(const QString& text);
    void reconnected();
    void deviceDisconnected();

protected:
    void run() override;

private:
    void connect_device();
    void attempt_reconnection();
    void close_device();
    void one_pass();
    void report_loss(const QString& error);
    bool take_frame(Frame& out);
    void sleep_while_running(int ms);

    const int vendor_id;
    const int product_id;
    hid_device* device = nullptr;
    std::atomic<bool> connected{false};
    QMutex queue_lock;
    QQueue<Frame> data_queue;
    std::atomic<bool> running{true};
    bool disconnect_notified = false;
    bool was_ever_connected = false;
};

// "[170, 1, 0]" -- the text form in which received reports travel.
QString frame_text(const unsigned char* data, int length);
