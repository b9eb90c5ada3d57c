#include "page_zoom.h"

#include <QKeySequence>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zoom_rules {

double screen_factor(double logical_dpi)
{
    if (!std::isfinite(logical_dpi) || logical_dpi <= 0)
        return 1.0;
    // In quarters: screens that report 100 dpi for 96 keep the page sharp.
    const double quarters = std::round(logical_dpi / K_BASE_DPI * 4) / 4;
    return std::clamp(quarters, 1.0, K_MAX_SCREEN_FACTOR);
}

double user_step(double stored)
{
    if (!std::isfinite(stored))
        return 1.0;
    // Brought within the steps first: far outside, all distances round alike.
    const double wanted = std::clamp(stored, K_STEPS[0], *std::rbegin(K_STEPS));
    double best = 1.0;
    for (double step : K_STEPS)
        if (std::abs(step - wanted) < std::abs(best - wanted))
            best = step;
    return best;
}

double step_in(double user)
{
    const double current = user_step(user);
    for (double step : K_STEPS)
        if (step > current)
            return step;
    return current;
}

double step_out(double user)
{
    const double current = user_step(user);
    for (auto it = std::rbegin(K_STEPS); it != std::rend(K_STEPS); ++it)
        if (*it < current)
            return *it;
    return current;
}

double page_zoom(double user, double screen)
{
    const double by_screen = std::isfinite(screen) && screen > 0 ? screen : 1.0;
    return std::clamp(user_step(user) * by_screen, K_MIN_ZOOM, K_MAX_ZOOM);
}

}  // namespace zoom_rules

namespace {

const QString K_ZOOM_KEY = QStringLiteral("page/zoom");

}  // namespace

PageZoom::PageZoom(QWidget* window, const QString& settings_file, std::function<void(double)> apply)
    : QObject(window), settings_file_(settings_file), apply_(std::move(apply))
{
    if (!settings_file_.isEmpty()) {
        QSettings settings(settings_file_, QSettings::IniFormat);
        bool ok = false;
        const double stored = settings.value(K_ZOOM_KEY).toDouble(&ok);
        user_ = ok ? zoom_rules::user_step(stored) : 1.0;
    }
    // Ctrl+= is Ctrl+Plus without Shift on most keyboards; the keypad's keys
    // come to the same shortcuts.
    auto key = [this, window](const QKeySequence& seq, void (PageZoom::*slot)()) {
        auto* s = new QShortcut(seq, window);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
        connect(s, &QShortcut::activatedAmbiguously, this, slot);
    };
    key(QKeySequence(Qt::CTRL + Qt::Key_Plus), &PageZoom::zoom_in);
    key(QKeySequence(Qt::CTRL + Qt::Key_Equal), &PageZoom::zoom_in);
    key(QKeySequence(Qt::CTRL + Qt::Key_Minus), &PageZoom::zoom_out);
    key(QKeySequence(Qt::CTRL + Qt::Key_0), &PageZoom::reset);
}

void PageZoom::zoom_in()
{
    set_user(zoom_rules::step_in(user_));
}

void PageZoom::zoom_out()
{
    set_user(zoom_rules::step_out(user_));
}

void PageZoom::reset()
{
    set_user(1.0);
}

void PageZoom::set_user(double user)
{
    user_ = zoom_rules::user_step(user);
    if (!settings_file_.isEmpty()) {
        QSettings settings(settings_file_, QSettings::IniFormat);
        settings.setValue(K_ZOOM_KEY, user_);
    }
    reapply();
}

void PageZoom::follow_screen(QScreen* screen)
{
    if (screen != screen_followed_) {
        disconnect(dpi_connection_);
        screen_followed_ = screen;
        if (screen)
            dpi_connection_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                      [this](qreal dpi) {
                                          screen_ = zoom_rules::screen_factor(dpi);
                                          reapply();
                                      });
    }
    screen_ = zoom_rules::screen_factor(screen ? screen->logicalDotsPerInch() : zoom_rules::K_BASE_DPI);
    reapply();
}

void PageZoom::reapply()
{
    if (apply_)
        apply_(zoom());
}
