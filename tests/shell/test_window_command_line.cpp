// The window program's command line: --help and --version answer without a
// window or a display; Qt's own options pass; anything else is a usage error.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <vector>

#include "command_line.h"
#include "main_window.h"
#include "program_info.h"

namespace {

struct Outcome {
    int code = -1;
    QString out, err;
};

// The built program, started with no display at all.
Outcome run_program(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ORVOLO_PROGRAM), args);
    Outcome r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(WindowCommandLine, VersionPrintsNameAndVersionWithoutADisplay)
{
    for (const char* option : {"--version", "-v"}) {
        const Outcome r = run_program({QString::fromLatin1(option)});
        EXPECT_EQ(r.code, 0) << option;
        EXPECT_EQ(r.out, QStringLiteral("orvolo " ORVOLO_VERSION "\n")) << option;
        EXPECT_TRUE(r.err.isEmpty()) << option << ": " << r.err.toStdString();
    }
}

TEST(WindowCommandLine, HelpDescribesTheProgramAndItsKeys)
{
    for (const char* option : {"--help", "-h", "--help-all"}) {
        const Outcome r = run_program({QString::fromLatin1(option)});
        EXPECT_EQ(r.code, 0) << option;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: orvolo [options]\n"))) << r.out.toStdString();
        for (const char* part : {"Orvolo DSP", "--version", "--help", "Ctrl+Plus", "Ctrl+0", "Shift+F1", "orvolo-cli"})
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(part))) << option << " lacks " << part;
        // Qt's own options are accepted but not offered.
        EXPECT_FALSE(r.out.contains(QStringLiteral("platform"))) << option;
    }
}

TEST(WindowCommandLine, AnythingElseIsAUsageErrorOnStandardError)
{
    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> rows = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"settings.json"}, "Unexpected argument 'settings.json'."},
        {{"-platform"}, "Missing value after '-platform'."},
    };
    for (const Case& c : rows) {
        const Outcome r = run_program(c.args);
        EXPECT_EQ(r.code, K_EXIT_USAGE) << c.says;
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Try 'orvolo --help'."))) << r.err.toStdString();
    }
}

TEST(WindowCommandLine, QtOptionsGoOnToTheWindow)
{
    const std::vector<QStringList> rows = {
        {"orvolo"},
        {"orvolo", "-platform", "offscreen"},
        {"orvolo", "-style", "Fusion", "-reverse"},
        {"orvolo", "--platform=xcb"},
    };
    for (const QStringList& args : rows)
        EXPECT_EQ(read_window_command_line(args).action, WindowCommandLine::Run) << args.join(' ').toStdString();
}

TEST(WindowCommandLine, AboutBoxNamesVersionAndLicence)
{
    const QString text = about_text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Orvolo DSP " ORVOLO_VERSION "\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("All rights reserved.")));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
