#include "http_get.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include "firmware_names.h"

namespace fw {
namespace {

constexpr int K_INTERRUPT_POLL_MS = 100;

int status_of(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool is_redirect(int status)
{
    return status >= 300 && status < 400;
}

HttpGet::Failure failure_of(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return HttpGet::Failure::None;
    case QNetworkReply::HostNotFoundError:
        return HttpGet::Failure::HostNotFound;
    case QNetworkReply::OperationCanceledError:
        return HttpGet::Failure::Cancelled;
    case QNetworkReply::TimeoutError:
        return HttpGet::Failure::TimedOut;
    default:
        break;
    }
    // Codes below 100 are failures of the connection itself; the others
    // (proxy, content, protocol, server) come with or after an answer.
    return error < 100 ? HttpGet::Failure::NoConnection : HttpGet::Failure::BadAnswer;
}

}  // namespace

HttpGet::HttpGet(QNetworkAccessManager* manager, int timeout_ms) : manager_(manager), timeout_ms_(timeout_ms)
{ }

HttpGet::~HttpGet()
{
    close();
}

bool HttpGet::open(const QUrl& url, QString* error)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", K_USER_AGENT);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = manager_->get(request);
    if (!wait([this] { return headers_known(); }))
        return failed(error);
    const int status = status_of(reply_);
    if (status >= 400) {
        failure_ = Failure::BadAnswer;
        *error = QStringLiteral("HTTP Error %1: %2")
                     .arg(status)
                     .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return false;
    }
    if (reply_->isFinished() && reply_->error() != QNetworkReply::NoError)
        return failed(error);
    return true;
}

bool HttpGet::headers_known() const
{
    if (reply_->isFinished() || reply_->bytesAvailable() > 0)
        return true;
    const int status = status_of(reply_);
    return status != 0 && !is_redirect(status);
}

QByteArray HttpGet::header(const QByteArray& name) const
{
    return reply_ ? reply_->rawHeader(name) : QByteArray();
}

qint64 HttpGet::content_length() const
{
    if (!reply_ || !reply_->hasRawHeader("Content-Length"))
        return -1;
    bool ok = false;
    const qint64 length = reply_->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok ? length : -1;
}

bool HttpGet::read_all(QByteArray* body, QString* error)
{
    body->clear();
    return read_blocks(
        K_DOWNLOAD_BLOCK,
        [body](const QByteArray& block, QString*) {
            body->append(block);
            return true;
        },
        error);
}

bool HttpGet::read_blocks(qint64 block_size, const BlockSink& sink, QString* error)
{
    for (;;) {
        while (reply_->bytesAvailable() >= block_size) {
            if (!sink(reply_->read(block_size), error))
                return false;
        }
        if (reply_->isFinished())
            break;
        if (!wait([this, block_size] { return reply_->isFinished() || reply_->bytesAvailable() >= block_size; })) {
            return failed(error);
        }
    }
    if (reply_->error() != QNetworkReply::NoError)
        return failed(error);
    while (reply_->bytesAvailable() > 0) {
        if (!sink(reply_->read(block_size), error))
            return false;
    }
    return true;
}

void HttpGet::close()
{
    if (!reply_)
        return;
    reply_->disconnect();
    reply_->abort();
    delete reply_.data();
}

bool HttpGet::wait(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(timeout_ms_);
    QTimer poll;
    poll.setInterval(K_INTERRUPT_POLL_MS);

    auto activity = [&] {
        idle.start();
        loop.quit();
    };
    QObject::connect(reply_, &QNetworkReply::readyRead, &loop, activity);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, activity);
    QObject::connect(reply_, &QNetworkReply::redirected, &loop, activity);
    QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timed_out_ = true;
        loop.quit();
    });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested()) {
            interrupted_ = true;
            loop.quit();
        }
    });
    idle.start();
    poll.start();
    while (!done()) {
        if (timed_out_ || interrupted_) {
            reply_->abort();
            return false;
        }
        loop.exec();
    }
    return true;
}

bool HttpGet::failed(QString* error) const
{
    if (timed_out_) {
        failure_ = Failure::TimedOut;
        *error = QStringLiteral("Timed out: no data from the server for %1 seconds").arg(timeout_ms_ / 1000.0);
    } else if (interrupted_) {
        failure_ = Failure::Cancelled;
        *error = QStringLiteral("Cancelled");
    } else if (reply_) {
        failure_ = failure_of(reply_->error());
        if (failure_ == Failure::None)
            failure_ = Failure::BadAnswer;
        *error = reply_->errorString();
    } else {
        failure_ = Failure::NoConnection;
        *error = QStringLiteral("No answer");
    }
    return false;
}

}  // namespace fw
