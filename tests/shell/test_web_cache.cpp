// The web cache clean-up at the program's end: it empties the program's own
// cache folder and nothing else.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_paths.h"

// The clean-up never leaves the cache folder: a cache folder that is itself a
// link, that is not a folder, or that the program did not make is left whole,
// and the reason says which.
TEST(WebCache, TheWebCacheIsEmptiedOnlyWhenItIsTheProgramsOwnFolder)
{
    struct Case {
        const char* name;
        const char* refusal;  // part of the reason; "" when emptied
    };
    const Case cases[] = {
        {"a link to a folder of the user's", "is a link"},
        {"a dangling link", "is a link"},
        {"a file", "is not a folder"},
        {"a folder the program did not make", "was not made by this program"},
        {"the program's own folder", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString cache = root.filePath(QStringLiteral("cache"));
        const QString thesis = root.filePath(QStringLiteral("thesis"));
        ASSERT_TRUE(QDir().mkpath(thesis + QStringLiteral("/sub")));
        for (const QString& name : {thesis + QStringLiteral("/thesis.txt"), thesis + QStringLiteral("/sub/notes.txt")}) {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("years of work");
        }
        const QString kind = QString::fromUtf8(c.name);
        bool made = true;
        if (kind.startsWith(QStringLiteral("a link")))
            made = QFile::link(thesis, cache);
        else if (kind == QStringLiteral("a dangling link"))
            made = QFile::link(root.filePath(QStringLiteral("gone")), cache);
        else if (kind == QStringLiteral("a file"))
            made = QFile::copy(thesis + QStringLiteral("/thesis.txt"), cache);
        else if (kind == QStringLiteral("a folder the program did not make"))
            made = QDir().mkpath(cache) &&
                QFile::copy(thesis + QStringLiteral("/thesis.txt"), cache + QStringLiteral("/mine.txt"));
        ASSERT_TRUE(made);

        const QString prepared = prepare_web_cache(cache);
        if (!*c.refusal) {
            EXPECT_TRUE(prepared.isEmpty()) << prepared.toStdString();
            QFile f(cache + QStringLiteral("/data_0"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        QStringList failed;
        QString why_not;
        const bool emptied = empty_web_cache(cache, &failed, &why_not);
        EXPECT_EQ(emptied, !*c.refusal);
        EXPECT_TRUE(why_not.contains(QString::fromUtf8(c.refusal))) << why_not.toStdString();
        if (*c.refusal) {
            EXPECT_TRUE(why_not.contains(cache)) << why_not.toStdString();
        }
        EXPECT_TRUE(QFile::exists(thesis + QStringLiteral("/thesis.txt")));
        EXPECT_TRUE(QFile::exists(thesis + QStringLiteral("/sub/notes.txt")));
        if (kind == QStringLiteral("a folder the program did not make")) {
            EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/mine.txt")));
        }
        if (kind == QStringLiteral("the program's own folder")) {
            EXPECT_FALSE(QFile::exists(cache + QStringLiteral("/data_0")));
        }
    }
}
