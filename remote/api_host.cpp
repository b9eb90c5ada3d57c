#include "api_host.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include "box_control.h"
#include "local_api.h"
#include "utils.h"

LocalApiHost::LocalApiHost(BoxControl* control, std::filesystem::path dir, QObject* parent)
    : QObject(parent),
      control_(control),
      session_(control->session()),
      dir_(api_folder(dir)),
      watcher_(new QFileSystemWatcher(this))
{
    // The folder is watched: a file replaced by a rename is a new file.
    if (!dir_.empty())
        watcher_->addPath(QString::fromStdString(utf8_from_path(dir_)));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        const ApiSettings now = read_api_settings(dir_);
        const std::string token = settings_.on || now.on ? api_token(dir_) : token_;
        if (now.on != settings_.on || now.port != settings_.port || token != token_ ||
            limits_json(now.limits) != limits_json(settings_.limits) ||
            now.allowed_origins != settings_.allowed_origins)
            reload();
    });
    reload();
}

LocalApiHost::~LocalApiHost()
{
    if (api_) {
        api_->disconnect(this);
        api_->stop();
    }
    if (session_)
        session_->set_remote_limits(std::nullopt);
}

void LocalApiHost::reload()
{
    settings_ = read_api_settings(dir_);
    apply();
}

void LocalApiHost::apply()
{
    problem_.clear();
    DeviceSession* session = session_.data();
    if (!session)
        return;
    if (!settings_.on) {
        if (api_)
            api_->stop();
        session->set_remote_limits(std::nullopt);
        emit changed();
        return;
    }
    std::string error;
    token_ = api_token(dir_, &error);
    if (token_.empty()) {
        problem_ = QStringLiteral("The token cannot be stored: %1").arg(QString::fromStdString(error));
        if (api_)
            api_->stop();
        session->set_remote_limits(std::nullopt);
        emit changed();
        return;
    }
    // The limits hold for every local client while the API is on.
    session->set_remote_limits(settings_.limits);
    if (!api_) {
        api_ = std::make_unique<LocalApi>(control_, dir_);
        connect(api_.get(), &LocalApi::clientsChanged, this, &LocalApiHost::changed);
    }
    api_->set_token(token_);
    api_->set_allowed_origins(settings_.allowed_origins);
    if (!api_->listening() || api_->port() != settings_.port) {
        QString why;
        if (!api_->start(quint16(settings_.port), &why))
            problem_ = QStringLiteral("Port %1 cannot be used: %2").arg(settings_.port).arg(why);
    }
    emit changed();
}

QString LocalApiHost::change(const ApiSettings& settings)
{
    const std::string problem = write_api_settings(settings, dir_);
    settings_ = settings;
    apply();
    return QString::fromStdString(problem);
}

QString LocalApiHost::renew_token()
{
    std::string error;
    const std::string t = new_api_token(dir_, &error);
    if (t.empty())
        return QString::fromStdString(error);
    token_ = t;
    if (api_)
        api_->set_token(token_);
    emit changed();
    return {};
}

bool LocalApiHost::running() const
{
    return api_ && api_->listening();
}

QString LocalApiHost::url() const
{
    return QString::fromStdString(api_url(running() ? api_->port() : settings_.port));
}
