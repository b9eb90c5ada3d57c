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

class HIDThread : public QThread, public QueuedLink {
    Q_OBJECT
public:
    HIDThread(int vendor_id, int product_id, QObject* parent = nullptr);
    ~HIDThread() override;

    // Queues one frame; callable from any thread, never blocks on the device.
    void write(const Frame& frame) override;
    // The same, returning the frame's ticket: the frame is on the wire once
    // frames_written() has reached it.
    quint64 enqueue(const Frame& frame) override;
    // Queues a meter poll ahead of the other frames, so the meters keep
    // moving while a long request drains.  At most one poll waits: false
    // (and nothing queued) while one is already waiting.  Polls take no
    // ticket and do not count in frames_written().
    bool enqueue_poll(const Frame& frame) override;
    bool is_connected() const override { return connected.load(); }
    // Frames waiting to be written, polls not counted.
    int queued_frames() override;
    // The ticket of the last frame written.
    quint64 frames_written() const override { return written_total.load(); }
    Withdrawn withdraw(quint64 first, quint64 last) override;
    // Clears the running flag and waits until the thread has ended.
    void stop();

    // Time between reopen attempts while the box is away (2000 ms).
    static constexpr int K_RECONNECT_INTERVAL_MS = 2000;
    static constexpr int K_READ_TIMEOUT_MS = 100;
    // While more frames wait, the read after a write waits no longer than
    // this: the box is fed at the sequencer's own pace (50 frames/s) even
    // when it does not answer parameter frames.
    static constexpr int K_BUSY_READ_TIMEOUT_MS = 20;

signals:
    void requestReceived(const QString& text);
    void errorOccurred(const QString& text);
    void reconnected();
    void deviceDisconnected();
    // The box is listed by the system but cannot be opened (no access to its
    // node, or another program holds it): the system's reason.  Sent when it
    // begins or its reason changes, and with an empty text when it ends.
    void openRefused(const QString& reason);
    // A frame reached the box; the argument is its ticket (frames_written()).
    void framesWritten(quint64 written);

protected:
    void run() override;

private:
    void connect_device();
    void note_open_refused(const QString& reason);
    QString open_refused_;  // the link thread's own: the last reason sent
    void attempt_reconnection();
    void close_device();
    void one_pass();
    void report_loss(const QString& error);
    struct Entry {
        quint64 ticket = 0;
        Frame frame;
    };
    bool take_frame(Entry& out, bool& poll);
    void put_back(const Entry& entry, bool poll);
    bool queue_empty();
    int read_report(unsigned char* buf, int size);
    void sleep_while_running(int ms);

    const int vendor_id;
    const int product_id;
    hid_device* device = nullptr;
    std::atomic<bool> connected{false};
    QMutex queue_lock;
    QQueue<Entry> data_queue;
    quint64 queued_total = 0;  // under queue_lock
    quint64 in_flight = 0;  // the ticket being written, 0 for none (under queue_lock)
    bool in_flight_withdrawn = false;  // under queue_lock
    Frame poll_frame;  // under queue_lock
    bool poll_waiting = false;  // under queue_lock
    std::atomic<quint64> written_total{0};
    std::atomic<bool> running{true};
    bool disconnect_notified = false;
    bool was_ever_connected = false;
};

// "[170, 1, 0]" -- the text form in which received reports travel.
QString frame_text(const unsigned char* data, int length);
