// The local API as the window program keeps it: on or off as remembered in
// the user data folder (the window's Local API dialog and `orvolo-cli api
// on|off` write the same file, and a change to it is followed at once),
// the token, and the volume limits of remote control handed to the device
// session while the API is on.  No widgets.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>

#include "api_settings.h"

class BoxControl;
class DeviceSession;
class LocalApi;
class QFileSystemWatcher;

class LocalApiHost : public QObject {
    Q_OBJECT
public:
    // `dir` empty: the user data folder.
    explicit LocalApiHost(BoxControl* control, std::filesystem::path dir = {}, QObject* parent = nullptr);
    ~LocalApiHost() override;

    const ApiSettings& settings() const { return settings_; }
    // Remembers the settings and follows them (starts, stops, new limits).
    // Empty on success, else why they could not be kept.
    QString change(const ApiSettings& settings);
    // A new token; clients with the old one are refused from now on.
    QString renew_token();

    LocalApi* api() const { return api_.get(); }
    bool running() const;
    QString url() const;
    QString token() const { return QString::fromStdString(token_); }
    // Why the API is not running although it is on (the port is taken…).
    QString problem() const { return problem_; }

signals:
    // Started, stopped, clients came or went, the settings changed.
    void changed();

private:
    void reload();
    void apply();

    BoxControl* control_;
    // The window may take its session down before this (its children go in
    // the order they were made).
    QPointer<DeviceSession> session_;
    std::filesystem::path dir_;
    ApiSettings settings_;
    std::string token_;
    QString problem_;
    std::unique_ptr<LocalApi> api_;
    QFileSystemWatcher* watcher_;
};
