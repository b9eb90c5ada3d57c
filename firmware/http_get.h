// One GET on a QNetworkAccessManager of the calling worker thread, driven by
// a local event loop: redirects followed, the User-Agent of the firmware
// update, a time-out for connecting and for each read (restarted whenever
// data comes), and an early stop when the thread is asked to end.
#pragma once

#include <functional>

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace fw {

class HttpGet {
public:
    // What went wrong, for messages that name the kind of failure.
    enum class Failure {
        None,
        TimedOut,  // no data within the time-out
        Cancelled,  // the thread was asked to end
        HostNotFound,  // the name did not resolve
        NoConnection,  // refused, reset, unreachable: nothing answered
        BadAnswer,  // an answer came, but an error status or a broken one
    };

    HttpGet(QNetworkAccessManager* manager, int timeout_ms);
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Sends the request and waits for the answer's status and headers.
    // False, with the reason in *error, on no answer, a time-out or an
    // error status ("HTTP Error {code}: {reason phrase}").
    bool open(const QUrl& url, QString* error);

    QByteArray header(const QByteArray& name) const;
    qint64 content_length() const;  // -1 without the header

    // Reads the whole (rest of the) body.
    bool read_all(QByteArray* body, QString* error);

    // Reads the body in blocks of block_size bytes (only the last may be
    // shorter) and hands each to sink; a sink that returns false stops the
    // read with its *error.
    using BlockSink = std::function<bool(const QByteArray& block, QString* error)>;
    bool read_blocks(qint64 block_size, const BlockSink& sink, QString* error);

    // Drops the answer and its connection.
    void close();

    // The kind of the last failure of open() or a read; None after success.
    Failure failure() const { return failure_; }

private:
    bool wait(const std::function<bool()>& done);
    bool failed(QString* error) const;
    bool headers_known() const;

    QNetworkAccessManager* manager_;
    int timeout_ms_;
    QPointer<QNetworkReply> reply_;
    bool timed_out_ = false;
    bool interrupted_ = false;
    mutable Failure failure_ = Failure::None;
};

}  // namespace fw
