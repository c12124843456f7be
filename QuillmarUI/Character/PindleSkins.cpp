/*
 * Builds the body profiles and colour tokens and hands them out by enumerator. Each outline starts
 * as a formula, a polygon, a set of circles or a literal table, and the `Silhouette` kit turns the
 * geometric ones into radii per direction. Some are then scaled to a chosen peak so that the
 * shapes look alike in size. `radii` and `color` index function-local tables by enumerator value,
 * so table order and enum order must agree.
 */
#include "QuillmarUI/Character/PindleSkins.h"

#include "QuillmarUI/Character/Silhouette.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character {

namespace {

using PindleSkins::ColorId;
using PindleSkins::ShapeId;

// The table sizes follow the enums. A shape added to the enum without a `set` call in
// `buildShapes` passes the bounds check in `radii` and returns an empty profile.
constexpr std::size_t kShapes = rawValuesOf<ShapeId>().size();
constexpr std::size_t kColors = rawValuesOf<ColorId>().size();

// clang-format off
constexpr double kEggProfile[Silhouette::kDirections] = {
    0.8369, 0.8424, 0.8497, 0.8585, 0.8674, 0.8775, 0.8878, 0.8983, 0.9089, 0.9185, 0.9288, 0.9374, 0.9445, 0.9504, 0.9543, 0.9559,
    0.9555, 0.9519, 0.9466, 0.9389, 0.9302, 0.9193, 0.9085, 0.8969, 0.8852, 0.8734, 0.8625, 0.8513, 0.8411, 0.8325, 0.8243, 0.8179,
    0.8137, 0.8112, 0.8102, 0.8128, 0.8178, 0.8262, 0.8374, 0.8518, 0.8702, 0.8922, 0.9169, 0.9446, 0.9741, 1.0023, 1.0267, 1.0433,
    1.0481, 1.0393, 1.0216, 0.9970, 0.9697, 0.9418, 0.9169, 0.8949, 0.8760, 0.8604, 0.8490, 0.8394, 0.8337, 0.8314, 0.8305, 0.8326,
};
// clang-format on

// `count` points at `radius` and angles 0, 360/count, … degrees, turning towards positive y.
QList<QPointF> regularPolygon(int count, double radius)
{
    QList<QPointF> points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * std::numbers::pi * i / count;
        points.append(radius * QPointF(std::cos(angle), std::sin(angle)));
    }
    return points;
}

// A circle with a two-lobed and a three-lobed wave added. The phases differ, so the lobes do not
// line up and the outline is slightly irregular. The waves add at most 0.11 either way, so the
// radius stays positive before scaling.
QList<double> pebble()
{
    QList<double> profile;
    profile.reserve(Silhouette::kDirections);
    for (int j = 0; j < Silhouette::kDirections; ++j) {
        const double a = 2 * std::numbers::pi * j / Silhouette::kDirections;
        profile.append(1 + 0.075 * std::cos(2 * a + 0.5) + 0.035 * std::cos(3 * a + 2.1));
    }
    return PindleSkins::normalize(profile, 1.02);
}

std::array<QList<double>, kShapes> buildShapes()
{
    std::array<QList<double>, kShapes> shapes;
    const auto set = [&shapes](ShapeId shape, QList<double> profile) { shapes[std::size_t(shape)] = std::move(profile); };
    set(ShapeId::cercle, QList<double>(Silhouette::kDirections, 1.0));
    set(ShapeId::galet, pebble());
    set(ShapeId::squircle, PindleSkins::normalize(Silhouette::superellipseRadii(4.2, 1, 1), 1.15));
    set(ShapeId::capsule,
        Silhouette::rayRadii(PindleSkins::hullOfTwoCircles({-0.42, 0}, 0.62, {0.42, 0}, 0.62), 0, 0));
    // The corners lie 0.78 from the origin and run clockwise on screen, the order in which
    // `roundedOutline` grows outwards. With 0.34 added, a corner reaches 1.12 and a flat side 0.39
    // + 0.34 = 0.73.
    const QList<QPointF> triangle = {{0, -0.78}, {0.6755, 0.39}, {-0.6755, 0.39}};
    set(ShapeId::triangle, Silhouette::rayRadii(Silhouette::roundedOutline(triangle, 10, 0.34), 0, 0));
    set(ShapeId::hexagone, Silhouette::rayRadii(Silhouette::roundedOutline(regularPolygon(6, 0.78), 10, 0.26), 0, 0));
    // The origin must lie inside at least one circle, or some directions could get radius 0. Here
    // the third circle covers it: its centre is about 0.30 away and its radius is 0.6.
    const QList<Silhouette::Circle> cloud = {
        {-0.44, 0.2, 0.54}, {0.46, 0.2, 0.5}, {0.02, 0.3, 0.6}, {-0.24, -0.3, 0.48}, {0.3, -0.24, 0.44}};
    set(ShapeId::nuage, PindleSkins::normalize(Silhouette::circleUnionRadii(cloud), 1.02));
    set(ShapeId::goutte,
        PindleSkins::normalize(
            Silhouette::rayRadii(PindleSkins::hullOfTwoCircles({0, 0.28}, 0.66, {0, -0.96}, 0.05), 0, 0), 1.04));
    set(ShapeId::oeuf, PindleSkins::normalize(QList<double>(std::begin(kEggProfile), std::end(kEggProfile)), 1.02));
    return shapes;
}

