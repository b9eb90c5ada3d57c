// A frequency response plot for the native windows: a logarithmic frequency
// axis (Hz) and a level axis (dB), drawn with QPainter.
#pragma once

#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class ResponsePlot : public QWidget {
    Q_OBJECT

public:
    struct Series {
        QString name;  // shown in the legend
        QColor color;
        std::vector<std::pair<double, double>> points;  // (Hz, dB), in frequency order
        bool dashed = false;
    };

    explicit ResponsePlot(QWidget* parent = nullptr);

    // The level axis covers at least this range and grows to hold every
    // point; frequencies outside `low_hz` to `high_hz` are not drawn.
    void set_ranges(double low_hz, double high_hz, double min_db, double max_db);
    // The level axis never grows beyond these (a deep notch would squash
    // everything else); what lies outside is cut at the edge.
    void set_level_limits(double lowest_db, double highest_db);
    void set_series(std::vector<Series> series);
    // A line shown in the middle when there is nothing to draw.
    void set_empty_text(const QString& text);

    const std::vector<Series>& series() const { return series_; }
    // The level range the axis shows now.
    std::pair<double, double> level_range() const;
    // Position of a point in widget coordinates (for tests).
    QPointF to_pixel(double hz, double db) const;

    QSize sizeHint() const override { return {560, 220}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF plot_area() const;
    void draw_grid(class QPainter& painter, const QRectF& area) const;
    void draw_legend(class QPainter& painter, const QRectF& area) const;

    double low_hz_ = 10.0;
    double high_hz_ = 20000.0;
    double min_db_ = -15.0;
    double max_db_ = 15.0;
    double lowest_db_ = -1000.0;
    double highest_db_ = 1000.0;
    QString empty_text_;
    std::vector<Series> series_;
};
