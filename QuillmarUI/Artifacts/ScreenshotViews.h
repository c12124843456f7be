#pragma once
// A worker's screenshot: a 4:3 tile (the picture cropped to fill, a shimmering placeholder
// while the caller fetches it, "Unavailable" when that failed or the bytes do not decode), and
// a full viewer on black with zoom (1 to 4, rubber-banded past both ends), panning within the
// zoomed picture, double click to zoom to 2.5 and back, a downward drag that dismisses past
// 140 points, a close button and a caption. Pinch is the desktop's zoom gesture where it
// delivers one, and Ctrl with the wheel everywhere; double tap is double click. Bytes are
// decoded within a bound. Neither view fetches or stores anything. `onDismiss` is the viewer's
// last act on an input event; its owner removes it with deleteLater. Main thread only.

#include "QuillmarUI/Motion/QMMotion.h"
#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVariantAnimation;

namespace quillmar::ui {

class QMEnvironment;

struct ScreenshotLoadState {
    enum class Kind { loaded, loading, failed };
    Kind kind = Kind::loading;
    // The encoded picture, for `loaded`.
    QByteArray bytes;

    [[nodiscard]] static ScreenshotLoadState loaded(QByteArray bytes) { return {Kind::loaded, std::move(bytes)}; }
    [[nodiscard]] static ScreenshotLoadState loading() { return {Kind::loading, {}}; }
    [[nodiscard]] static ScreenshotLoadState failed() { return {Kind::failed, {}}; }
    friend bool operator==(const ScreenshotLoadState&, const ScreenshotLoadState&) = default;
};

class ScreenshotThumbnail final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kShimmerSeconds = 1.2;

    ScreenshotThumbnail(QMEnvironment& environment, ScreenshotLoadState state, double width,
                        QWidget* parent = nullptr);

    // Width × 3 × 0.25, halves away from zero.
    [[nodiscard]] static int heightForTileWidth(double width);
    // Half the loading layer's width, at least 48.
    [[nodiscard]] static double bandWidth(double layerWidth);
    // How far the band's centre sits from the layer's at `phase` (−1 … 1).
    [[nodiscard]] static double bandOffset(double layerWidth, double phase);

    void setState(ScreenshotLoadState state);
    [[nodiscard]] const ScreenshotLoadState& state() const { return m_state; }
    [[nodiscard]] double shimmerPhase() const;
    [[nodiscard]] bool shimmerRunning() const { return m_shimmerStart.has_value(); }
    // Whether the unavailable placeholder shows (failed, or bytes that do not decode).
    [[nodiscard]] bool showsUnavailable() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateShimmer();

    QMEnvironment& m_environment;
    ScreenshotLoadState m_state;
    double m_width;
    QImage m_image;
    std::optional<std::chrono::nanoseconds> m_shimmerStart;
    QTimer m_frames;
};

class ScreenshotViewer final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 4.0;
    static constexpr double kDoubleTapScale = 2.5;
    static constexpr double kDismissThreshold = 140;
    static constexpr double kDragStart = 10;

    ScreenshotViewer(QMEnvironment& environment, QByteArray data, QString workerName, std::optional<Date> capturedAt,
                     std::function<void()> onDismiss, QWidget* parent = nullptr);

    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] double lastScale() const { return m_lastScale; }
    [[nodiscard]] QPointF offset() const { return m_offset; }
    [[nodiscard]] QPointF lastOffset() const { return m_lastOffset; }
    [[nodiscard]] double dismissDrag() const { return m_dismissDrag; }
    [[nodiscard]] bool isZoomed() const { return m_scale > kMinScale + 0.01; }
    [[nodiscard]] bool decodes() const { return !m_image.isNull(); }
    [[nodiscard]] double backdropOpacity() const;
    [[nodiscard]] double chromeOpacity() const;
    // The pan bounds at scale `s` for the viewer's size.
    [[nodiscard]] QSizeF panBounds(double s) const;
    // Per axis: inside the bound kept, beyond it the bound plus 35 % of the overshoot.
    [[nodiscard]] static double rubberBand(double value, double bound);
    // The animation the last change ran in.
    [[nodiscard]] const std::optional<QMAnimation>& lastAnimation() const { return m_lastAnimation; }
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QAbstractButton* closeButton() const { return m_close; }

    // The gestures, as the input handlers drive them.
    void pinchChanged(double magnification);
    void pinchEnded();
    void dragChanged(QPointF translation);
    void dragEnded(QPointF translation);
    void doubleTap();
    void dismiss();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shown {
        double scale = 1;
        QPointF offset;
        double dismissDrag = 0;
    };
    [[nodiscard]] Shown target() const { return {m_scale, m_offset, m_dismissDrag}; }
    [[nodiscard]] QPointF clamped(QPointF offset, double s) const;
    // Moves what is drawn to the state: at once, or inside `animation`.
    void present(std::optional<QMAnimation> animation);
    void updateChrome();

    QMEnvironment& m_environment;
    QImage m_image;
    QString m_workerName;
    std::optional<Date> m_capturedAt;
    std::function<void()> m_onDismiss;
    double m_scale = 1;
    double m_lastScale = 1;
    QPointF m_offset;
    QPointF m_lastOffset;
    double m_dismissDrag = 0;
    std::optional<QMAnimation> m_lastAnimation;
    Shown m_shown;
    Shown m_from;
    QVariantAnimation* m_motion = nullptr;
    bool m_pinching = false;
    double m_magnification = 1;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    QAbstractButton* m_close = nullptr;
    QWidget* m_caption = nullptr;
};

} // namespace quillmar::ui
