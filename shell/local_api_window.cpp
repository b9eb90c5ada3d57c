// The window's part of the local API: it keeps the host and opens the Local
// API window (Ctrl+Shift+L).
#include <QKeySequence>
#include <QShortcut>

#include "api_host.h"
#include "local_api_dialog.h"
#include "main_window.h"

void MainWindow::start_local_api()
{
    local_api_ = new LocalApiHost(control_, {}, this);
    auto* key = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_L), this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, &MainWindow::open_local_api_dialog);
}

void MainWindow::open_local_api_dialog()
{
    if (!local_api_)
        return;
    for (const QPointer<QWidget>& p : subwindows_)
        if (auto* w = qobject_cast<LocalApiDialog*>(p.data())) {
            w->raise();
            w->activateWindow();
            return;
        }
    auto* dialog = new LocalApiDialog(local_api_, this);
    register_subwindow(dialog);
    dialog->show();
}
