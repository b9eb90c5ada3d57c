#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <exception>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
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

const char* const K_WEB_CACHE_MARK = ".orvolo-web-cache";

namespace {

bool is_link_or_junction(const QFileInfo& info)
{
#ifdef Q_OS_WIN
    return info.isSymLink() || info.isJunction() || info.isShortcut();
#else
    return info.isSymLink();
#endif
}

bool owned_by_user(const QString& dir)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return st.st_uid == ::getuid();
#else
    Q_UNUSED(dir);
    return true;
#endif
}

bool has_mark(const QString& dir)
{
    const QFileInfo mark(QDir(dir).filePath(QString::fromLatin1(K_WEB_CACHE_MARK)));
    return mark.isFile() && !mark.isSymLink();
}

bool write_mark(const QString& dir)
{
    QFile mark(QDir(dir).filePath(QString::fromLatin1(K_WEB_CACHE_MARK)));
    if (!mark.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return has_mark(dir);
    mark.write("Web cache of the Orvolo DSP program: emptied when the program ends.\n");
    mark.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

}  // namespace

QString web_cache_refusal(const QString& dir)
{
    const QFileInfo info(dir);
    if (is_link_or_junction(info))
        return QStringLiteral("\"%1\" is a link to \"%2\", not a folder of this program; it is left as it is")
            .arg(dir, info.symLinkTarget());
    if (!info.exists())
        return QString();
    if (!info.isDir())
        return QStringLiteral("\"%1\" is not a folder; it is left as it is").arg(dir);
    if (!owned_by_user(dir))
        return QStringLiteral("\"%1\" belongs to another user; it is left as it is").arg(dir);
    if (!has_mark(dir))
        return QStringLiteral("\"%1\" was not made by this program (it has no %2); it is left as it is")
            .arg(dir, QString::fromLatin1(K_WEB_CACHE_MARK));
    return QString();
}

QString prepare_web_cache(const QString& dir)
{
    if (dir.isEmpty())
        return QStringLiteral("no folder for the web cache");
    const QFileInfo info(dir);
    if (!info.exists() && !is_link_or_junction(info)) {
        if (!QDir().mkpath(dir))
            return QStringLiteral("\"%1\" cannot be made").arg(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        write_mark(dir);
    } else if (!is_link_or_junction(info) && info.isDir() && owned_by_user(dir) &&
               QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        write_mark(dir);
    }
    return web_cache_refusal(dir);
}

bool empty_web_cache(const QString& dir, QStringList* failed, QString* why_not)
{
    if (dir.isEmpty())
        return true;
    const QString refusal = web_cache_refusal(dir);
    if (!refusal.isEmpty()) {
        if (why_not)
            *why_not = refusal;
        return false;
    }
    QDir folder(dir);
    if (!folder.exists())
        return true;
    bool ok = true;
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QLatin1String(K_WEB_CACHE_MARK))
            continue;
        // A link is removed itself, never what it points to.
        const bool removed = entry.isDir() && !is_link_or_junction(entry)
            ? QDir(entry.absoluteFilePath()).removeRecursively()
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
