#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <exception>
#include <iostream>

#include "utils.h"

namespace {

const QString K_PAGES_DIR = QStringLiteral("WebPages2");

bool holds_pages(const QString& dir)
{
    return !dir.isEmpty() && QFileInfo(QDir(dir).filePath(K_PAGES_DIR + QStringLiteral("/index2.htm"))).isFile();
}

QString clean(const QString& dir)
{
    return QDir::cleanPath(QDir(dir).absolutePath());
}

QString user_data_dir_or_empty()
{
    try {
        return QString::fromStdString(get_user_data_dir());
    } catch (const std::exception& e) {
        std::cout << "Cannot make the user data folder: " << e.what() << std::endl;
        return QString();
    }
}

}  // namespace

QString AppPaths::page_file(const QString& name) const
{
    return QDir(data_dir).filePath(K_PAGES_DIR + QLatin1Char('/') + name);
}

QString AppPaths::icon_file() const
{
    return QDir(data_dir).filePath(QStringLiteral("icon.ico"));
}

QString AppPaths::flashing_tool() const
{
    return QDir(tool_dir).filePath(QStringLiteral("UpdateTool/NuvoISP.exe"));
}

QString AppPaths::ref_curve_file() const
{
    return QDir(writable_dir).filePath(QStringLiteral("saved_ref_curve.json"));
}

QString AppPaths::cache_dir() const
{
    return QDir(writable_dir).filePath(QStringLiteral("cache"));
}

QString AppPaths::settings_file() const
{
    return QDir(writable_dir).filePath(QStringLiteral("orvolo-settings.ini"));
}

AppPaths resolve_app_paths(const AppPathsInput& in)
{
    const QString working = clean(in.working_dir);
    const QString program = clean(in.program_dir);
    const QString shared = clean(QDir(program).filePath(QStringLiteral("../share/orvolo")));

    AppPaths paths;
    paths.data_dir = working;
    for (const QString& dir : {working, program, shared}) {
        if (holds_pages(dir)) {
            paths.data_dir = dir;
            break;
        }
    }

    paths.tool_dir = program;
    if (!QFileInfo(QDir(program).filePath(QStringLiteral("UpdateTool"))).isDir() &&
        QFileInfo(QDir(paths.data_dir).filePath(QStringLiteral("UpdateTool"))).isDir())
        paths.tool_dir = paths.data_dir;

    paths.writable_dir = program;
    const bool writable = in.can_write ? in.can_write(program) : folder_is_writable(program);
    if (!holds_pages(program) || !writable) {
        const QString user = in.user_data_dir ? in.user_data_dir() : QString();
        if (!user.isEmpty())
            paths.writable_dir = clean(user);
    }
    return paths;
}

bool empty_web_cache(const QString& dir, QStringList* failed)
{
    if (dir.isEmpty())
        return true;
    QDir folder(dir);
    if (!folder.exists())
        return true;
    bool ok = true;
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link is removed itself, never what it points to.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : QFile::remove(entry.absoluteFilePath());
        if (!removed) {
            ok = false;
            if (failed)
                *failed << entry.absoluteFilePath();
        }
    }
    return ok;
}

bool folder_is_writable(const QString& dir)
{
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".orvolo-write-test-XXXXXX")));
    return probe.open();
}

const AppPaths& app_paths()
{
    static const AppPaths paths = resolve_app_paths(
        {QDir::currentPath(), QCoreApplication::applicationDirPath(), user_data_dir_or_empty, folder_is_writable});
    return paths;
}
