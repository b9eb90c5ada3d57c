#include "scheduler.h"

#include <QPointer>
#include <QTimer>

QtScheduler::QtScheduler()
{
    clock.start();
}

qint64 QtScheduler::now_ms() const
{
    return clock.elapsed();
}

void QtScheduler::call_after(int ms, QObject* context, std::function<void()> fn)
{
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(ms);
}