// Entries are matched to `ColorId` by position alone, so a new colour goes at the same place here
// as in the enum.
std::array<QMColorToken, kColors> buildColors()
{
    const auto fixed = [](int red, int green, int blue) { return QMColorToken::uniform(rgb(red, green, blue)); };
    // clang-format off
    return {
        QMColor::encre,
        fixed(139, 94, 60),   // brun
        fixed(232, 72, 63),   // rouge
        fixed(240, 138, 36),  // orange
        fixed(240, 180, 41),  // ambre
        fixed(62, 207, 142),  // vert
        fixed(47, 191, 160),  // turquoise
        fixed(59, 147, 240),  // bleu
        fixed(139, 92, 246),  // violet
        fixed(225, 82, 176),  // rose
        fixed(163, 163, 163), // gris
        fixed(241, 239, 233), // creme
        fixed(210, 160, 18),  // dore
        fixed(134, 184, 27),  // citron
        fixed(31, 174, 109),  // emeraude
        fixed(34, 168, 196),  // cyan
    };
    // clang-format on
}

} // namespace

const QList<double>& PindleSkins::radii(ShapeId shape)
{
    static const std::array<QList<double>, kShapes> shapes = buildShapes();
    const auto index = std::size_t(shape);
    return index < shapes.size() ? shapes[index] : shapes[std::size_t(ShapeId::cercle)];
}

QColor PindleSkins::color(ColorId id)
{
    // The table holds tokens rather than finished colours; resolving on each call lets the result
    // follow a change of palette.
    static const std::array<QMColorToken, kColors> colors = buildColors();
    const auto index = std::size_t(id);
    return index < colors.size() ? colors[index].resolve() : QColor(Qt::black);
}

QList<double> PindleSkins::normalize(const QList<double>& profile, double peak)
{
    if (profile.isEmpty())
        return profile;
    const double largest = *std::max_element(profile.cbegin(), profile.cend());
    if (!(largest > 0))
        return profile;
    // One factor for all entries keeps the proportions. The egg's largest entry is 1.0481, so a
    // peak of 1.02 scales everything by about 0.973.
    const double factor = peak / largest;
    QList<double> scaled;
    scaled.reserve(profile.size());
    for (const double r : profile)
        scaled.append(r * factor);
    return scaled;
}

QList<QPointF> PindleSkins::hullOfTwoCircles(QPointF c1, double r1, QPointF c2, double r2)
{
    const QPointF between = c2 - c1;
    const double base = std::atan2(between.y(), between.x());
    const double distance = std::hypot(between.x(), between.y());
    // `alpha` is the angle between the line of centres and the two tangent points, the same on
    // both circles, so the straight joins touch both smoothly. For radii 0.66 and 0.05 at distance
    // 1.24 the ratio is 0.49 and `alpha` about 60°. The clamp covers one circle inside the other,
    // where the inner one's arc shrinks to a point; the lower bound on `distance` covers
    // coincident centres.
    const double alpha = std::acos(std::clamp((r1 - r2) / std::max(distance, 0.000001), -1.0, 1.0));
    const auto on = [](QPointF centre, double radius, double angle) {
        return centre + radius * QPointF(std::cos(angle), std::sin(angle));
    };
    QList<QPointF> outline;
    outline.reserve(98);
    for (int i = 0; i <= 48; ++i)
        outline.append(on(c1, r1, base + alpha + (2 * std::numbers::pi - 2 * alpha) * i / 48));
    for (int i = 0; i <= 48; ++i)
        outline.append(on(c2, r2, base - alpha + 2 * alpha * i / 48));
    return outline;
}

} // namespace quillmar::ui::character
