// The yardstick for what the program itself costs: a maximized window with
// one web view and nothing else.  With a page and --bars it also sets the
// page's twelve bars every 100 ms from a timer, as moving meters would.
//   bare_view [--bars] [page.htm]
#include <QApplication>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

static QString meter_document(QRandomGenerator& random)
{
    auto level = [&] { return QString::number(-60.0 + random.bounded(600) / 10.0, 'f', 1); };
    QString inputs;
    for (int k = 0; k < 4; ++k)
        inputs += QStringLiteral("%1{\"inputMeter\":%2}").arg(k ? QStringLiteral(",") : QString(), level());
    QString channels;
    for (int c = 0; c < 8; ++c)
        channels += QStringLiteral("%1{\"OutMeter\":%2%3}")
                        .arg(c ? QStringLiteral(",") : QString(), level(),
                             c == 0 ? QStringLiteral(",\"input\":[") + inputs + QStringLiteral("]") : QString());
    return QStringLiteral("{\"context\":{\"channels\":[%1]}}").arg(channels);
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    bool bars = false;
    QString page;
    for (const QString& a : app.arguments().mid(1)) {
        if (a == QLatin1String("--bars"))
            bars = true;
        else if (a.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: bare_view [--bars] [page.htm]\n");
            return 2;
        } else
            page = a;
    }
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("Bare web view"));
    view.showMaximized();
    view.load(page.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl::fromLocalFile(page));
    QRandomGenerator random(7);
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        view.page()->runJavaScript(QStringLiteral("updateUI('%1')").arg(meter_document(random)));
    });
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        if (bars)
            timer.start();
    });
    return app.exec();
}
