#pragma once
// The choreography of each animation state (what `StateDef::pose` points at), the easing the
// choreographies are written in, and the fixed outlines they share. Every pose is a pure
// function of t, the seconds since its state began (never negative).

#include "QuillmarUI/Character/AnimationStates.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character::StatePoses {

inline constexpr double kPi = std::numbers::pi;

[[nodiscard]] inline double clamp01(double u)
{
    return std::clamp(u, 0.0, 1.0);
}

[[nodiscard]] inline double frac(double u)
{
    return u - std::floor(u);
}

// Eases out: fast start, slow end.
[[nodiscard]] inline double out3(double u)
{
    const double rest = 1 - u;
    return 1 - rest * rest * rest;
}

// Eases in and out, of a clamped u.
[[nodiscard]] inline double inOut3(double u)
{
    if (u < 0.5)
        return 4 * u * u * u;
    const double rest = 2 - 2 * u;
    return 1 - rest * rest * rest / 2;
}

// The plain states.
[[nodiscard]] Pose idle(double t);
[[nodiscard]] Pose thinking(double t);
[[nodiscard]] Pose wink(double t);
[[nodiscard]] Pose wide(double t);
[[nodiscard]] Pose alert(double t);
[[nodiscard]] Pose notify(double t);
[[nodiscard]] Pose exclaim(double t);
[[nodiscard]] Pose jump(double t);

// The decorated states.
[[nodiscard]] Pose burst(double t);
[[nodiscard]] Pose comet(double t);
[[nodiscard]] Pose play(double t);
[[nodiscard]] Pose orbit(double t);
[[nodiscard]] Pose swirl(double t);

// The three-lobed body of play and orbit (peaks near directions 6, 28 and 49).
[[nodiscard]] const QList<double>& lobedProfile();
// The swirl's rings drawn from `seeds`: the first three of them (all when fewer), "sw0", …
[[nodiscard]] QList<ArcSpec> swirlRings(const QList<ArcSeed>& seeds, double t);

} // namespace quillmar::ui::character::StatePoses
