#pragma once
// The background of the application's windows: the palette's canvas colour under three soft
// radial glows (top, warm highlight, bottom), finished with a faint grain.
//
// Its form follows the environment: Reduce Transparency → one flat fill; otherwise the four
// layers, static (the default), or drifting with the date when "companion.canvasDrift" is
// on and neither Reduce Motion nor low power holds. The drift repaints every 0.2 s, and only
// while the window shows and is not minimised. Increase Contrast removes the grain.

#include "models/Foundation/Date.h"

#include <QPointF>
#include <QTimer>
#include <QWidget>

namespace quillmar::ui {

class QMEnvironment;

class QMCanvas final : public QWidget {
    Q_OBJECT
public:
    enum class Form { flat, staticWithGrain, staticWithoutGrain, drifting };
    enum Layer { base = 1, topGlow = 2, highlight = 4, bottomGlow = 8, grain = 16, allLayers = 31 };

    struct Drift {
        double dx1 = 0;
        double dy1 = 0;
        double dx2 = 0;
        double dy2 = 0;
        friend bool operator==(const Drift&, const Drift&) = default;
    };
    // A radial glow: centre in pixels, radius in pixels.
    struct Glow {
        QPointF centre;
        double radius = 0;
    };
    struct Geometry {
        Glow top;
        Glow highlight;
        Glow bottom;
    };

    static constexpr int kTickMilliseconds = 200;

    explicit QMCanvas(QMEnvironment& environment, QWidget* parent = nullptr);

    [[nodiscard]] Form form() const;
    [[nodiscard]] bool isDrifting() const { return m_tick.isActive(); }

    // The drift at a date (seconds since 2001-01-01 UTC), the same for every canvas.
    [[nodiscard]] static Drift driftAt(Date date);
    // Where the glows sit in an area of `size` with `drift`.
    [[nodiscard]] static Geometry geometry(QSizeF size, const Drift& drift);
    // Draws the canvas of `form` over `rect`, leaving out layers not in `layers`.
    static void paintCanvas(QPainter& painter, const QRectF& rect, Form form, const Drift& drift,
                            int layers = allLayers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTicking();

    QMEnvironment& m_environment;
    QTimer m_tick;
    QWidget* m_watchedWindow = nullptr;
};

} // namespace quillmar::ui
