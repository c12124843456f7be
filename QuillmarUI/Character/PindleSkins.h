#pragma once
// What sets one worker's character apart from another's at rest: its body outline (nine shapes,
// each a 64-entry radius profile in the directions of `Silhouette`) and its colour (sixteen).
// Both tables are built once on first use and read-only afterwards; the profiles may be read
// from any thread, colours are resolved where they are drawn (main thread).

#include "models/Coding/Coding.h"

#include <QColor>
#include <QList>
#include <QPointF>

namespace quillmar::ui::character::PindleSkins {

QUILLMAR_ENUM(ShapeId, cercle, galet, squircle, capsule, triangle, hexagone, nuage, goutte, oeuf)
QUILLMAR_ENUM(ColorId, encre, brun, rouge, orange, ambre, vert, turquoise, bleu, violet, rose, gris, creme, dore, citron,
              emeraude, cyan)

// The shape's profile; `cercle`'s for a shape the table lacks.
[[nodiscard]] const QList<double>& radii(ShapeId shape);
// The colour in the palette and appearance in force; black for a colour the table lacks.
[[nodiscard]] QColor color(ColorId id);
// The profile scaled so that its largest entry is `peak`; unchanged when empty or when no
// entry is above 0.
[[nodiscard]] QList<double> normalize(const QList<double>& profile, double peak);
// The outline around two circles: 49 points on the far side of the first, then 49 on the far
// side of the second.
[[nodiscard]] QList<QPointF> hullOfTwoCircles(QPointF c1, double r1, QPointF c2, double r2);

} // namespace quillmar::ui::character::PindleSkins
