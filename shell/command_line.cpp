#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "program_info.h"

namespace {

// Options of QGuiApplication and QApplication that take a value, and those
// that do not: accepted here and left to the application object.
const char* const K_QT_VALUE_OPTIONS[] = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                          "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "style",
                                          "stylesheet",      "display",            "session"};
const char* const K_QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Controls the Orvolo DSP audio processor over USB: every setting live, configuration files,\n"
                       "the box's presets, a setup wizard, EQ and reference-curve import, firmware update.\n"
                       "\n"
                       "Keys: Ctrl+Plus and Ctrl+Minus zoom the page, Ctrl+0 gives it its normal size;\n"
                       "Ctrl+Z undoes, Ctrl+Shift+Z or Ctrl+Y redoes, F6 switches between the A and B\n"
                       "settings; Shift+F1 shows the program's version.\n"
                       "\n"
                       "The command line program orvolo-cli reaches the same box from scripts."));
    // -platform and its kind are single-dash words, as QApplication reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    for (const char* name : K_QT_VALUE_OPTIONS) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : K_QT_FLAG_OPTIONS) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

WindowCommandLine read_window_command_line(const QStringList& args)
{
    QCommandLineParser parser;
    describe(parser);
    WindowCommandLine result;
    if (!parser.parse(args)) {
        result.action = WindowCommandLine::Error;
        result.error = parser.errorText();
        return result;
    }
    // The program takes no files or other words.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = WindowCommandLine::Error;
        result.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return result;
    }
    // --help-all too: the program has no options beyond those of --help.
    if (parser.isSet(QStringLiteral("help")) || parser.optionNames().contains(QStringLiteral("help-all")))
        result.action = WindowCommandLine::Help;
    else if (parser.isSet(QStringLiteral("version")))
        result.action = WindowCommandLine::Version;
    return result;
}

QString window_help_text()
{
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}

QString window_version_text()
{
    return QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QStringLiteral(ORVOLO_VERSION));
}
