#pragma once
// Painted pixels kept for reuse: a drawing that depends only on what its key says is painted
// once into a transparent pixmap (at the painter's device pixel ratio) and afterwards copied.
// The copy is taken only where it lands exactly as the drawing would: the painter maps the
// area to whole device pixels with no transform beyond a translation and the device's own
// scale, at full opacity, composing source over; anywhere else the drawing is painted directly,
// and so is a drawing too large for the cache to keep.
// The key must name everything the drawing reads (sizes, resolved colours, texts, fonts,
// accessibility settings); the area's size and the device pixel ratio are added to it here.
// Pixmaps live in the application's pixmap cache. Main thread only.

#include <QByteArray>
#include <QFont>
#include <QPainter>
#include <QRect>

#include <functional>

namespace quillmar::ui::QMPaintCache {

// Paints `paint` (in coordinates where `area`'s top left is the origin) at `area`'s top left,
// from the cache when it may. Returns whether the cached pixels were used (painted once first
// when missing).
bool draw(QPainter& painter, const QRect& area, const QByteArray& key, const std::function<void(QPainter&)>& paint);

// Whether a copy lands exactly where the painter would draw `area` now.
[[nodiscard]] bool copiesExactly(const QPainter& painter, const QRect& area);

// While bypassed, everything is painted directly (to compare the copies with what they stand for).
void setBypassed(bool bypassed);
[[nodiscard]] bool isBypassed();

// A colour as key bytes (its resolved RGBA).
[[nodiscard]] QByteArray colourKey(const QColor& colour);
// A font as key bytes (its description). Spelling a font out costs more than the copy it keys,
// so the spellings of the last few hundred fonts asked for are kept.
[[nodiscard]] QByteArray fontKey(const QFont& font);

} // namespace quillmar::ui::QMPaintCache
