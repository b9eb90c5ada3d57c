#include "hid_thread.h"

#include <hidapi/hidapi.h>

#include "log_text.h"

#include <exception>
#include <iostream>

namespace {

QString hid_error_text(hid_device* dev)
{
    const wchar_t* text = hid_error(dev);
    if (!text || !*text)
        return QStringLiteral("unknown hidapi error");
    return QString::fromWCharArray(text);
}

void log_line(const QString& line)
{
    write_log_line(line.toStdString());
}

}  // namespace

QString frame_text(const unsigned char* data, int length)
{
    QString text;
    text.reserve(2 + length * 5);
    text += QLatin1Char('[');
    for (int i = 0; i < length; ++i) {
        if (i)
            text += QLatin1String(", ");
        text += QString::number(data[i]);
    }
    text += QLatin1Char(']');
    return text;
}

HIDThread::HIDThread(int vendor_id_, int product_id_, QObject* parent)
    : QThread(parent), vendor_id(vendor_id_), product_id(product_id_)
{ }

HIDThread::~HIDThread()
{
    stop();
    if (device)
        hid_close(device);
}

void HIDThread::write(const Frame& frame)
{
    enqueue(frame);
}

quint64 HIDThread::enqueue(const Frame& frame)
{
    QMutexLocker lock(&queue_lock);
    data_queue.enqueue(Entry{++queued_total, frame});
    return queued_total;
}

bool HIDThread::enqueue_poll(const Frame& frame)
{
    QMutexLocker lock(&queue_lock);
    if (poll_waiting)
        return false;
    poll_frame = frame;
    poll_waiting = true;
    return true;
}

int HIDThread::queued_frames()
{
    QMutexLocker lock(&queue_lock);
    return data_queue.size();
}

bool HIDThread::take_frame(Entry& out, bool& poll)
{
    QMutexLocker lock(&queue_lock);
    poll = poll_waiting;
    if (poll_waiting) {
        out = Entry{0, poll_frame};
        poll_waiting = false;
        return true;
    }
    if (data_queue.isEmpty())
        return false;
    out = data_queue.dequeue();
    in_flight = out.ticket;
    in_flight_withdrawn = false;
    return true;
}

HIDThread::Withdrawn HIDThread::withdraw(quint64 first, quint64 last)
{
    QMutexLocker lock(&queue_lock);
    Withdrawn w;
    for (auto it = data_queue.begin(); it != data_queue.end();) {
        if (it->ticket >= first && it->ticket <= last) {
            it = data_queue.erase(it);
            ++w.removed;
        } else {
            ++it;
        }
    }
    if (in_flight >= first && in_flight <= last && in_flight != 0) {
        in_flight_withdrawn = true;
        w.in_flight = in_flight;
    }
    return w;
}

// A frame whose write failed goes back to the head of the queue: it is
// written first once the box is back, and tickets keep their order.  A frame
// withdrawn while it was being written is not put back.
void HIDThread::put_back(const Entry& entry, bool poll)
{
    QMutexLocker lock(&queue_lock);
    if (poll) {
        poll_frame = entry.frame;
        poll_waiting = true;
    } else if (!in_flight_withdrawn) {
        data_queue.prepend(entry);
    }
    in_flight = 0;
    in_flight_withdrawn = false;
}

bool HIDThread::queue_empty()
{
    QMutexLocker lock(&queue_lock);
    return data_queue.isEmpty() && !poll_waiting;
}

// One read after a pass's write.  With frames waiting it waits at most
// K_BUSY_READ_TIMEOUT_MS; with an empty queue it waits up to
// K_READ_TIMEOUT_MS, in slices, and stops early when a frame is queued, so a
// change made meanwhile does not wait out the whole read.  A reply that comes
// later is read on a later pass.
int HIDThread::read_report(unsigned char* buf, int size)
{
    if (!queue_empty())
        return hid_read_timeout(device, buf, size, K_BUSY_READ_TIMEOUT_MS);
    for (int waited = 0; waited < K_READ_TIMEOUT_MS; waited += K_BUSY_READ_TIMEOUT_MS) {
        const int n = hid_read_timeout(device, buf, size, K_BUSY_READ_TIMEOUT_MS);
        if (n != 0 || !queue_empty() || !running)
            return n;
    }
    return 0;
}

void HIDThread::stop()
{
    running = false;
    if (isRunning())
        wait();
}

void HIDThread::run()
{
    connect_device();
    while (running) {
        if (connected)
            one_pass();
        else
            attempt_reconnection();
    }
}

void HIDThread::one_pass()
{
    try {
        Entry entry;
        bool poll = false;
        if (take_frame(entry, poll)) {
            if (hid_write(device, entry.frame.data(), entry.frame.size()) < 0) {
                put_back(entry, poll);
                report_loss(hid_error_text(device));
                return;
            }
            if (!poll) {
                {
                    QMutexLocker lock(&queue_lock);
                    in_flight = 0;
                    written_total = entry.ticket;
                }
                emit framesWritten(entry.ticket);
            }
        }
        unsigned char buf[64];
        const int n = read_report(buf, sizeof buf);
        if (n < 0) {
            report_loss(hid_error_text(device));
            return;
        }
        if (n > 0)
            emit requestReceived(frame_text(buf, n));
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Unexpected error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void HIDThread::report_loss(const QString& error)
{
    log_line(QStringLiteral("Error reading from device: %1").arg(error));
    connected = false;
    emit errorOccurred(QStringLiteral("Ercode:Device disconnected: %1").arg(error));
    if (was_ever_connected && !disconnect_notified) {
        emit deviceDisconnected();
        disconnect_notified = true;
    }
}

void HIDThread::connect_device()
{
    device = hid_open(static_cast<unsigned short>(vendor_id), static_cast<unsigned short>(product_id), nullptr);
    if (device) {
        connected = true;
        was_ever_connected = true;
        disconnect_notified = false;
        emit reconnected();
        log_line(QStringLiteral("Device connected successfully."));
        note_open_refused(QString());
        return;
    }
    connected = false;
    const QString why = hid_error_text(nullptr);
    emit errorOccurred(QStringLiteral("Ercode: Failed to open device: %1").arg(why));
    // Listed but not opened: the box is there, and the person needs the reason.
    hid_device_info* listed = hid_enumerate(static_cast<unsigned short>(vendor_id), static_cast<unsigned short>(product_id));
    note_open_refused(listed ? why : QString());
    hid_free_enumeration(listed);
    if (was_ever_connected && !disconnect_notified) {
        emit deviceDisconnected();
        disconnect_notified = true;
    }
}

void HIDThread::note_open_refused(const QString& reason)
{
    if (reason == open_refused_)
        return;
    open_refused_ = reason;
    if (!reason.isEmpty())
        log_line(QStringLiteral("The box is listed by the system but cannot be opened: %1").arg(reason));
    emit openRefused(reason);
}

void HIDThread::attempt_reconnection()
{
    while (!connected && running) {
        log_line(QStringLiteral("Attempting to reconnect..."));
        close_device();
        connect_device();
        if (!connected)
            sleep_while_running(K_RECONNECT_INTERVAL_MS);
    }
}

void HIDThread::close_device()
{
    if (!device)
        return;
    try {
        hid_close(device);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error closing device: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    device = nullptr;
}

// Sleeps in short slices so that stop() does not have to wait out the whole
// reconnection interval.
void HIDThread::sleep_while_running(int ms)
{
    constexpr int slice = 50;
    for (int waited = 0; waited < ms && running; waited += slice)
        msleep(slice);
}
