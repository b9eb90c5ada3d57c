// When the session's timed steps run.  The program uses Qt's timers; tests
// hand in a manual clock and advance it, so they need no real-time waits.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual qint64 now_ms() const = 0;
    // Runs `fn` once, `ms` from now, unless `context` is gone by then.
    virtual void call_after(int ms, QObject* context, std::function<void()> fn) = 0;
};

class QtScheduler : public Scheduler {
public:
    QtScheduler();
    qint64 now_ms() const override;
    void call_after(int ms, QObject* context, std::function<void()> fn) override;

private:
    QElapsedTimer clock;
};
