// orvolo-cli: start-up only; the commands are in cli.cpp.
#include <QCoreApplication>

#include <csignal>
#include <iostream>

#include "cli.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("orvolo-cli"));
    // Ctrl+C ends a watch: the event loop stops and the lock is given back.
    std::signal(SIGINT, [](int) { cli::request_stop(); });
    QStringList args = app.arguments();
    args.removeFirst();
    return cli::run(args, std::cout, std::cerr);
}
