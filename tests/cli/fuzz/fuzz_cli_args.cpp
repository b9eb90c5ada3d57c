// The command line's arguments and the files it is given: any arguments
// give a usage message, a refused file or request, or (where the box would
// be opened) "no box", never a crash, a hang or another exit code.
//
// Input: arguments separated by NUL bytes; after an empty argument (two NULs
// in a row) the rest is the content of a file.  The argument "@" stands for
// that file (as name.json), "@@" for a file that does not exist.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

#include "cli.h"
#include "fuzz_support.h"

namespace {

constexpr int K_MAX_ARGS = 24;

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "fuzz_cli_args";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    (void)app();
    static const std::string dir = qEnvironmentVariable("APPDATA").toStdString();
    static const QString file = QString::fromStdString(dir + "/name.json");
    static const QString missing = QString::fromStdString(dir + "/missing.json");

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    QStringList args;
    std::size_t at = 0;
    std::string content;
    while (at <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        const std::string arg = bytes.substr(at, end - at);
        if (arg.empty() && end < bytes.size()) {
            content = bytes.substr(end + 1);
            break;
        }
        if (args.size() < K_MAX_ARGS) {
            if (arg == "@")
                args << file;
            else if (arg == "@@")
                args << missing;
            else
                args << QString::fromUtf8(arg.data(), int(arg.size()));
        }
        at = end + 1;
    }
    {
        std::ofstream f(file.toStdString(), std::ios::binary | std::ios::trunc);
        f.write(content.data(), std::streamsize(content.size()));
    }
    fuzz_support::NullBuffer sink;
    std::ostream quiet(&sink);
    const int rc = cli::check_without_box(args, quiet, quiet);
    // Not confirmed (7): a command that asks, without --yes and without a terminal.
    if (rc != cli::K_EXIT_DONE && rc != cli::K_EXIT_USAGE && rc != cli::K_EXIT_NO_BOX && rc != cli::K_EXIT_INVALID &&
        rc != cli::K_EXIT_NOT_CONFIRMED)
        __builtin_trap();
    return 0;
}
