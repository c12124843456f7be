#pragma once
// Surface textures, drawn on the CPU. The grain is a fixed 128 × 128 noise tile (one per device pixel ratio,
// from a fixed seed) drawn tiled at a given opacity; like every texture it steps aside under
// Reduce Transparency or Increase Contrast, drawing nothing at all. Main thread only.

#include <QImage>
#include <QPainterPath>

class QPainter;

namespace quillmar::ui {

class QMEnvironment;

namespace QMTexture {

inline constexpr int kGrainTileSize = 128;

// True when either setting asks for plain surfaces.
[[nodiscard]] constexpr bool isSuppressed(bool reduceTransparency, bool increaseContrast)
{
    return reduceTransparency || increaseContrast;
}
[[nodiscard]] bool isSuppressed(const QMEnvironment& environment);

// The noise tile for `dpr`: 128 × 128 device pixels, the same on every call.
[[nodiscard]] const QImage& grainTile(qreal dpr);

// Lays the grain over `area` at `opacity`, clipped to it; nothing when suppressed.
void drawGrain(QPainter& painter, const QPainterPath& area, double opacity, const QMEnvironment& environment);
// The same without the environment's gate.
void drawGrain(QPainter& painter, const QPainterPath& area, double opacity);

// The crawl's period in seconds: its time is folded by it in double precision, so the pattern
// moves at every frame however late the clock reads.
inline constexpr double kCrawlPeriod = 60;
// An ordered dither over a premultiplied ARGB32 image in place: each colour channel snapped to a
// few levels through a 4 × 4 Bayer matrix that drifts with `time`, mixed in at `intensity`
// (0 leaves the image as it is). Alpha is kept. Any other format is left alone.
void ditherCrawl(QImage& premultiplied, double time, double intensity);
// A halftone over a premultiplied ARGB32 image in place, in cells of `cell` device pixels: each
// cell's ink is gathered into a round dot whose area follows its darkness, opened up to the
// image as `progress` goes to 1 (1 or more leaves it as it is).
void halftone(QImage& premultiplied, double progress, int cell);

} // namespace QMTexture

} // namespace quillmar::ui
