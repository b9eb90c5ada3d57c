// A signal recorder for signals emitted on another thread.
//
// QSignalSpy records through a direct connection, so a signal from the link
// thread appends to its list on that thread while the test reads it on the
// main thread: a data race that now and then shows a wrong count.  This spy
// records through a queued connection instead, on the thread it lives in,
// and the waits in the tests process events anyway.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

template <class Sender, class... Args> class QueuedSpy : public QObject {
public:
    QueuedSpy(Sender* sender, void (Sender::*signal)(Args...))
    {
        connect(
            sender, signal, this, [this](Args... args) { calls_.append(QVariantList{QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }

    int count() const { return calls_.size(); }
    int size() const { return calls_.size(); }
    const QVariantList& at(int i) const { return calls_.at(i); }
    const QVariantList& last() const { return calls_.last(); }
    auto begin() const { return calls_.begin(); }
    auto end() const { return calls_.end(); }

private:
    QList<QVariantList> calls_;
};
