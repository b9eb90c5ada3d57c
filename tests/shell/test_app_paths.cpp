// Where the program finds its pages and writes its own files, for each way
// it can be laid out and started.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_paths.h"

namespace {

// A scratch tree; `place_pages("a/b")` puts a page set into a/b.
class Tree {
public:
    QString path(const QString& rel) const { return QDir::cleanPath(root_.path() + QLatin1Char('/') + rel); }
    void make(const QString& rel) const { QDir().mkpath(path(rel)); }
    void place_pages(const QString& rel) const
    {
        make(rel + QStringLiteral("/WebPages2"));
        QFile f(path(rel + QStringLiteral("/WebPages2/index2.htm")));
        f.open(QIODevice::WriteOnly);
    }

private:
    QTemporaryDir root_;
};

struct Layout {
    const char* name;
    const char* pages;  // folders (comma-separated) that get a page set
    const char* update_tool;  // folder that gets UpdateTool/, or ""
    const char* working;
    const char* program;
    bool program_writable;
    bool user_folder_made;
    const char* data;  // expected folders
    const char* tool;
    const char* writable;  // "USER" for the user data folder
};

const Layout K_LAYOUTS[] = {
    {"build tree, started in its run folder", "run", "run", "run", "run", true, true, "run", "run", "run"},
    {"build tree, started from elsewhere", "run", "run", "home", "run", true, true, "run", "run", "run"},
    {"package, started from the menu", "usr/share/orvolo", "", "home", "usr/bin", true, true, "usr/share/orvolo",
     "usr/bin", "USER"},
    {"package with a tool folder beside the pages", "usr/share/orvolo", "usr/share/orvolo", "home", "usr/bin", true,
     true, "usr/share/orvolo", "usr/share/orvolo", "USER"},
    {"package, started inside a checkout", "usr/share/orvolo,src", "", "src", "usr/bin", true, true, "src", "usr/bin",
     "USER"},
    {"unpacked copy in a folder users cannot write", "Program Files/Orvolo", "Program Files/Orvolo", "home",
     "Program Files/Orvolo", false, true, "Program Files/Orvolo", "Program Files/Orvolo", "USER"},
    {"no user data folder either", "Program Files/Orvolo", "", "home", "Program Files/Orvolo", false, false,
     "Program Files/Orvolo", "Program Files/Orvolo", "Program Files/Orvolo"},
    {"no pages anywhere", "", "", "home", "usr/bin", true, true, "home", "usr/bin", "USER"},
};

}  // namespace

TEST(AppPaths, EachLayoutFindsItsPagesAndWritesWhereItMay)
{
    for (const Layout& l : K_LAYOUTS) {
        SCOPED_TRACE(l.name);
        Tree tree;
        for (const QString& dir : QString::fromUtf8(l.pages).split(QLatin1Char(','), Qt::SkipEmptyParts))
            tree.place_pages(dir);
        if (*l.update_tool)
            tree.make(QString::fromUtf8(l.update_tool) + QStringLiteral("/UpdateTool"));
        for (const char* dir : {l.working, l.program, "user/Orvolo"})
            tree.make(QString::fromUtf8(dir));

        QStringList asked_to_write;
        const AppPaths paths = resolve_app_paths(
            {tree.path(QString::fromUtf8(l.working)), tree.path(QString::fromUtf8(l.program)),
             [&] { return l.user_folder_made ? tree.path(QStringLiteral("user/Orvolo")) : QString(); },
             [&](const QString& dir) {
                 asked_to_write << dir;
                 return l.program_writable;
             }});

        const QString writable = QString::fromUtf8(l.writable) == QStringLiteral("USER")
            ? tree.path(QStringLiteral("user/Orvolo"))
            : tree.path(QString::fromUtf8(l.writable));
        EXPECT_EQ(paths.data_dir, tree.path(QString::fromUtf8(l.data)));
        EXPECT_EQ(paths.tool_dir, tree.path(QString::fromUtf8(l.tool)));
        EXPECT_EQ(paths.writable_dir, writable);
        EXPECT_EQ(paths.page_file(QStringLiteral("index2.htm")),
                  tree.path(QString::fromUtf8(l.data) + QStringLiteral("/WebPages2/index2.htm")));
        EXPECT_EQ(paths.ref_curve_file(), writable + QStringLiteral("/saved_ref_curve.json"));
        EXPECT_EQ(paths.cache_dir(), writable + QStringLiteral("/cache"));
        EXPECT_EQ(paths.icon_file(), tree.path(QString::fromUtf8(l.data) + QStringLiteral("/icon.ico")));
        EXPECT_EQ(paths.flashing_tool(),
                  tree.path(QString::fromUtf8(l.tool) + QStringLiteral("/UpdateTool/NuvoISP.exe")));
    }
}

TEST(AppPaths, AnInstalledProgramNeverWritesBesideItsBinary)
{
    Tree tree;
    tree.place_pages(QStringLiteral("usr/share/orvolo"));
    tree.make(QStringLiteral("usr/bin"));
    tree.make(QStringLiteral("home/Orvolo"));
    // Even for root, who can write /usr/bin.
    const AppPaths paths = resolve_app_paths({tree.path(QStringLiteral("home")), tree.path(QStringLiteral("usr/bin")),
                                              [&] { return tree.path(QStringLiteral("home/Orvolo")); },
                                              [](const QString&) { return true; }});
    EXPECT_FALSE(paths.ref_curve_file().startsWith(tree.path(QStringLiteral("usr"))));
    EXPECT_FALSE(paths.cache_dir().startsWith(tree.path(QStringLiteral("usr"))));
}

TEST(AppPaths, WritableFolderIsTriedForReal)
{
    QTemporaryDir dir;
    EXPECT_TRUE(folder_is_writable(dir.path()));
    EXPECT_FALSE(folder_is_writable(dir.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The web cache is emptied at the program's end: files, hidden files and
// folders go; the folder itself stays, and a link inside takes nothing
// outside the folder with it.
TEST(AppPaths, EmptyingTheWebCacheKeepsTheFolderAndWhatLinksPointTo)
{
    QTemporaryDir root;
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(prepare_web_cache(cache).isEmpty());  // the engine then fills it
    ASSERT_TRUE(QDir().mkpath(cache + QStringLiteral("/Cache/index-dir")));
    ASSERT_TRUE(QDir().mkpath(outside));
    for (const QString& name :
         {cache + QStringLiteral("/Cache/index-dir/the-real-index"), cache + QStringLiteral("/Cache/data_0"),
          cache + QStringLiteral("/.hidden"), outside + QStringLiteral("/keep.json")}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_TRUE(QFile::link(outside, cache + QStringLiteral("/to-outside")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.json"), cache + QStringLiteral("/to-file")));

    QStringList failed;
    EXPECT_TRUE(empty_web_cache(cache, &failed));
    EXPECT_TRUE(failed.isEmpty()) << failed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(cache).exists());
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QString::fromLatin1(K_WEB_CACHE_MARK)});
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));

    // Nothing to do: no folder yet (a first start that ended early), or no
    // cache at all (a start that found the box held by another program).
    EXPECT_TRUE(empty_web_cache(root.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(empty_web_cache(QString()));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));
}

