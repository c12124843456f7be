#pragma once
// Surface textures. The grain is a fixed 128 × 128 noise tile (one per device pixel ratio,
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

} // namespace QMTexture

} // namespace quillmar::ui
