#include "QuillmarUI/Character/AnimationStates.h"

#include "QuillmarUI/Character/PindleSkins.h"
#include "QuillmarUI/Character/StatePoses.h"

#include <cmath>

namespace quillmar::ui::character {

namespace StatePoses {

namespace {

// The exclamation mark's lean, degrees.
constexpr double kLean = 17.7;

// Rises over the first quarter of its phase, holds 1 and drops to 0 at half.
double pulse(double p)
{
    return p < 0.5 ? clamp01(1 - std::cos(2 * kPi * p)) : 0;
}

// The alert bar: a rounded stem seen from its centre.
const QList<double>& barProfile()
{
    static const QList<double> profile =
        Silhouette::rayRadii(PindleSkins::hullOfTwoCircles({0, -0.2535}, 0.1345, {0, 0.2535}, 0.1345), 0, 0);
    return profile;
}

// The alert's drop under the bar: a disc with a small tail below it.
const QPainterPath& dropPath()
{
    static const QPainterPath path =
        Silhouette::polygonPath(PindleSkins::hullOfTwoCircles({0, 0}, 0.118, {0, 0.172}, 0.012), 1);
    return path;
}

// The upright exclamation mark's stem, a wedge narrowing downwards, seen from its centre.
const QList<double>& stemProfile()
{
    static const QList<double> profile =
        Silhouette::rayRadii(PindleSkins::hullOfTwoCircles({0, -0.505}, 0.132, {0, 0.13}, 0.075), 0, -0.1875);
    return profile;
}

DotRender plainDot(double x, double y, double r, double opacity)
{
    DotRender dot;
    dot.x = x;
    dot.y = y;
    dot.r = r;
    dot.opacity = opacity;
    return dot;
}

Pose withFace(const HeadGaze& gaze, double split, const EyeCfg& first, const EyeCfg& second)
{
    Pose pose;
    pose.gaze = gaze;
    pose.split = split;
    pose.eyes = {first, second};
    return pose;
}

} // namespace

} // namespace StatePoses

const QList<double>& Pose::roundRadii()
{
    static const QList<double> radii(Silhouette::kDirections, 1.0);
    return radii;
}

const QHash<StateId, StateDef>& StateDef::table()
{
    static const QHash<StateId, StateDef> definitions = [] {
        constexpr std::optional<double> none;
        // clang-format off
        const StateDef rows[] = {
            {StateId::idle,     2.4, none, 0.45, false, true,  true,  &StatePoses::idle},
            {StateId::thinking, 2.6, none, 0.4,  true,  false, false, &StatePoses::thinking},
            {StateId::wink,     1.6, none, 0.3,  true,  true,  false, &StatePoses::wink},
            {StateId::wide,     1.8, none, 0.55, true,  true,  false, &StatePoses::wide},
            {StateId::alert,    2.4, 2.0,  0.45, false, false, false, &StatePoses::alert},
            {StateId::notify,   2.2, none, 0.5,  true,  true,  false, &StatePoses::notify},
            {StateId::exclaim,  2.0, none, 0.45, false, false, false, &StatePoses::exclaim},
            {StateId::burst,    2.6, 2.4,  0.4,  false, false, false, &StatePoses::burst},
            {StateId::comet,    2.4, 2.4,  0.45, false, false, false, &StatePoses::comet},
            {StateId::play,     2.0, none, 0.5,  true,  false, false, &StatePoses::play},
            {StateId::orbit,    3.4, 2.5,  0.6,  false, false, false, &StatePoses::orbit},
            {StateId::swirl,    1.3, 1.3,  0.3,  true,  true,  true,  &StatePoses::swirl},
            {StateId::jump,     1.0, 0.95, 0.25, false, true,  true,  &StatePoses::jump},
        };
        // clang-format on
        QHash<StateId, StateDef> built;
        built.reserve(std::size(rows));
        for (const StateDef& row : rows)
            built.insert(row.id, row);
        return built;
    }();
    return definitions;
}

const QHash<StateId, double>& StateDef::restTimes()
{
    static const QHash<StateId, double> times = {
        {StateId::idle, 1.0},   {StateId::thinking, 1.1}, {StateId::wink, 0.8},  {StateId::wide, 0.8},
        {StateId::alert, 0.75}, {StateId::notify, 0.9},   {StateId::exclaim, 0.8}, {StateId::burst, 0.45},
        {StateId::comet, 1.15}, {StateId::play, 0.9},     {StateId::orbit, 1.2}, {StateId::swirl, 0.5},
        {StateId::jump, 0.4},
    };
    return times;
}

namespace StatePoses {

Pose idle(double)
{
    return {};
}

// A row of three pulsing dots, the body being the middle one, spreading out at the start.
Pose thinking(double t)
{
    const double spread = 0.3 + 0.7 * out3(clamp01(t / 0.3));
    const auto side = [](double x, double q) { return plainDot(x, 0, 0.165 * (1 + 0.25 * q), 0.55 + 0.45 * q); };
    Pose pose;
    pose.sil.radii = QList<double>(Silhouette::kDirections, 0.165 * (1 + 0.25 * pulse(frac((t - 0.5) / 1.5))));
    pose.sil.cx = -0.013;
    pose.dots = {side(-0.557 * spread, pulse(frac(t / 1.5))), side(0.532 * spread, pulse(frac((t - 1) / 1.5)))};
    pose.eyeAlpha = 0;
    return pose;
}

Pose wink(double)
{
    return withFace({-5.37, 4.55, 6.7}, 16.25, {0.236, 0.464, 1, 0}, {0.447, 0.089, 1, 0});
}

Pose wide(double)
{
    return withFace({6.92, -21.96, 11.6}, 18.43, {0.356, 0.875, 1, 0}, {0.356, 0.875, 1, 0});
}

// A leaning exclamation mark that slides across and back, with a slight wobble that never stops.
Pose alert(double t)
{
    const double a = inOut3(clamp01(t / 1.5));
    const double b = clamp01((t - 1.6) / 0.4);
    const double x0 = 0.1 * b + (0.82 * a - 0.087) * (1 - b);
    const double wobble = 0.005 * std::sin(5 * kPi * t);
    const double lean = kLean * kPi / 180;
    Pose pose;
    pose.sil.radii = barProfile();
    pose.sil.rot = lean;
    pose.sil.cx = x0;
    pose.sil.cy = -0.325 - wobble;
    // The drop sits 0.58 below the bar centre along the leaning axis.
    DotRender drop = plainDot(x0 - 0.58 * std::sin(lean), -0.325 + 0.58 * std::cos(lean) + 2.8 * wobble, 0.118, 1);
    drop.path = dropPath();
    drop.rot = kLean;
    pose.dots = {drop};
    pose.eyeAlpha = 0;
    return pose;
}

// A badge on the upper right of the rim that pops and settles in 0.45 s.
Pose notify(double t)
{
    Pose pose = withFace({-21.94, -5.82, -12.2}, 18.89, {0.505, 0.498, 1, 0}, {0.505, 0.498, 1, 0});
    const double u = clamp01(t / 0.45);
    const double rho = u < 1 ? 0.15 * (1 + (1 - 0.35 * u) * 0.14 * std::sin(kPi * u)) : 0.15;
    const double angle = 42 * kPi / 180;
    pose.notif = NotifBadge{1.003 * std::cos(angle), -1.003 * std::sin(angle), rho, rho + 0.054};
    return pose;
}

// An upright exclamation mark.
Pose exclaim(double)
{
    Pose pose;
    pose.sil.radii = stemProfile();
    pose.sil.cy = -0.1875;
    pose.dots = {plainDot(-0.012, 0.526, 0.113, 1)};
    pose.eyeAlpha = 0;
    return pose;
}

// Squash, leap, stretch on the way down, land and settle.
Pose jump(double t)
{
    double squash = 0;
    double height = 0;
    if (t < 0.14) {
        const double k = out3(clamp01(t / 0.14));
        squash = 0.16 * k;
        height = -0.05 * k;
    } else if (t < 0.4) {
        const double u = clamp01((t - 0.14) / 0.26);
        squash = (1 - u) * (0.16 - 0.14 * std::min(2.2 * u, 1.0));
        height = 0.47 * (1 - std::pow(1 - u, 5)) - 0.05;
    } else if (t < 0.66) {
        const double u = clamp01((t - 0.4) / 0.26);
        squash = -0.06;
        height = 0.42 * (1 - u) * (1 - u);
    } else if (t < 0.82) {
        squash = 0.22 * std::sin(kPi * clamp01((t - 0.66) / 0.16));
    } else {
        const double u = clamp01((t - 0.82) / 0.18);
        squash = 0.05 * (1 - u) * std::cos(2 * kPi * u);
    }
    Pose pose;
    pose.sil.sx = 1 + 0.55 * squash;
    pose.sil.sy = 1 - squash;
    pose.offY = -height;
    return pose;
}

} // namespace StatePoses

} // namespace quillmar::ui::character
