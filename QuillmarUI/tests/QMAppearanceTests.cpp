// The appearance against a stand-in desktop portal on a private bus.

#include "LogCapture.h"
#include "TestBus.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace quillmar::ui::tests {
namespace {

const QColor kLightWindow(239, 239, 239);
// The two greys lie far apart on either side of the middle, so the fallback reads one clearly as
// dark and the other clearly as light.
const QColor kDarkWindow(30, 30, 30);
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kScheme = QStringLiteral("color-scheme");

// A window that counts how often it is painted.
class CountingWindow final : public QWidget {
public:
    // Reset by the test once the first paint is over, so that later paints can be told from it.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// The order of the members matters: the defaults need the folder's path and both connections need
// the bus. Destruction runs the other way round, so the connections go before the bus and the
// defaults before the folder.
struct AppearanceFixture {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    TestBus bus;
    QDBusConnection portalSide = bus.connect(QStringLiteral("portal"));
    QDBusConnection appSide = bus.connect(QStringLiteral("app"));
};

TEST(QMAppearance, TakesTheDesktopSchemeFromThePortal)
{
    struct Case {
        const char* name;
        QVariant value;
        QColor platformWindow;
        bool dark;
        // False when the value has a type the appearance refuses, in which case the platform
        // colour decides.
        bool answered;
    };
    // For accepted values the platform window is the opposite of the expected result, so the
    // fallback cannot pass for the portal's answer. For refused values the light window itself
    // gives the expected light result.
    const std::vector<Case> cases = {
        {"1 is dark", QVariant::fromValue(quint32(1)), kLightWindow, true, true},
        {"2 is light", QVariant::fromValue(quint32(2)), kDarkWindow, false, true},
        {"0 is light", QVariant::fromValue(quint32(0)), kDarkWindow, false, true},
        {"wrapped twice", variant(QVariant::fromValue(quint32(1))), kLightWindow, true, true},
        {"text is not a scheme", QVariant(QStringLiteral("dark")), kLightWindow, false, false},
        {"a signed integer is not a scheme", QVariant::fromValue(qint32(1)), kLightWindow, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus and settings file for each case keep one case's portal and value out of the
        // next.
        AppearanceFixture fixture;
        ASSERT_TRUE(fixture.bus.isRunning());
        // The capture has to exist before the appearance does, since the refusal may be logged as
        // soon as the first answer arrives.
        quillmar::tests::LogCapture log("com.quillmar.companion.appearance");
        StandInPortal portal(fixture.portalSide);
        portal.setValue(kAppearance, kScheme, c.value);

        QMAppearance appearance(fixture.defaults, fixture.appSide, c.platformWindow);
        if (c.answered) {
            EXPECT_TRUE(waitFor([&] { return appearance.portalAnswered(); }));
        } else {
            // A refused value leaves portalAnswered() false, just as no answer would. The log line
            // is what shows that the reply came in and was turned down.
            EXPECT_TRUE(waitFor([&] { return !log.lines.filter(u"ignored a value of type").isEmpty(); }));
            EXPECT_FALSE(appearance.portalAnswered());
        }
        EXPECT_EQ(appearance.desktopIsDark(), c.dark);
        EXPECT_EQ(appearance.isDark(), c.dark);
        // The result is also published in QMTheme::isDark, which is shared by the whole process.
        EXPECT_EQ(QMTheme::isDark, c.dark);
    }
}

TEST(QMAppearance, WithoutAPortalThePlatformPaletteDecides)
{
    for (const QColor& window : {kDarkWindow, kLightWindow}) {
        AppearanceFixture fixture;
        ASSERT_TRUE(fixture.bus.isRunning());
        QMAppearance noService(fixture.defaults, fixture.appSide, window);
        // Leaves time for an error reply from the bus, which must not disturb the fallback.
        QTest::qWait(100);
        EXPECT_EQ(noService.isDark(), window == kDarkWindow);

        // A connection name that was never opened gives a disconnected QDBusConnection, so here
        // there is no bus at all, not just no portal on it.
        QMAppearance noBus(fixture.defaults, QDBusConnection(QStringLiteral("no such connection")), window);
        EXPECT_EQ(noBus.isDark(), window == kDarkWindow);
        EXPECT_FALSE(noBus.portalAnswered());
    }
}

TEST(QMAppearance, ALateAnswerStillApplies)
{
    AppearanceFixture fixture;
    ASSERT_TRUE(fixture.bus.isRunning());
    StandInPortal portal(fixture.portalSide);
    portal.setValue(kAppearance, kScheme, QVariant::fromValue(quint32(1)));
    // The delay has to be longer than kPortalWaitMilliseconds + 50, otherwise the answer would
    // arrive before the second check of the fallback.
    portal.setDelay(800);

    QMAppearance appearance(fixture.defaults, fixture.appSide, kLightWindow);
    QSignalSpy changes(&appearance, &QMAppearance::isDarkChanged);
    // Start-up does not wait: the fallback is in force at once and past the wait.
    EXPECT_FALSE(appearance.isDark());
    QTest::qWait(QMAppearance::kPortalWaitMilliseconds + 50);
    EXPECT_FALSE(appearance.isDark());

    EXPECT_TRUE(waitFor([&] { return appearance.portalAnswered(); }));
    EXPECT_TRUE(appearance.isDark());
    // The step from the light fallback to the dark answer is one change, however late it comes.
    EXPECT_EQ(changes.count(), 1);
}

TEST(QMAppearance, FollowsTheSchemeLive)
{
    AppearanceFixture fixture;
    ASSERT_TRUE(fixture.bus.isRunning());
    StandInPortal portal(fixture.portalSide);
    portal.setValue(kAppearance, kScheme, QVariant::fromValue(quint32(1)));
    QMAppearance appearance(fixture.defaults, fixture.appSide, kLightWindow);
    // The dark start must have settled before the spies are attached, or its own signal would be
    // counted with the later ones.
    ASSERT_TRUE(waitFor([&] { return appearance.isDark(); }));
    QSignalSpy changes(&appearance, &QMAppearance::isDarkChanged);
    QSignalSpy desktop(&appearance, &QMAppearance::desktopIsDarkChanged);

    portal.emitChanged(QStringLiteral("org.gnome.desktop.interface"), kScheme, QVariant::fromValue(quint32(2)));
    portal.emitChanged(kAppearance, kScheme, QVariant::fromValue(quint32(2)));
    ASSERT_TRUE(waitFor([&] { return !appearance.isDark(); }));
    // Repeating the value already in force must not emit again.
    portal.emitChanged(kAppearance, kScheme, QVariant::fromValue(quint32(2)));
    // A surplus signal changes no state to wait for, so a fixed pause gives it the chance to show
    // up in the counts.
    QTest::qWait(100);

    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(desktop.count(), 1);
}

TEST(QMAppearance, ThePreferenceOverridesTheDesktop)
{
    AppearanceFixture fixture;
    ASSERT_TRUE(fixture.bus.isRunning());
    // Stored before the appearance is constructed, since this test relies on it being read at
    // start-up.
    fixture.defaults.setString(QStringLiteral("companion.appearance"), QStringLiteral("dark"));
    StandInPortal portal(fixture.portalSide);
    portal.setValue(kAppearance, kScheme, QVariant::fromValue(quint32(2)));

    QMAppearance appearance(fixture.defaults, fixture.appSide, kLightWindow);
    ASSERT_TRUE(waitFor([&] { return appearance.portalAnswered(); }));
    EXPECT_TRUE(appearance.isDark());
    // The desktop's own scheme is still tracked while the preference hides it.
    EXPECT_FALSE(appearance.desktopIsDark());

    appearance.setPreference(QMAppearance::Preference::system);
    // Back on system, the desktop value already received applies at once, without waiting for
    // another read.
    EXPECT_FALSE(appearance.isDark());
}

TEST(QMAppearance, PreferenceTextOtherThanTheExactValuesIsSystem)
{
    // An absent setting, an empty one, a different case and an unknown word all lead to system, so
    // a damaged settings file cannot force a look.
    const std::vector<std::pair<std::optional<QString>, QMAppearance::Preference>> cases = {
        {QStringLiteral("system"), QMAppearance::Preference::system},
        {QStringLiteral("light"), QMAppearance::Preference::light},
        {QStringLiteral("dark"), QMAppearance::Preference::dark},
        {QStringLiteral("Dark"), QMAppearance::Preference::system},
        {QString(), QMAppearance::Preference::system},
        {QStringLiteral("auto"), QMAppearance::Preference::system},
        {std::nullopt, QMAppearance::Preference::system},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(QMAppearance::preferenceFromText(text), expected);
}

TEST(QMAppearance, ASwitchInstallsTheTokenPaletteUnderFusion)
{
    AppearanceFixture fixture;
    ASSERT_TRUE(fixture.bus.isRunning());
    QMAppearance appearance(fixture.defaults, QDBusConnection(QStringLiteral("no such connection")), kLightWindow);
    // The constructor already installs the light palette, before any switch. With no bus, the
    // light window colour decides.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(242, 242, 247));

    appearance.setPreference(QMAppearance::Preference::dark);

    EXPECT_TRUE(QMTheme::isDark);
    const QPalette palette = QApplication::palette();
    // These dark colours equal the standard dark values of the canvas, paper, ink, accent and
    // surface tokens, so a change to those tokens has to be carried over here.
    EXPECT_EQ(palette.color(QPalette::Window), QColor(12, 14, 19));
    EXPECT_EQ(palette.color(QPalette::Base), QColor(20, 23, 31));
    EXPECT_EQ(palette.color(QPalette::Text), QColor(237, 240, 247));
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(91, 124, 255));
    EXPECT_EQ(palette.color(QPalette::Button), QColor(27, 31, 42));
    // 0.25 × 255 = 63.75, which rounds to an alpha of 64.
    EXPECT_EQ(palette.color(QPalette::PlaceholderText).alpha(), qRound(0.25 * 255));
    // rgb() leaves the alpha out, so only the white itself is compared and not how opaque it is.
    EXPECT_EQ(palette.color(QPalette::Mid).rgb(), QColor(255, 255, 255).rgb());
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

// Text that is off is drawn fainter than text that is on, in both looks, in every role a
// menu entry, a label or a button draws its text with.
TEST(QMAppearance, TheTokenPaletteDrawsWhatIsOffFainter)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = QMAppearance::tokenPalette(dark);
        const QColor ground = palette.color(QPalette::Window);
        // How far the ink, laid over the window's ground, stands from it.
        const auto contrast = [&](const QColor& ink) {
            const double a = ink.alphaF();
            // Per channel this comes down to a × |ink − ground|. Black at alpha 0.25 on a white
            // ground would give 3 × 0.25 = 0.75, against 3 for opaque black, so a faint alpha and
            // a close colour both count as low contrast.
            return std::abs(a * ink.redF() + (1 - a) * ground.redF() - ground.redF())
                   + std::abs(a * ink.greenF() + (1 - a) * ground.greenF() - ground.greenF())
                   + std::abs(a * ink.blueF() + (1 - a) * ground.blueF() - ground.blueF());
        };
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
            const double on = contrast(palette.color(QPalette::Active, role));
            const double off = contrast(palette.color(QPalette::Disabled, role));
            // Fainter must not mean invisible.
            EXPECT_GT(off, 0) << role;
            // Disabled text may keep less than 60 percent of the active contrast, a gap wide
            // enough to be seen.
            EXPECT_LT(off, on * 0.6) << role;
        }
    }
}

TEST(QMAppearance, ASwitchRepaintsTheOpenWindows)
{
    AppearanceFixture fixture;
    QMAppearance appearance(fixture.defaults, QDBusConnection(QStringLiteral("no such connection")), kLightWindow);
    CountingWindow window;
    window.resize(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor([&] { return window.paints > 0; }));
    // The paints caused by showing the window are discarded, so a count above zero below can only
    // come from after this point.
    window.paints = 0;

    appearance.setPreference(QMAppearance::Preference::dark);

    EXPECT_TRUE(waitFor([&] { return window.paints > 0; }));
    // The window was given no palette of its own, so it must have taken over the new application
    // palette.
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(12, 14, 19));
}

} // namespace
} // namespace quillmar::ui::tests
