// How large the control page is drawn.  Qt scales the window by the screen's
// device pixel ratio; what the system asks beyond that (a logical DPI above
// 96, as a larger font setting gives) and the person's own zoom (Ctrl+Plus,
// Ctrl+Minus, Ctrl+0, remembered in the program's settings) multiply into the
// web view's zoom factor, within bounds that keep the page usable.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QScreen;
class QWidget;

namespace zoom_rules {

// The zoom factor given to the web view never leaves these bounds.
inline constexpr double K_MIN_ZOOM = 0.5;
inline constexpr double K_MAX_ZOOM = 3.0;
// The person's zoom moves along these steps; 1 is the page's own size.
inline constexpr double K_STEPS[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
inline constexpr double K_BASE_DPI = 96.0;
// A screen never enlarges the page more than this.
inline constexpr double K_MAX_SCREEN_FACTOR = 3.0;

// The screen's share: logical DPI / 96 to the nearest quarter, from 1 (a
// screen never makes the page smaller than its own size) to
// K_MAX_SCREEN_FACTOR; 1 for a DPI that is not a positive number.
double screen_factor(double logical_dpi);
// A remembered zoom as a step: the nearest one; 1 for what is not a number.
double user_step(double stored);
// The next step up or down from a step; the last one stays.
double step_in(double user);
double step_out(double user);
// The web view's zoom factor: the person's times the screen's, within bounds.
double page_zoom(double user, double screen);

}  // namespace zoom_rules

class PageZoom : public QObject {
    Q_OBJECT
public:
    // `window` gets the keys; `settings_file` remembers the person's zoom;
    // `apply` gives a zoom factor to the web view.
    PageZoom(QWidget* window, const QString& settings_file, std::function<void(double)> apply);

    double user_zoom() const { return user_; }
    double screen_factor() const { return screen_; }
    double zoom() const { return zoom_rules::page_zoom(user_, screen_); }

    void zoom_in();
    void zoom_out();
    void reset();
    // Takes the screen's factor from `screen` (and again when its DPI changes).
    void follow_screen(QScreen* screen);
    // Gives the current zoom to the view again (a new page starts at 100 %).
    void reapply();

private:
    void set_user(double user);

    QString settings_file_;
    std::function<void(double)> apply_;
    double user_ = 1.0;
    double screen_ = 1.0;
    QPointer<QScreen> screen_followed_;
    QMetaObject::Connection dpi_connection_;
};
