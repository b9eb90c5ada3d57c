// orvolo-cli: start-up only; the commands are in cli.cpp.
#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

#include "cli.h"
#include "cli_client.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("orvolo-cli"));
    // Ctrl+C ends a watch: the event loop stops and the lock is given back.
    cli::install_interrupt_handler();
    // The arguments as the bytes they were given: a file name that is not
    // UTF-8 still names its file.
#ifdef _WIN32
    // Windows hands the arguments over in UTF-16: Qt has them whole.
    std::vector<std::string> args;
    for (const QString& a : app.arguments().mid(1))
        args.push_back(a.toStdString());
    const bool terminal = _isatty(_fileno(stdin)) != 0;
#else
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool terminal = isatty(STDIN_FILENO) != 0;
#endif
    cli::Io io;
    io.in = &std::cin;
    io.terminal = terminal;
    // While the window program runs, the command runs there, on the box the
    // window holds; otherwise this program opens the box itself.
    if (const auto code = cli::run_in_window(cli::window_socket_name(), args, std::cout, std::cerr, io))
        return *code;
    return cli::run(args, std::cout, std::cerr, io);
}
