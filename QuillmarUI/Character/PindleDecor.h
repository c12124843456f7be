#pragma once
// The character's decorations: dots (sparks, the particle swirl) and coloured rings orbiting it
// in 3-D, with the fixed seeded ring and particle lists the effect poses read (built once on
// first use, read-only afterwards, safe to read from any thread), the swirl, the HSL colour
// function and the rig's accent colour.

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QString>

#include <optional>

namespace quillmar::ui::character {

struct DotRender {
    // Unit space in a pose; frame space (unit space × 100) in a frame.
    double x = 0;
    double y = 0;
    double r = 0;
    double opacity = 1;
    // Absent: the painter picks the colour.
    std::optional<QColor> color;
    // 0 … 1: the painter shades its default dot colour by it; absent: unshaded.
    std::optional<double> depth;
    // A custom shape in unit space around the centre, drawn instead of a circle.
    std::optional<QPainterPath> path;
    // Degrees, the custom shape's rotation.
    double rot = 0;

    friend bool operator==(const DotRender&, const DotRender&) = default;
};

// One ring: a circle of radius `a` seen at an inclination, its arc turning in its own plane.
struct ArcSeed {
    double a = 0;
    // Apparent minor-to-major axis ratio (0 edge-on, 1 face-on).
    double k = 0;
    // The major axis's rotation in the picture, radians.
    double tilt = 0;
    // Turns per second of the drawn arc.
    double speed = 0;
    // Start angle of the arc at t = 0, radians.
    double phase = 0;
    // Length of the arc as a fraction of a full turn.
    double sweep = 0;
    // Hue at the start of the gradient and its change across it, degrees.
    double hue = 0;
    double hueSpan = 0;
    double width = 0;
    double cx = 0;
    double cy = 0;

    friend bool operator==(const ArcSeed&, const ArcSeed&) = default;
};

struct ArcSpec {
    // The ring's identity for drawing and blending.
    QString id;
    ArcSeed seed;
    // Seconds of ring motion.
    double t = 0;
    double opacity = 1;

    friend bool operator==(const ArcSpec&, const ArcSpec&) = default;
};

namespace PindleDecor {

// One particle of the swirl: born at `birth` seconds, at `angle` radians and distance `rho`.
struct Particle {
    double birth = 0;
    double angle = 0;
    double rho = 0;

    friend bool operator==(const Particle&, const Particle&) = default;
};

// Six seeded rings.
[[nodiscard]] const QList<ArcSeed>& ring6Seeds();
// Four fixed rings.
[[nodiscard]] const QList<ArcSeed>& ring4Seeds();
// Four seeded rings in a fan.
[[nodiscard]] const QList<ArcSeed>& fanSeeds();
// The swirl's five particles, born 0.2 s apart.
[[nodiscard]] const QList<Particle>& particles();
// The rig's accent colour (the notification dot's).
[[nodiscard]] QColor accent();
// The particle swirl at `t` seconds at scale `s`: at most five dots, none outside 0 … 1.42 s.
[[nodiscard]] QList<DotRender> spiralDots(double t, double s);
// Hue in degrees (wrapped into [0, 360)), saturation and lightness in 0 … 1; opacity 1.
[[nodiscard]] QColor hsl(double h, double s, double l);

} // namespace PindleDecor

} // namespace quillmar::ui::character
