/*
 * Turns geometric descriptions of a body into radii per direction, and radii back into points and
 * painter paths. `superellipseRadii`, `rayRadii` and `circleUnionRadii` make profiles,
 * `roundedOutline` prepares polygons for `rayRadii`, and `lerp` blends two finished silhouettes.
 * For drawing, `outlinePoints` applies rotation, scale and offset, and its points can go on to
 * `smoothPath` or `polygonPath`. All of them use the same direction order, so entry j means the
 * same angle everywhere.
 */
#include "QuillmarUI/Character/Silhouette.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character {

namespace {

constexpr int kCount = Silhouette::kDirections;
constexpr double kTwoPi = 2 * std::numbers::pi;

struct DirectionTables {
    std::array<double, kCount> cos{};
    std::array<double, kCount> sin{};
};

// The language guarantees that concurrent first calls initialise the static once, and nothing
// writes to it later, so readers need no lock.
const DirectionTables& directions()
{
    static const DirectionTables tables = [] {
        DirectionTables built;
        for (int j = 0; j < kCount; ++j) {
            const double theta = double(j) / kCount * kTwoPi;
            built.cos[j] = std::cos(theta);
            built.sin[j] = std::sin(theta);
        }
        return built;
    }();
    return tables;
}

// Entry j of a profile, 1 where the profile is too short.
double entry(const QList<double>& radii, qsizetype j)
{
    return j < radii.size() ? radii[j] : 1.0;
}

// Into [−π, π]; fmod first so that a huge or infinite difference cannot spin the loops.
double shortestTurn(double difference)
{
    difference = std::fmod(difference, kTwoPi);
    while (difference > std::numbers::pi)
        difference -= kTwoPi;
    while (difference < -std::numbers::pi)
        difference += kTwoPi;
    return difference;
}

// The angle of the outward normal of the edge from `from` to `to` (0 for a zero-length edge).
double normalAngle(QPointF from, QPointF to)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    if (dx == 0 && dy == 0)
        return 0;
    // The edge (dx, dy) turned a quarter gives the normal (dy, -dx), hence the swapped arguments.
    // A top edge running right, (1, 0), gives -90°, which is up on screen and so outward for a
    // clockwise outline.
    return std::atan2(-dx, dy);
}

} // namespace

const std::array<double, Silhouette::kDirections>& Silhouette::cosTable()
{
    return directions().cos;
}

const std::array<double, Silhouette::kDirections>& Silhouette::sinTable()
{
    return directions().sin;
}

QList<double> Silhouette::superellipseRadii(double n, double a, double b)
{
    const DirectionTables& d = directions();
    QList<double> radii;
    radii.reserve(kCount);
    for (int j = 0; j < kCount; ++j) {
        // Solves the curve's equation for the distance along direction j. With n = 4.2 and a = b =
        // 1, the radius is 1 along the axes and about 1.2 on the diagonals, which makes the
        // squarish corners.
        const double sum = std::pow(std::abs(d.cos[j] / a), n) + std::pow(std::abs(d.sin[j] / b), n);
        radii.append(std::pow(sum, -1.0 / n));
    }
    return radii;
}

QList<double> Silhouette::rayRadii(const QList<QPointF>& outline, double x0, double y0)
{
    const DirectionTables& d = directions();
    const qsizetype count = outline.size();
    QList<double> radii;
    radii.reserve(kCount);
    for (int j = 0; j < kCount; ++j) {
        const double dx = d.cos[j];
        const double dy = d.sin[j];
        double farthest = 0;
        for (qsizetype k = 1; k <= count; ++k) {
            const QPointF from = outline[k - 1];
            const QPointF to = outline[k % count];
            const double g = from.x();
            const double h = from.y();
            const double l = to.x();
            const double m = to.y();
            const double delta = dx * (m - h) - dy * (l - g);
            // The ray is parallel to the edge, or the edge has no length; dividing by such a
            // `delta` would give a meaningless crossing. The neighbouring edges still supply the
            // corner points.
            if (std::abs(delta) < 1e-9)
                continue;
            // `t` is the distance along the ray and `u` the position along the edge, 0 at `from`
            // and 1 at `to`. Crossings behind the centre have a negative `t` and lose to the
            // initial 0.
            const double t = ((g - x0) * (m - h) - (h - y0) * (l - g)) / delta;
            const double u = (dy * (g - x0) - dx * (h - y0)) / delta;
            if (u >= 0 && u <= 1)
                farthest = std::max(farthest, t);
        }
        radii.append(farthest);
    }
    return radii;
}

QList<QPointF> Silhouette::roundedOutline(const QList<QPointF>& polygon, int n, double rho)
{
    const qsizetype count = polygon.size();
    QList<QPointF> points;
    if (n < 1)
        return points;
    points.reserve(count * (n + 1));
    for (qsizetype i = 0; i < count; ++i) {
        const QPointF previous = polygon[(i + count - 1) % count];
        const QPointF vertex = polygon[i];
        const QPointF next = polygon[(i + 1) % count];
        const double alpha = normalAngle(previous, vertex);
        // `atan2` jumps at ±π, so the raw difference of two normals can be nearly a full turn. The
        // short way round keeps the arc on the corner.
        const double beta = shortestTurn(normalAngle(vertex, next) - alpha);
        // Both ends of the arc are included. The last point of one corner and the first of the
        // next share a normal, so the join between them is the original edge moved out by `rho`. A
        // triangle with n = 10 gives 33 points, each corner turning 120° in steps of 12°.
        for (int step = 0; step <= n; ++step) {
            const double phi = alpha + beta * step / n;
            points.append(vertex + rho * QPointF(std::cos(phi), std::sin(phi)));
        }
    }
    return points;
}

