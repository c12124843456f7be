#pragma once
// The worker character's body as a closed blob in polar form: a radius for each of 64 fixed
// directions around the centre, turned by `rot`, moved by (`cx`, `cy`) and scaled by `sx`
// and `sy` after the turn; and the small geometry kit the skins, poses and renderer build it
// with. Unit space: radius 1 is the nominal body radius, x grows right and y grows down.
// Direction j is the angle j/64 of a full turn (j = 0 along +x, clockwise on screen).
//
// A profile shorter than 64 entries reads radius 1 where its entries are missing. Every
// function is pure and safe to call from any thread; the direction tables are built once.

#include <QList>
#include <QPainterPath>
#include <QPointF>

#include <array>

namespace quillmar::ui::character {

struct Silhouette {
    static constexpr int kDirections = 64;

    QList<double> radii;
    double rot = 0;
    double cx = 0;
    double cy = 0;
    double sx = 1;
    double sy = 1;

    friend bool operator==(const Silhouette&, const Silhouette&) = default;

    struct Circle {
        double cx = 0;
        double cy = 0;
        double r = 0;
    };

    // cos θj and sin θj of the 64 directions.
    [[nodiscard]] static const std::array<double, kDirections>& cosTable();
    [[nodiscard]] static const std::array<double, kDirections>& sinTable();

    // The superellipse (|x/a|^n + |y/b|^n = 1) about the origin.
    [[nodiscard]] static QList<double> superellipseRadii(double n, double a, double b);
    // The farthest crossing of a ray from (x0, y0) with the closed outline in each direction;
    // 0 where a direction crosses nothing ahead of the centre.
    [[nodiscard]] static QList<double> rayRadii(const QList<QPointF>& outline, double x0, double y0);
    // The polygon grown by `rho` with round corners: the n + 1 points of each vertex's corner
    // arc, in vertex order (an outline turning clockwise on screen grows outwards).
    [[nodiscard]] static QList<QPointF> roundedOutline(const QList<QPointF>& polygon, int n, double rho);
    // The union of the circles seen from the origin: the farthest far crossing, else 0.
    [[nodiscard]] static QList<double> circleUnionRadii(const QList<Circle>& circles);
    // The plain blend from `a` (p = 0) to `b` (p = 1); the rotation turns the short way round.
    [[nodiscard]] static Silhouette lerp(const Silhouette& a, const Silhouette& b, double p);
    // The 64 outline points at scale `s` (the centre offset is scaled too).
    [[nodiscard]] static QList<QPointF> outlinePoints(const Silhouette& silhouette, double s);
    // A closed curve of cubic segments through every point (uniform Catmull-Rom at k = 1/6);
    // empty below three points.
    [[nodiscard]] static QPainterPath smoothPath(const QList<QPointF>& points, double k);
    // The radius in direction `theta` (relative to the silhouette's rotation), interpolated
    // linearly around the closed profile; 1 for an empty profile.
    [[nodiscard]] static double radiusAt(double theta, const QList<double>& radii);
    // The closed polygon through the points at scale `s`; empty below three points.
    [[nodiscard]] static QPainterPath polygonPath(const QList<QPointF>& points, double s);
};

} // namespace quillmar::ui::character
