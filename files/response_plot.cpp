#include "response_plot.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor K_BACKGROUND(0x25, 0x25, 0x25);
const QColor K_GRID(0x44, 0x44, 0x44);
const QColor K_ZERO_LINE(0x77, 0x77, 0x77);
const QColor K_AXIS_TEXT(0xc8, 0xc8, 0xc8);

constexpr double K_GRID_FREQS[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

QString hz_label(double hz)
{
    if (hz >= 1000)
        return QString::number(hz / 1000.0) + "k";
    return QString::number(hz);
}

// A step for about five to eight level lines over the span.
double level_step(double span)
{
    for (double step : {3.0, 5.0, 10.0, 20.0, 50.0}) {
        if (span / step <= 8)
            return step;
    }
    return 100.0;
}

}  // namespace

ResponsePlot::ResponsePlot(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ResponsePlot::set_ranges(double low_hz, double high_hz, double min_db, double max_db)
{
    low_hz_ = low_hz;
    high_hz_ = high_hz;
    min_db_ = min_db;
    max_db_ = max_db;
    update();
}

void ResponsePlot::set_level_limits(double lowest_db, double highest_db)
{
    lowest_db_ = lowest_db;
    highest_db_ = highest_db;
    update();
}

void ResponsePlot::set_series(std::vector<Series> series)
{
    series_ = std::move(series);
    update();
}

void ResponsePlot::set_empty_text(const QString& text)
{
    empty_text_ = text;
    update();
}

std::pair<double, double> ResponsePlot::level_range() const
{
    double low = min_db_, high = max_db_;
    for (const Series& s : series_) {
        for (const auto& [hz, db] : s.points) {
            if (hz < low_hz_ || hz > high_hz_ || !std::isfinite(db))
                continue;
            low = std::min(low, db);
            high = std::max(high, db);
        }
    }
    low = std::max(low, lowest_db_);
    high = std::min(high, highest_db_);
    const double step = level_step(high - low);
    return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

QRectF ResponsePlot::plot_area() const
{
    const QFontMetrics fm(font());
    const double left = fm.horizontalAdvance(QStringLiteral("-100 dB")) + 10;
    const double bottom = fm.height() + 8;
    return QRectF(left, 8, std::max(10.0, width() - left - 12), std::max(10.0, height() - 8 - bottom));
}

QPointF ResponsePlot::to_pixel(double hz, double db) const
{
    const QRectF area = plot_area();
    const auto [low, high] = level_range();
    const double x = (std::log10(hz) - std::log10(low_hz_)) / (std::log10(high_hz_) - std::log10(low_hz_));
    const double y = (high - db) / (high - low);
    return {area.left() + x * area.width(), area.top() + y * area.height()};
}

void ResponsePlot::draw_grid(QPainter& painter, const QRectF& area) const
{
    const auto [low, high] = level_range();
    const double step = level_step(high - low);
    const QFontMetrics fm(font());
    painter.setPen(K_GRID);
    for (double hz : K_GRID_FREQS) {
        if (hz < low_hz_ || hz > high_hz_)
            continue;
        const double x = to_pixel(hz, 0).x();
        painter.setPen(K_GRID);
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(K_AXIS_TEXT);
        const QString text = hz_label(hz);
        painter.drawText(QPointF(x - fm.horizontalAdvance(text) / 2.0, area.bottom() + fm.ascent() + 4), text);
    }
    for (double db = low; db <= high + 1e-9; db += step) {
        const double y = to_pixel(low_hz_, db).y();
        painter.setPen(std::fabs(db) < 1e-9 ? K_ZERO_LINE : K_GRID);
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(K_AXIS_TEXT);
        const QString text = QStringLiteral("%1 dB").arg(db);
        painter.drawText(QPointF(area.left() - fm.horizontalAdvance(text) - 5, y + fm.ascent() / 2.0 - 1), text);
    }
    const QString unit = QStringLiteral("Hz");
    painter.drawText(QPointF(area.right() - fm.horizontalAdvance(unit), area.bottom() - 4), unit);
    painter.setPen(K_GRID);
    painter.drawRect(area);
}

void ResponsePlot::draw_legend(QPainter& painter, const QRectF& area) const
{
    const QFontMetrics fm(font());
    double y = area.top() + 6;
    for (const Series& s : series_) {
        if (s.name.isEmpty())
            continue;
        QPen pen(s.color, 2, s.dashed ? Qt::DashLine : Qt::SolidLine);
        painter.setPen(pen);
        const double line_y = y + fm.height() / 2.0;
        painter.drawLine(QPointF(area.left() + 8, line_y), QPointF(area.left() + 30, line_y));
        painter.setPen(K_AXIS_TEXT);
        painter.drawText(QPointF(area.left() + 36, y + fm.ascent()), s.name);
        y += fm.height() + 2;
    }
}

void ResponsePlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), K_BACKGROUND);
    const QRectF area = plot_area();
    draw_grid(painter, area);

    bool drawn = false;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    for (const Series& s : series_) {
        QPainterPath path;
        bool open = false;
        for (const auto& [hz, db] : s.points) {
            if (hz < low_hz_ || hz > high_hz_ || !std::isfinite(db)) {
                open = false;
                continue;
            }
            const QPointF p = to_pixel(hz, db);
            if (open) {
                path.lineTo(p);
            } else {
                path.moveTo(p);
                open = true;
            }
        }
        if (path.isEmpty())
            continue;
        painter.setPen(QPen(s.color, 2, s.dashed ? Qt::DashLine : Qt::SolidLine));
        painter.drawPath(path);
        drawn = true;
    }
    painter.setClipping(false);
    if (!drawn && !empty_text_.isEmpty()) {
        painter.setPen(K_AXIS_TEXT);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, empty_text_);
    }
    draw_legend(painter, area);
}
