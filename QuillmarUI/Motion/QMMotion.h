#pragma once
// The few named animations the whole interface moves with. Each is a value: an easing curve
// and a duration in seconds. A spring is its damped step response (response in seconds,
// damping fraction) run until it stays within 0.1 % of the target, as a custom easing curve
// over that duration. Every reduce-aware form gives the one shared `reduced` animation when
// Reduce Motion is on. Durations reach the animations through QMEnvironment::milliseconds.

#include <QEasingCurve>

namespace quillmar::ui {

struct QMAnimation {
    QEasingCurve easing;
    double seconds = 0;
};

namespace QMMotion {

inline constexpr double slowDuration = 1.2;
// The per-item delay step of staggered entrances.
inline constexpr double staggerStep = 0.04;

// Ease-out 0.12 s.
[[nodiscard]] QMAnimation press();
// Ease-out 0.18 s.
[[nodiscard]] QMAnimation standard();
// Spring, response 0.32, damping 0.85.
[[nodiscard]] QMAnimation snappy();
// Spring, response 0.35, damping 1 (no overshoot).
[[nodiscard]] QMAnimation settle();
// Spring, response 0.45, damping 0.65.
[[nodiscard]] QMAnimation bouncy();
// Linear 0.3 s.
[[nodiscard]] QMAnimation linear();
// Ease-in-out 0.2 s: the one animation used under Reduce Motion, created once and shared.
[[nodiscard]] const QMAnimation& reduced();

[[nodiscard]] QMAnimation press(bool reduceMotion);
[[nodiscard]] QMAnimation standard(bool reduceMotion);
[[nodiscard]] QMAnimation snappy(bool reduceMotion);
[[nodiscard]] QMAnimation settle(bool reduceMotion);
[[nodiscard]] QMAnimation bouncy(bool reduceMotion);
// The reduce-aware `standard`.
[[nodiscard]] QMAnimation quick(bool reduceMotion);

// The damped spring's step response at `seconds` (1 is the target).
[[nodiscard]] double springResponse(double response, double damping, double seconds);
// How long the spring takes to stay within 0.1 % of its target.
[[nodiscard]] double springSettlingTime(double response, double damping);

} // namespace QMMotion

} // namespace quillmar::ui
