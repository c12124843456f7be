// The five states that decorate the character with particles or orbiting rings.

#include "QuillmarUI/Character/StatePoses.h"

#include <array>
#include <iterator>

namespace quillmar::ui::character::StatePoses {

namespace {

// clang-format off
constexpr double kLobes[Silhouette::kDirections] = {
    0.7819, 0.8211, 0.8747, 0.944,  1.0223, 1.096,  1.1401, 1.134,  1.0808, 1.0047, 0.9265, 0.8603, 0.8104, 0.773,  0.745,  0.7273,
    0.7151, 0.7118, 0.7148, 0.7245, 0.7427, 0.768,  0.8037, 0.8518, 0.9148, 0.9876, 1.0583, 1.1073, 1.1109, 1.0667, 0.994,  0.9164,
    0.8482, 0.7948, 0.7555, 0.7261, 0.7056, 0.6925, 0.6859, 0.6869, 0.6938, 0.7084, 0.7305, 0.7615, 0.804,  0.8595, 0.9311, 1.0092,
    1.0791, 1.1171, 1.1054, 1.0501, 0.9779, 0.905,  0.845,  0.799,  0.7656, 0.7413, 0.7258, 0.716,  0.7146, 0.7204, 0.733,  0.7528,
};
// clang-format on

double q5(double u)
{
    const double rest = 1 - u;
    const double square = rest * rest;
    return square * square * rest;
}

// A body that shrinks to `smallest` by the end of its fall and grows back over its rise.
QList<double> collapsed(double smallest, double fall, double riseFrom, double rise, double t)
{
    const double b = q5(clamp01(t / fall));
    const double d = q5(clamp01((t - riseFrom) / rise));
    const double e = 1 - (1 - smallest) * (1 - b);
    return QList<double>(Silhouette::kDirections, e + (1 - d) * (1 - e));
}

enum class RingFamily { comet, swirl, orbit };

// The identifier of ring `index` of a family ("cm0", "sw1", "rg5"); the ones every frame asks
// for are made once.
QString ringId(RingFamily family, qsizetype index)
{
    static constexpr QLatin1StringView kPrefixes[] = {QLatin1StringView("cm"), QLatin1StringView("sw"),
                                                      QLatin1StringView("rg")};
    static constexpr qsizetype kKept = 8;
    static const std::array<std::array<QString, kKept>, std::size(kPrefixes)> kept = [] {
        std::array<std::array<QString, kKept>, std::size(kPrefixes)> built;
        for (std::size_t f = 0; f < built.size(); ++f)
            for (qsizetype i = 0; i < kKept; ++i)
                built[f][std::size_t(i)] = kPrefixes[f] + QString::number(i);
        return built;
    }();
    const auto f = std::size_t(family);
    return index < kKept ? kept[f][std::size_t(index)] : QString(kPrefixes[f] + QString::number(index));
}

// One ring per seed, in seed order, drawn at the state time; `opacity(index)`.
template <typename Opacity>
QList<ArcSpec> rings(const QList<ArcSeed>& seeds, qsizetype count, RingFamily family, double t, Opacity&& opacity)
{
    QList<ArcSpec> arcs;
    arcs.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        arcs.append({ringId(family, i), seeds[i], t, opacity(i)});
    return arcs;
}

} // namespace

const QList<double>& lobedProfile()
{
    static const QList<double> profile(std::begin(kLobes), std::end(kLobes));
    return profile;
}

// The body collapses into a spray of particles behind it and grows back.
Pose burst(double t)
{
    Pose pose;
    pose.sil.radii = collapsed(0.166, 0.7, 1.7, 0.7, t);
    pose.dots = PindleDecor::spiralDots(t, 1);
    pose.dotsBehind = true;
    pose.eyeAlpha = clamp01((t - 1.85) / 0.4);
    return pose;
}

// The body shrinks with a small dip while a fan of rings sweeps past.
Pose comet(double t)
{
    Pose pose;
    pose.sil.radii = collapsed(0.129, 0.55, 1.85, 0.6, t);
    pose.sil.cy = 0.035 * std::sin(kPi * clamp01(t / 1.7));
    const QList<ArcSeed>& fan = PindleDecor::fanSeeds();
    const double opacity = clamp01((t - 0.15) * 4) * clamp01((1.95 - t) / 0.3);
    pose.arcs = rings(fan, fan.size(), RingFamily::comet, t, [opacity](qsizetype) { return opacity; });
    pose.eyeAlpha = clamp01((t - 2) / 0.35);
    return pose;
}

// The lobed body under rings drifting from right to left.
Pose play(double t)
{
    Pose pose;
    pose.sil.radii = lobedProfile();
    pose.sil.cy = 0.213;
    pose.gaze = {12, -8, -6};
    pose.split = 15;
    pose.eyes = {{0.18, 0.34, 1, 0}, {0.18, 0.34, 1, 0}};
    const QList<ArcSeed>& fixed = PindleDecor::ring4Seeds();
    const double opacity = clamp01(t / 0.35) * clamp01((2.2 - t) * 2);
    pose.arcs = rings(fixed, fixed.size(), RingFamily::swirl, t, [opacity](qsizetype) { return opacity; });
    for (ArcSpec& arc : pose.arcs)
        arc.seed.cx = 0.45 - 0.42 * t;
    return pose;
}

// The lobed body spins and circles the centre while six rings appear around it one after
// another; between 1.6 s and 2.5 s it rounds into a circle at the centre.
Pose orbit(double t)
{
    const double a = inOut3(clamp01(t / 0.35));
    const double b = inOut3(clamp01((t - 1.6) / 0.9));
    const double theta = -2.5 * kPi * a * t;
    Pose pose;
    const QList<double>& lobes = lobedProfile();
    QList<double> radii;
    radii.reserve(lobes.size());
    for (const double p : lobes)
        radii.append(p + b * (1 - p));
    pose.sil.radii = std::move(radii);
    pose.sil.rot = theta;
    pose.sil.cx = -0.213 * (1 - b) * std::sin(theta);
    pose.sil.cy = 0.213 * (1 - b) * std::cos(theta);
    pose.gaze = {28.49 + 65 * (1 - b) * std::sin(6.5 * t), 32 * b - 4, -13};
    pose.split = 15.46;
    const EyeCfg eye{0.18, 0.34 + 0.07 * b, 1, 0};
    pose.eyes = {eye, eye};
    const QList<ArcSeed>& six = PindleDecor::ring6Seeds();
    const double envelope = clamp01(t / 0.8) * clamp01((3.6 - t) / 0.9);
    pose.arcs = rings(six, six.size(), RingFamily::orbit, t,
                      [envelope, t](qsizetype i) { return envelope * clamp01((t - 0.13 * double(i)) / 0.3); });
    return pose;
}

// Three quick rings around the resting character (its own body and face).
Pose swirl(double t)
{
    Pose pose;
    pose.arcs = swirlRings(PindleDecor::ring6Seeds(), t);
    return pose;
}

QList<ArcSpec> swirlRings(const QList<ArcSeed>& seeds, double t)
{
    const double fade = clamp01((1.22 - t) / 0.34);
    return rings(seeds, std::min<qsizetype>(3, seeds.size()), RingFamily::swirl, t,
                 [fade, t](qsizetype i) { return clamp01((t - 0.06 * double(i)) / 0.14) * fade; });
}

} // namespace quillmar::ui::character::StatePoses
