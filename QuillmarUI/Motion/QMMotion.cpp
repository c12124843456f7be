/*
 * Builds the named animations from fixed easing curves with set durations and from springs sampled
 * through their closed-form step response. For a spring, springSettlingTime first turns response
 * and damping into a duration; the easing function then maps progress 0 to 1 onto that time and
 * evaluates springResponse there. The overloads taking reduceMotion choose between these and one
 * shared curve.
 */
#include "QuillmarUI/Motion/QMMotion.h"

#include <QPointF>

#include <array>
#include <cmath>
#include <numbers>

namespace quillmar::ui::QMMotion {

namespace {

constexpr double kTolerance = 0.001;

struct Spring {
    double response;
    double damping;
};

// The position is the template index: snappy takes 0, settle 1 and bouncy 2, so reordering the
// rows would swap their motion.
constexpr std::array<Spring, 3> kSprings = {{{0.32, 0.85}, {0.35, 1.0}, {0.45, 0.65}}};

double settlingTimeOf(const Spring& spring)
{
    return springSettlingTime(spring.response, spring.damping);
}

// One easing function per spring: QEasingCurve takes a plain function pointer.
template <size_t Index>
qreal springCurve(qreal progress)
{
    static const double duration = settlingTimeOf(kSprings[Index]);
    // The ends are pinned: at the settling time the response may still be up to 0.1 % off, and the
    // last frame has to land exactly on 1.
    if (progress >= 1)
        return 1;
    if (progress <= 0)
        return 0;
    return springResponse(kSprings[Index].response, kSprings[Index].damping, progress * duration);
}

template <size_t Index>
QMAnimation springAnimation()
{
    // Found by walking the response, so worked out once per spring.
    static const double seconds = settlingTimeOf(kSprings[Index]);
    QEasingCurve curve;
    curve.setCustomType(&springCurve<Index>);
    return {curve, seconds};
}

QMAnimation curveAnimation(QEasingCurve::Type type, double seconds)
{
    return {QEasingCurve(type), seconds};
}

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

} // namespace

double springResponse(double response, double damping, double seconds)
{
    const double omega = 2 * std::numbers::pi / response;
    const double t = seconds;
    // At a damping of 1 omegaD would be 0 and the formula below would divide by it, so critical
    // damping has its own form; values above 1 are treated as 1.
    if (damping >= 1) {
        const double decay = std::exp(-omega * t);
        return 1 - decay * (1 + omega * t);
    }
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    const double decay = std::exp(-damping * omega * t);
    return 1 - decay * (std::cos(omegaD * t) + damping * omega / omegaD * std::sin(omegaD * t));
}

double springSettlingTime(double response, double damping)
{
    // Past the envelope bound the response can no longer leave the band; walk back from
    // there to the last moment it was outside.
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::min(damping, 1.0);
    double bound = 0;
    if (damping >= 1) {
        bound = 1;
        while (std::exp(-omega * bound) * (1 + omega * bound) > kTolerance)
            bound *= 1.5;
    } else {
        // Solves envelope = tolerance for the time, which needs a damping above 0. For response
        // 0.32 and damping 0.85, omega is about 19.6 and the bound about 0.45 s.
        bound = std::log(1 / (kTolerance * std::sqrt(1 - zeta * zeta))) / (zeta * omega);
    }
    constexpr double step = 1e-4;
    for (double t = bound; t > 0; t -= step) {
        if (std::abs(1 - springResponse(response, damping, t)) > kTolerance)
            return t + step;
    }
    return step;
}

QMAnimation press()
{
    return {bezier({0, 0}, {0.58, 1}), 0.12};
}

QMAnimation standard()
{
    return {bezier({0, 0}, {0.58, 1}), 0.18};
}

QMAnimation snappy()
{
    return springAnimation<0>();
}

QMAnimation settle()
{
    return springAnimation<1>();
}

QMAnimation bouncy()
{
    return springAnimation<2>();
}

QMAnimation linear()
{
    return curveAnimation(QEasingCurve::Linear, 0.3);
}

const QMAnimation& reduced()
{
    static const QMAnimation shared{bezier({0.42, 0}, {0.58, 1}), 0.2};
    return shared;
}

QMAnimation press(bool reduceMotion)
{
    return reduceMotion ? reduced() : press();
}

QMAnimation standard(bool reduceMotion)
{
    return reduceMotion ? reduced() : standard();
}

QMAnimation snappy(bool reduceMotion)
{
    return reduceMotion ? reduced() : snappy();
}

QMAnimation settle(bool reduceMotion)
{
    return reduceMotion ? reduced() : settle();
}

QMAnimation bouncy(bool reduceMotion)
{
    return reduceMotion ? reduced() : bouncy();
}

QMAnimation quick(bool reduceMotion)
{
    return standard(reduceMotion);
}

} // namespace quillmar::ui::QMMotion
