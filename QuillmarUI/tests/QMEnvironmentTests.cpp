// The accessibility and power settings against stand-ins for the portal and
// power-profiles-daemon on a private bus (also standing in for the system bus).

#include "TestBus.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

TEST(QMEnvironment, ReadsTheDesktopSettings)
{
    struct Case {
        const char* name;
        QString nameSpace;
        QString key;
        QVariant value;
        bool reduceMotion;
        bool increaseContrast;
    };
    // Animations work in reverse: the setting off, or a duration factor of 0, turns reduceMotion
    // on. Contrast counts as an unsigned 1 but not as the text "1", which leaves the flag off.
    const std::vector<Case> cases = {
        {"animations off", QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false, true, false},
        {"animations on", QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true, false, false},
        {"duration factor 0", QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), 0.0, true, false},
        {"duration factor 1", QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"), 1.0, false, false},
        {"contrast 1", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), QVariant::fromValue(quint32(1)), false, true},
        {"contrast as text", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), QStringLiteral("1"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBus bus;
        ASSERT_TRUE(bus.isRunning());
        StandInPortal portal(bus.connect(QStringLiteral("portal")));
        portal.setValue(c.nameSpace, c.key, c.value);

        QMEnvironment environment(bus.connect(QStringLiteral("app")), QDBusConnection(QStringLiteral("none")));
        // One read for each of the three settings named in the cases, whichever of them the portal
        // has a value for.
        ASSERT_TRUE(waitFor([&] { return portal.readCount() == 3; }));
        // The answers travel back after the reads were counted: wait for the expected values
        // (a busy machine can take longer than any fixed pause), then for a late change.
        EXPECT_TRUE(waitFor([&] {
            return environment.reduceMotion() == c.reduceMotion && environment.increaseContrast() == c.increaseContrast;
        }));
        // Where both flags are expected to stay off, the wait above succeeds at once, so this
        // pause is what gives a wrong late answer time to show.
        QTest::qWait(100);

        EXPECT_EQ(environment.reduceMotion(), c.reduceMotion);
        EXPECT_EQ(environment.increaseContrast(), c.increaseContrast);
        // None of these settings touches the transparency flag, and there is no connection to a
        // power daemon here.
        EXPECT_FALSE(environment.reduceTransparency());
        EXPECT_FALSE(environment.lowPower());
    }
}

TEST(QMEnvironment, FollowsThePowerProfile)
{
    TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    StandInPowerProfiles power(bus.connect(QStringLiteral("power")), QStringLiteral("balanced"));
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), bus.connect(QStringLiteral("system")));
    // Attached before the first reply is handled, so a needless signal for the balanced start
    // would be counted too.
    QSignalSpy lowPower(&environment, &QMEnvironment::lowPowerChanged);
    QTest::qWait(100);
    EXPECT_FALSE(environment.lowPower());

    power.setProfile(QStringLiteral("power-saver"));
    ASSERT_TRUE(waitFor([&] { return environment.lowPower(); }));
    power.setProfile(QStringLiteral("balanced"));
    ASSERT_TRUE(waitFor([&] { return !environment.lowPower(); }));
    // One signal for entering power-saver and one for leaving it.
    EXPECT_EQ(lowPower.count(), 2);
}

TEST(QMEnvironment, StartsInPowerSaverWhenTheDaemonSaysSo)
{
    TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    StandInPowerProfiles power(bus.connect(QStringLiteral("power")), QStringLiteral("power-saver"));
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), bus.connect(QStringLiteral("system")));
    // The profile never changes in this test, so the flag can only come from reading the daemon's
    // current value at start-up.
    EXPECT_TRUE(waitFor([&] { return environment.lowPower(); }));
}

TEST(QMEnvironment, WithoutServicesEverythingIsOff)
{
    TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Both connections are live but nobody answers on them, which is a different case from the
    // unopened "none" connections elsewhere.
    QMEnvironment environment(bus.connect(QStringLiteral("app")), bus.connect(QStringLiteral("system")));
    QTest::qWait(200);
    EXPECT_FALSE(environment.reduceMotion());
    EXPECT_FALSE(environment.increaseContrast());
    EXPECT_FALSE(environment.lowPower());
}

TEST(QMEnvironment, SettersEmitOnlyForChanges)
{
    // With no bus on either side, only the setters can change a flag, so the counts below are
    // theirs alone.
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    QSignalSpy transparency(&environment, &QMEnvironment::reduceTransparencyChanged);
    QSignalSpy motion(&environment, &QMEnvironment::reduceMotionChanged);

    // False is already the starting value and the second true below repeats the first, so of the
    // three transparency calls only the middle one emits.
    environment.setReduceTransparency(false);
    environment.setReduceTransparency(true);
    environment.setReduceTransparency(true);
    environment.setReduceMotion(true);

    EXPECT_EQ(transparency.count(), 1);
    EXPECT_EQ(motion.count(), 1);
    EXPECT_TRUE(environment.reduceTransparency());
}

} // namespace
} // namespace quillmar::ui::tests
