// Where the program finds its data files (pages, icon, flashing tool) and
// where it writes its own (reference curves, web cache).
//
// The pages come from the working directory when it holds them (a build
// tree, or a user who starts the program from its folder), else from the
// program's folder (an unpacked copy on Windows), else from ../share/orvolo
// beside the program's folder (a Linux package).  The program's own files go
// beside the program only when that folder holds the pages and can be
// written; otherwise into the user data folder.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct AppPaths {
    QString data_dir;  // holds WebPages2/ and icon.ico
    QString tool_dir;  // holds UpdateTool/
    QString writable_dir;  // saved_ref_curve.json, settings and the web cache

    QString page_file(const QString& name) const;  // WebPages2/<name>, absolute
    QString icon_file() const;
    QString flashing_tool() const;  // UpdateTool/NuvoISP.exe
    QString ref_curve_file() const;  // saved_ref_curve.json
    QString cache_dir() const;
    QString settings_file() const;  // the program's own settings (page zoom)
};

struct AppPathsInput {
    QString working_dir;
    QString program_dir;
    // The user data folder, made on demand; empty when it cannot be made.
    std::function<QString()> user_data_dir;
    // Whether files can be made in a folder.
    std::function<bool(const QString&)> can_write;
};

AppPaths resolve_app_paths(const AppPathsInput& in);

// True when a file can be made in `dir` (tried for real: on Windows the
// folder's attributes do not tell).
bool folder_is_writable(const QString& dir);

// The name of the mark the program leaves in a web cache folder it made.
extern const char* const K_WEB_CACHE_MARK;

// Readies the web cache folder before the web engine starts: makes it
// (private to the user) with the program's mark when it is missing, and
// marks an empty one.  Returns an empty text when the folder is the
// program's own, else why it is not (then it is never emptied).
QString prepare_web_cache(const QString& dir);

// Why the web cache folder must not be emptied: it is a link (or a Windows
// junction), not a folder, not the user's own, or has no mark of the
// program.  Empty when it may be emptied or does not exist.
QString web_cache_refusal(const QString& dir);

// Empties the web cache folder (its files and folders; the folder and the
// program's mark stay).  Meant for after the web engine has shut down, when
// nothing holds the files.  Never touches anything outside the folder: a
// folder refused by web_cache_refusal() is left whole, with the reason in
// `why_not`.  Returns false, with the entries left in `failed`, when some
// could not be removed.  A folder that does not exist is already empty.
bool empty_web_cache(const QString& dir, QStringList* failed = nullptr, QString* why_not = nullptr);

// This process's paths, resolved once (from the working directory at the
// first call, the program's folder and the user data folder).
const AppPaths& app_paths();
