/*
 * Supplies the ring and particle data for the decorated poses, and computes the particle swirl for
 * any moment. Each list is built on its first request and then returned by reference, so callers
 * that want to alter a seed change their own copy. Seeded lists take their numbers from a counted
 * sequence, which makes them the same on every run but ties each value to its position in the
 * sequence. spiralDots() keeps no state between calls: it derives every dot from the time alone,
 * so frames may be asked for in any order.
 */
#include "QuillmarUI/Character/PindleDecor.h"

#include "QuillmarUI/Character/SeededDraw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmar::ui::character {

namespace {

constexpr double kPi = std::numbers::pi;
// A particle lives this long after its birth.
constexpr double kParticleLife = 0.62;

double unitClamp(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// Draws from one seed in order, k = 1, 2, …
class Draws {
public:
    explicit Draws(std::uint32_t seed) : m_seed(seed) {}
    // The counter moves before the draw, so the first k is 1. Inserting, removing or swapping a
    // call changes every value drawn after it from the same object.
    double next() { return seededDraw(m_seed, ++m_k); }

private:
    std::uint32_t m_seed;
    std::uint32_t m_k = 0;
};

} // namespace

const QList<ArcSeed>& PindleDecor::ring6Seeds()
{
    static const QList<ArcSeed> rings = [] {
        QList<ArcSeed> built;
        Draws draws(0xA11CE);
        for (int i = 0; i < 6; ++i) {
            ArcSeed ring;
            // Nine draws per ring, one per statement to keep their order fixed; ring i starts at
            // draw 9i + 1.
            ring.a = 1.3 + 0.1 * draws.next();
            ring.k = 0.05 + 0.4 * draws.next();
            // Steps of 30 degrees cover half a turn, which is enough because an ellipse turned by
            // 180 degrees looks the same.
            ring.tilt = i * kPi / 6 + 0.5 * draws.next();
            ring.speed = 3.0 + 0.7 * draws.next();
            ring.phase = 2 * kPi * draws.next();
            ring.sweep = 0.6 + 0.25 * draws.next();
            // Hues are left unwrapped. With draws of 0.5, ring 5 starts at 315 and spans 90,
            // ending at 405, which hsl() treats as 45.
            ring.hue = 60 * i + 30 * draws.next();
            ring.hueSpan = 60 + 60 * draws.next();
            ring.width = 0.05 + 0.012 * draws.next();
            ring.cx = 0;
            ring.cy = 0.1;
            built.append(ring);
        }
        return built;
    }();
    return rings;
}

const QList<ArcSeed>& PindleDecor::ring4Seeds()
{
    static const QList<ArcSeed> rings = [] {
        // Column i of these arrays describes ring i, and the values below are positional, so they
        // must follow the field order of ArcSeed. The centre x of 0 is only a start value: the
        // play pose overwrites it on its copies to make the rings drift.
        constexpr double a[] = {0.78, 0.98, 1.18, 1.38};
        constexpr double k[] = {0.05, 0.07, 0.09, 0.11};
        constexpr double tilt[] = {-0.62, -0.57, -0.52, -0.47};
        constexpr double phase[] = {0, 0.06, 0.12, 0.18};
        constexpr double hue[] = {95, 157, 219, 281};
        QList<ArcSeed> built;
        for (int i = 0; i < 4; ++i)
            built.append({a[i], k[i], tilt[i], 0.3, phase[i], 0.4, hue[i], 100, 0.05, 0, -0.12});
        return built;
    }();
    return rings;
}

const QList<ArcSeed>& PindleDecor::fanSeeds()
{
    static const QList<ArcSeed> rings = [] {
        QList<ArcSeed> built;
        Draws draws(0xC0E7);
        for (int j = 0; j < 4; ++j) {
            // Runs -1.5, -0.5, 0.5, 1.5, so the rings spread evenly about the nominal values: the
            // radius goes from 0.81175 to 0.88825 around 0.85.
            const double d = j - 1.5;
            ArcSeed ring;
            ring.a = 0.85 * (1 + 0.03 * d);
            ring.k = (3.0 / 17) * (1 + 0.16 * d);
            ring.tilt = 34 * kPi / 180 + 0.035 * d;
            ring.speed = 7.0 / 12;
            // Each ring starts 0.045 rad behind the one before, plus a small seeded shift.
            ring.phase = 0.012 * draws.next() - 0.045 * j;
            ring.sweep = 0.34;
            ring.hue = 85 * j + 20 * draws.next();
            ring.hueSpan = 80;
            ring.width = 0.095;
            ring.cx = 0;
            ring.cy = 0;
            built.append(ring);
        }
        return built;
    }();
    return rings;
}

const QList<PindleDecor::Particle>& PindleDecor::particles()
{
    static const QList<Particle> list = [] {
        QList<Particle> built;
        Draws draws(0xBEEF);
        for (int j = 0; j < 5; ++j) {
            Particle particle;
            particle.birth = 0.2 * j;
            // Angle first, then distance: two draws per particle, in this order.
            particle.angle = 2 * kPi * draws.next();
            particle.rho = 0.58 + 0.18 * draws.next();
            built.append(particle);
        }
        return built;
    }();
    return list;
}

QColor PindleDecor::accent()
{
    return QColor::fromRgbF(36 / 255.0f, 150 / 255.0f, 232 / 255.0f, 1);
}

QList<DotRender> PindleDecor::spiralDots(double t, double s)
{
    const QList<Particle>& all = particles();
    QList<DotRender> dots;
    for (const Particle& particle : all) {
        const double age = t - particle.birth;
        // Only particles alive at `t` give a dot. At t = 0.7 the ages are 0.7, 0.5, 0.3, 0.1 and
        // -0.1, so the first has expired, the last is unborn and three remain.
        if (age < 0 || age > kParticleLife)
            continue;
        // The spiral's radius drops to 75 % every 0.1 s while it turns 100 degrees a second.
        const double shrink = std::pow(0.75, 10 * age);
        const double theta = particle.angle + age * 100 * kPi / 180;
        // At age 0.3 the particle is at 0.42 of its starting distance and has turned 30 degrees.
        const double distance = particle.rho * shrink;
        // Reserved only once a dot is certain, so a time outside the swirl allocates nothing.
        if (dots.isEmpty())
            dots.reserve(all.size());
        DotRender dot;
        dot.x = std::cos(theta) * distance * s;
        dot.y = std::sin(theta) * distance * s;
        // Grows from 0.04 to 0.068 over 0.55 s while the particle moves inwards.
        dot.r = (0.04 + 0.028 * unitClamp(age / 0.55)) * s;
        // Fades in over the first 0.06 s and out over the last 0.08 s, so dots do not pop: ages
        // 0.03 and 0.58 both give 0.5.
        dot.opacity = unitClamp((kParticleLife - age) / 0.08) * unitClamp(age / 0.06);
        // Uses the distance before scaling by `s`, so shading does not depend on size. A distance
        // of 0.58 gives 0.275, and the value nears 1, the full body colour in the painter, towards
        // the centre.
        dot.depth = unitClamp(1 - distance / 0.8);
        dots.append(dot);
    }
    return dots;
}

QColor PindleDecor::hsl(double h, double s, double l)
{
    // fmod keeps the sign of its input, so -30 becomes 330 only after adding 360; the outer fmod
    // brings non-negative hues back below 360.
    const double hue = std::fmod(std::fmod(h, 360.0) + 360, 360.0);
    const double chroma = (1 - std::abs(2 * l - 1)) * s;
    const double sector = hue / 60;
    const double second = chroma * (1 - std::abs(std::fmod(sector, 2.0) - 1));
    double red = 0;
    double green = 0;
    double blue = 0;
    // Hue 330 is sector 5.5 and lands in the default case: with s = 1 and l = 0.5, red is 1, blue
    // 0.5 and green 0.
    switch (int(sector)) {
    case 0:
        red = chroma, green = second;
        break;
    case 1:
        red = second, green = chroma;
        break;
    case 2:
        green = chroma, blue = second;
        break;
    case 3:
        green = second, blue = chroma;
        break;
    case 4:
        red = second, blue = chroma;
        break;
    default:
        red = chroma, blue = second;
        break;
    }
    // Added to all three channels so that the midpoint of the largest and smallest equals `l`.
    const double lift = l - chroma / 2;
    // Kept in range against rounding, which would make the colour invalid.
    return QColor::fromRgbF(float(unitClamp(red + lift)), float(unitClamp(green + lift)), float(unitClamp(blue + lift)),
                            1);
}

} // namespace quillmar::ui::character