QList<double> Silhouette::circleUnionRadii(const QList<Circle>& circles)
{
    const DirectionTables& d = directions();
    QList<double> radii;
    radii.reserve(kCount);
    for (int j = 0; j < kCount; ++j) {
        double farthest = 0;
        for (const Circle& circle : circles) {
            // `g` is the centre's projection on the ray, and `disc` is negative when the ray's
            // line misses the circle. For centre (0.46, 0.2), radius 0.5 and direction 0: g =
            // 0.46, disc = 0.21, far crossing about 0.92.
            const double g = d.cos[j] * circle.cx + d.sin[j] * circle.cy;
            const double disc = g * g + circle.r * circle.r - (circle.cx * circle.cx + circle.cy * circle.cy);
            if (disc >= 0)
                farthest = std::max(farthest, g + std::sqrt(disc));
        }
        radii.append(farthest);
    }
    return radii;
}

Silhouette Silhouette::lerp(const Silhouette& a, const Silhouette& b, double p)
{
    Silhouette blend;
    blend.radii.reserve(kCount);
    for (int j = 0; j < kCount; ++j) {
        const double from = entry(a.radii, j);
        blend.radii.append(from + (entry(b.radii, j) - from) * p);
    }
    // From 3 to -3 radians the plain difference is -6, but the turn made is about +0.28. The
    // result may leave [-π, π], which does no harm where only its sine and cosine are taken. `p`
    // is not clamped, so values outside 0 to 1 extrapolate.
    blend.rot = a.rot + shortestTurn(b.rot - a.rot) * p;
    blend.cx = a.cx + (b.cx - a.cx) * p;
    blend.cy = a.cy + (b.cy - a.cy) * p;
    blend.sx = a.sx + (b.sx - a.sx) * p;
    blend.sy = a.sy + (b.sy - a.sy) * p;
    return blend;
}

QList<QPointF> Silhouette::outlinePoints(const Silhouette& silhouette, double s)
{
    const DirectionTables& d = directions();
    const double cosRot = std::cos(silhouette.rot);
    const double sinRot = std::sin(silhouette.rot);
    QList<QPointF> points;
    points.reserve(kCount);
    for (int j = 0; j < kCount; ++j) {
        const double r = entry(silhouette.radii, j);
        const double x = r * d.cos[j];
        const double y = r * d.sin[j];
        // Turn first, scale second: `sx` and `sy` then squash along the screen's axes whatever the
        // rotation. Swapping the steps would tilt the squash with the body.
        const double turnedX = x * cosRot - y * sinRot;
        const double turnedY = x * sinRot + y * cosRot;
        points.append(QPointF((silhouette.cx + silhouette.sx * turnedX) * s, (silhouette.cy + silhouette.sy * turnedY) * s));
    }
    return points;
}

QPainterPath Silhouette::smoothPath(const QList<QPointF>& points, double k)
{
    QPainterPath path;
    const qsizetype count = points.size();
    if (count < 3)
        return path;
    // A move, three elements per cubic and the close.
    path.reserve(int(1 + 3 * count + 1));
    // Indices wrap by stepping, not by division: this runs for every character on every frame.
    const QPointF* p = points.constData();
    const auto following = [count](qsizetype i) { return i + 1 == count ? 0 : i + 1; };
    path.moveTo(p[0]);
    qsizetype previous = count - 1;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = following(i);
        const qsizetype afterNext = following(next);
        // The handles on either side of a point both lie along the line between its two
        // neighbours, so adjoining segments share a tangent and the curve has no kink there.
        const QPointF c1 = p[i] + (p[next] - p[previous]) * k;
        const QPointF c2 = p[next] - (p[afterNext] - p[i]) * k;
        path.cubicTo(c1, c2, p[next]);
        previous = i;
    }
    path.closeSubpath();
    return path;
}

double Silhouette::radiusAt(double theta, const QList<double>& radii)
{
    const qsizetype count = radii.size();
    if (count == 0)
        return 1;
    double u = std::fmod(theta / kTwoPi, 1.0);
    // The first `fmod` keeps the sign of `theta`; adding 1 and wrapping again brings it into [0,
    // 1). For -π/2, u goes from -0.25 to 0.75, which is entry 48 of a 64-entry profile.
    u = std::fmod(u + 1, 1.0);
    const double b = u * double(count);
    const double floorB = std::floor(b);
    const auto i = qsizetype(floorB);
    const double here = radii[i % count];
    // The modulo joins the last entry to the first, so there is no step in radius at angle 0.
    return here + (b - floorB) * (radii[(i + 1) % count] - here);
}

QPainterPath Silhouette::polygonPath(const QList<QPointF>& points, double s)
{
    QPainterPath path;
    if (points.size() < 3)
        return path;
    path.reserve(int(points.size() + 1));
    path.moveTo(points[0] * s);
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i] * s);
    path.closeSubpath();
    return path;
}

} // namespace quillmar::ui::character
