// A fake link and a manual clock for session tests: frames are "written"
// when the test says so, and time moves only when the test advances it.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <set>
#include <vector>

#include "device_session.h"
#include "link_port.h"
#include "scheduler.h"

class FakeLink : public QueuedLink {
public:
    void write(const Frame& frame) override { enqueue(frame); }
    bool is_connected() const override { return connected; }
    unsigned long long enqueue(const Frame& frame) override
    {
        queued.push_back(frame);
        return ++tickets;
    }
    bool enqueue_poll(const Frame& frame) override
    {
        if (poll_waiting)
            return false;
        poll_waiting = true;
        polls.push_back(frame);
        return true;
    }
    int queued_frames() override
    {
        int n = 0;
        for (unsigned long long t = written + 1; t <= tickets; ++t)
            n += removed.count(t) ? 0 : 1;
        return n;
    }
    unsigned long long frames_written() const override { return written; }
    Withdrawn withdraw(unsigned long long first, unsigned long long last) override
    {
        Withdrawn w;
        for (unsigned long long t = std::max(first, written + 1); t <= last && t <= tickets; ++t) {
            if (t == in_flight) {
                w.in_flight = t;
                continue;
            }
            if (removed.insert(t).second)
                ++w.removed;
        }
        return w;
    }

    // Writes up to n waiting frames (one signal each, as the link sends
    // them) and tells the session.
    void write_frames(DeviceSession& session, unsigned long long n = ~0ULL)
    {
        for (unsigned long long k = 0; k < n && written < tickets;) {
            ++written;
            if (removed.count(written))
                continue;
            session.on_frames_written(written);
            ++k;
        }
    }
    // The frames the box got, in order (withdrawn ones left out).
    std::vector<Frame> sent() const
    {
        std::vector<Frame> out;
        for (unsigned long long t = 1; t <= written; ++t)
            if (!removed.count(t))
                out.push_back(queued[t - 1]);
        return out;
    }

    bool connected = true;
    bool poll_waiting = false;
    std::vector<Frame> queued;  // every frame enqueued, in ticket order
    std::vector<Frame> polls;
    unsigned long long tickets = 0;
    unsigned long long written = 0;
    unsigned long long in_flight = 0;  // a ticket being written (withdraw cannot take it)
    std::set<unsigned long long> removed;
};

class ManualScheduler : public Scheduler {
public:
    qint64 now_ms() const override { return now; }
    void call_after(int ms, QObject* context, std::function<void()> fn) override
    {
        pending.push_back({now + ms, QPointer<QObject>(context), std::move(fn)});
    }
    // Moves the clock on, running what falls due in time order.
    void advance(qint64 ms)
    {
        const qint64 end = now + ms;
        for (;;) {
            std::size_t best = pending.size();
            for (std::size_t i = 0; i < pending.size(); ++i)
                if (pending[i].due <= end && (best == pending.size() || pending[i].due < pending[best].due))
                    best = i;
            if (best == pending.size())
                break;
            Call call = std::move(pending[best]);
            pending.erase(pending.begin() + long(best));
            now = call.due;
            if (call.context)
                call.fn();
        }
        now = end;
    }

private:
    struct Call {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    qint64 now = 0;
    std::vector<Call> pending;
};
