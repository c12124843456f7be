// The named animations and the haptics' rate limit.

#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::ui::tests {
namespace {

// Samples the easing curves of the named animations, compares their durations with fixed figures,
// and drives the haptic limit from a clock moved by hand. The sampler takes the highest value over
// 1001 evenly spaced points, which tells a spring that overshoots 1.0 from one that does not.
// Nothing waits in real time: durations are read as numbers, and a haptic counts as played when
// the environment has recorded the current instant for it.
double largest(const QEasingCurve& curve)
{
    double most = 0;
    for (int i = 0; i <= 1000; ++i)
        most = std::max(most, curve.valueForProgress(i / 1000.0));
    return most;
}

TEST(QMMotion, Curves)
{
    EXPECT_NEAR(QMMotion::standard().easing.valueForProgress(0.5), 0.684643, 1e-3);
    EXPECT_DOUBLE_EQ(QMMotion::standard().seconds, 0.18);
    EXPECT_DOUBLE_EQ(QMMotion::press().seconds, 0.12);
    EXPECT_NEAR(QMMotion::reduced().easing.valueForProgress(0.5), 0.5, 1e-3);

    const QMAnimation settle = QMMotion::settle();
    EXPECT_LE(largest(settle.easing), 1.0);
    EXPECT_GT(largest(QMMotion::bouncy().easing), 1.01);
    EXPECT_GT(largest(QMMotion::snappy().easing), 1.0);
    for (const QMAnimation& spring : {QMMotion::snappy(), settle, QMMotion::bouncy()}) {
        EXPECT_EQ(spring.easing.valueForProgress(1.0), 1.0);
        // The value at 1.0 is exact, so the curve has to be within 0.0011 of it just before, or
        // the motion would end in a jump.
        EXPECT_NEAR(spring.easing.valueForProgress(0.999), 1.0, 0.0011);
        EXPECT_LT(spring.easing.valueForProgress(0.05), 0.2);
    }
    // A critically damped spring of response 0.35 s settles to 0.1 % in about 0.46 s.
    EXPECT_NEAR(settle.seconds, 0.35 / (2 * 3.14159265) * 9.23, 0.01);
}

TEST(QMMotion, ReduceMotionGivesTheOneReducedAnimation)
{
    const std::function<QMAnimation(bool)> forms[] = {
        [](bool r) { return QMMotion::press(r); },   [](bool r) { return QMMotion::standard(r); },
        [](bool r) { return QMMotion::snappy(r); },  [](bool r) { return QMMotion::settle(r); },
        [](bool r) { return QMMotion::bouncy(r); },  [](bool r) { return QMMotion::quick(r); },
    };
    EXPECT_EQ(&QMMotion::reduced(), &QMMotion::reduced());
    for (const auto& form : forms) {
        const QMAnimation reduced = form(true);
        EXPECT_EQ(reduced.easing, QMMotion::reduced().easing);
        EXPECT_DOUBLE_EQ(reduced.seconds, 0.2);
        // Without this a form that ignored its flag and always took 0.2 s would pass.
        EXPECT_NE(form(false).seconds, 0.2);
    }
    EXPECT_EQ(QMMotion::quick(false).easing, QMMotion::standard().easing);
}

TEST(QMMotion, DurationsGoThroughTheEnvironment)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    EXPECT_EQ(environment.milliseconds(QMMotion::standard()), 180);
    environment.setAnimationScale(0);
    EXPECT_EQ(environment.milliseconds(QMMotion::standard()), 0);
}

TEST(QMHaptics, OnePerSemanticEveryTwoSeconds)
{
    using QMHaptics::Semantic;
    ManualClock clock;
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                              clock);
    const auto start = clock.continuousNow();
    const auto playAt = [&](double seconds, Semantic semantic) {
        // Times count from start, so the clock moves by the gap to the target: from 1.0 to 2.5 it
        // advances 1.5 s. The calls below therefore run in rising order.
        clock.advance(start + std::chrono::nanoseconds(qint64(seconds * 1e9)) - clock.continuousNow());
        QMHaptics::play(environment, semantic);
        // A refused haptic leaves the older instant in place, so the comparison fails.
        return environment.lastHaptic(semantic) == clock.continuousNow();
    };
    EXPECT_TRUE(playAt(0, Semantic::success));
    EXPECT_FALSE(playAt(1.0, Semantic::success));
    // This is 2.5 s after the one played at 0 but only 1.5 s after the refusal at 1.0, so a
    // refusal must not restart the wait.
    EXPECT_TRUE(playAt(2.5, Semantic::success));
    EXPECT_TRUE(playAt(4.5, Semantic::success)) << "exactly 2 s after the last let through";
    EXPECT_TRUE(playAt(4.6, Semantic::warning)) << "each semantic on its own";
    EXPECT_FALSE(playAt(4.7, Semantic::success));

    // The wall clock set back changes nothing: the limit runs on the continuous clock.
    clock.set(clock.now().addingSeconds(-3600));
    // Exactly 2 s after the warning at 4.6, though the wall clock now reads almost an hour earlier
    // than it did then.
    EXPECT_TRUE(playAt(6.6, Semantic::warning));
}

} // namespace
} // namespace quillmar::ui::tests
