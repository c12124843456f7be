#pragma once
// Reveals that let a view develop into itself as a progress goes from 0 to 1: from offset ink
// plates, a dither, a paper grain, a halftone or a block of ASCII characters to the plain view.
// The first four are per-pixel passes on the CPU over the view's rendering (premultiplied, in
// device pixels) in ArtRevealEffect; colour passes read one pixel, the plates read within 6
// points. At progress 1 or more, and under Reduce Transparency or Increase Contrast (read at
// every draw), the view is drawn as it is. The ASCII style samples the view once into a grid of
// at most 20 × 40 brightness cells and draws it in the fixed system font, cross-fading to the
// view from progress 0.35. No view of the program uses them. Main thread only.

#include "models/Coding/Coding.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace quillmar::ui {

class QMEnvironment;

QUILLMAR_ENUM(QMArtReveal, plates, dither, paper, halftone, ascii)

namespace QMTexture {
// 1 for true, 0 for false.
[[nodiscard]] constexpr double unitValue(bool on)
{
    return on ? 1.0 : 0.0;
}
// One reveal stage of a premultiplied ARGB32 `source` into `frame`, `pointPixels` device pixels
// to a point; the ASCII style, progress ≥ 1 and any other format make `frame` the source as it
// is. `frame` keeps its buffer from frame to frame, and may be `source` itself.
void revealImage(const QImage& source, QImage& frame, QMArtReveal style, double progress, double pointPixels);
} // namespace QMTexture

class ArtRevealEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    static constexpr double kPlateOffset = 6;

    ArtRevealEffect(QMEnvironment& environment, QMArtReveal style, double progress = 0, QObject* parent = nullptr);

    [[nodiscard]] QMArtReveal style() const { return m_style; }
    [[nodiscard]] double progress() const { return m_progress; }
    void setProgress(double progress);
    // Whether the last draw was the plain source.
    [[nodiscard]] bool drewPlain() const { return m_drewPlain; }

protected:
    void draw(QPainter* painter) override;

private:
    QMEnvironment& m_environment;
    QMArtReveal m_style;
    double m_progress;
    bool m_drewPlain = true;
    // The last frame developed, whose buffer the next one reuses; let go at the end.
    QImage m_frame;
};

struct QMAsciiGrid {
    int cols = 0;
    int rows = 0;
    // Row-major from the top-left; −1 for an empty spot, else 0 (dark) to 1 (light).
    QList<double> cells;

    // The image sampled into at most `maxColumns` columns (at least 4) and 3 to 40 rows; none
    // for an empty image.
    [[nodiscard]] static std::optional<QMAsciiGrid> sample(const QImage& image, int maxColumns);
};

class QMAsciiCanvas final : public QWidget {
    Q_OBJECT
public:
    // From the lightest (a space) to the darkest.
    static constexpr std::u16string_view kRamp = u" .:-=+*#%@";

    explicit QMAsciiCanvas(QMAsciiGrid grid, QWidget* parent = nullptr);
    [[nodiscard]] const QMAsciiGrid& grid() const { return m_grid; }
    // The ramp's index for a cell value; −1 for an empty cell.
    [[nodiscard]] static int glyphIndex(double value);
    void setShownOpacity(double opacity);
    [[nodiscard]] double shownOpacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMAsciiGrid m_grid;
    double m_opacity = 1;
};

// `content` shown at opacity t = (progress − 0.35) / 0.65 clamped to 0…1, under the ASCII
// canvas at 1 − max(t, 0) while that is above 0. The grid is sampled once, the first time the
// content has a size above 1 × 1, and kept.
class QMAsciiReveal final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 20;

    QMAsciiReveal(QWidget* content, double progress = 0, QWidget* parent = nullptr);

    void setProgress(double progress);
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] double contentOpacity() const;
    // The canvas's opacity; 0 when there is none.
    [[nodiscard]] double overlayOpacity() const;
    [[nodiscard]] const std::optional<QMAsciiGrid>& grid() const { return m_grid; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] QMAsciiCanvas* canvas() const { return m_canvas; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sampleOnce();
    void follow();

    QWidget* m_content;
    QGraphicsOpacityEffect* m_opacity;
    QMAsciiCanvas* m_canvas = nullptr;
    std::optional<QMAsciiGrid> m_grid;
    double m_progress;
};

// Runs a reveal of `target` from 0 to 1 with an ease-out over `duration` seconds each time it
// is shown; 1 at once under Reduce Motion. The ASCII style needs a QMAsciiReveal as `target`.
class ArtRevealOnAppear final : public QObject {
    Q_OBJECT
public:
    ArtRevealOnAppear(QMEnvironment& environment, QWidget* target, QMArtReveal style, double duration);

    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] QVariantAnimation* animation() const { return m_animation; }
    [[nodiscard]] ArtRevealEffect* effect() const { return m_effect; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setProgress(double progress);

    QMEnvironment& m_environment;
    QPointer<QWidget> m_target;
    double m_duration;
    double m_progress = 0;
    ArtRevealEffect* m_effect = nullptr;
    QVariantAnimation* m_animation;
};

} // namespace quillmar::ui
