// The pane presenter: clicks through with no route, the two ways to close, the transition,
// swapping panels in place, the content's end and the keyboard focus.

#include "QuillmarCompanion/Views/Shell/PanePresenter.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "ViewHarness.h"

#include <QGraphicsEffect>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::shell::tests {
namespace {

// The 0.2 seconds come back in the transition test as a duration of 200 ms.
const ui::QMAnimation kOpen{QEasingCurve::OutCubic, 0.2};

// A base surface with one button under the presenter, the way the window stacks them.
struct PaneFixture {
    // No bus connection is registered under this name here, so both QDBusConnection objects are
    // disconnected and the environment hears nothing from the desktop running the tests.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    // Declared after the environment, so it is destroyed first and takes the presenter with it
    // while the environment the presenter was given still exists.
    QWidget window;
    // Starts without a parent; adding it to the window's layout hands it to the window, which
    // deletes it.
    QPushButton* base = new QPushButton(QStringLiteral("Base"));
    // The motion of each close request in the order it arrived, which is how the tests tell the
    // close button from Escape.
    QList<PaneMotion> dismissals;
    QList<CompanionPanel> built;
    // Turns null when the widget is destroyed, so a test can ask whether old content is still
    // alive.
    QPointer<QWidget> lastContent;
    PanePresenter* presenter = nullptr;

    PaneFixture()
    {
        auto* stack = new QStackedLayout(&window);
        // StackAll keeps both widgets visible; under the default mode only the current one would
        // show and there would be no base to click through to.
        stack->setStackingMode(QStackedLayout::StackAll);
        presenter = new PanePresenter(
            environment,
            [this](CompanionPanel panel, ui::PanelChrome chrome) {
                EXPECT_EQ(chrome, ui::PanelChrome::pane);
                built.append(panel);
                // A line edit accepts the keyboard focus, which the Escape and focus tests rely
                // on.
                auto* field = new QLineEdit;
                field->setAccessibleName(title(panel));
                lastContent = field;
                return field;
            },
            [this](PaneMotion motion) {
                // The presenter only reports the wish to close; clearing the route is up to its
                // owner. The lambda reads `presenter` when it is called, so it does not matter
                // that the member is assigned after the constructor returns.
                dismissals.append(motion);
                presenter->setRoute(std::nullopt, motion, kOpen);
            });
        stack->addWidget(base);
        stack->addWidget(presenter);
        base->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window. This is EXPECT because a fatal assertion cannot
        // be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Leaves the pane fully open on return. A test that looks at a transition under way calls
    // setRoute itself.
    void open(CompanionPanel panel, PaneMotion motion = PaneMotion::instant)
    {
        presenter->setRoute(panel, motion, kOpen);
        endTransition();
    }
    void endTransition()
    {
        // Moving a running animation to its full duration finishes it inside this call, so no test
        // waits the 200 ms. With nothing running, as after a swap, it does nothing.
        if (presenter->transitionAnimation()->state() == QAbstractAnimation::Running)
            presenter->transitionAnimation()->setCurrentTime(presenter->transitionAnimation()->duration());
    }
};

TEST(PanePresenter, WithNoRouteClicksReachTheBase)
{
    PaneFixture fixture;
    int clicks = 0;
    QObject::connect(fixture.base, &QPushButton::clicked, [&clicks] { ++clicks; });
    const QPoint topTrailing(795, 4);
    // The click goes to the native window, not to a widget, so Qt's own hit testing picks the
    // receiver. Aimed at the button directly it would pass whatever lay on top.
    QTest::mouseClick(fixture.window.windowHandle(), Qt::LeftButton, {}, topTrailing);
    EXPECT_EQ(clicks, 1);

    fixture.open(CompanionPanel::sessions);
    QTest::mouseClick(fixture.window.windowHandle(), Qt::LeftButton, {}, QPoint(400, 300));
    EXPECT_EQ(clicks, 1);

    fixture.presenter->setRoute(std::nullopt, PaneMotion::instant, kOpen);
    fixture.endTransition();
    EXPECT_FALSE(fixture.presenter->isVisible());
    QTest::mouseClick(fixture.window.windowHandle(), Qt::LeftButton, {}, topTrailing);
    EXPECT_EQ(clicks, 2);
}

TEST(PanePresenter, CloseButtonIsPointerAndEscapeIsInstant)
{
    PaneFixture fixture;
    // Escape with no pane reaches nothing here.
    QTest::keyClick(&fixture.window, Qt::Key_Escape);
    EXPECT_TRUE(fixture.dismissals.isEmpty());

    fixture.open(CompanionPanel::sessions);
    PaneView* pane = fixture.presenter->pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->closeButton()->toolTip(), QStringLiteral("Close (Esc)"));
    EXPECT_EQ(pane->closeButton()->accessibleName(), QStringLiteral("Close Sessions"));
    // The fixture's dismiss callback clears the route within this click, so a closing transition
    // is already under way afterwards.
    QTest::mouseClick(pane->closeButton(), Qt::LeftButton);
    EXPECT_EQ(fixture.dismissals, QList<PaneMotion>{PaneMotion::pointer});
    fixture.endTransition();

    fixture.open(CompanionPanel::fleet);
    // Escape is typed into whatever holds the focus, so it has to work from inside the pane and
    // not just from the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(fixture.dismissals, (QList<PaneMotion>{PaneMotion::pointer, PaneMotion::instant}));
    fixture.endTransition();
    QTest::keyClick(&fixture.window, Qt::Key_Escape);
    EXPECT_EQ(fixture.dismissals.size(), 2);
}

TEST(PanePresenter, TransitionFollowsTheMotionAndReduceMotion)
{
    using Transition = PanePresenter::Transition;
    // Of the four combinations only a pointer motion without Reduce Motion rises; the other three
    // fade.
    EXPECT_EQ(PanePresenter::transition(PaneMotion::pointer, false), Transition::riseAndFade);
    EXPECT_EQ(PanePresenter::transition(PaneMotion::instant, false), Transition::fade);
    EXPECT_EQ(PanePresenter::transition(PaneMotion::pointer, true), Transition::fade);
    EXPECT_EQ(PanePresenter::transition(PaneMotion::instant, true), Transition::fade);

    PaneFixture fixture;
    fixture.presenter->setRoute(CompanionPanel::fleet, PaneMotion::pointer, kOpen);
    PaneView* pane = fixture.presenter->pane();
    ASSERT_EQ(fixture.presenter->runningTransition(), Transition::riseAndFade);
    EXPECT_EQ(fixture.presenter->transitionAnimation()->duration(), 200);
    // The rise begins 8 pixels below the final place, and the graphics effect exists only until
    // the transition ends.
    EXPECT_EQ(pane->y(), 8);
    EXPECT_NE(pane->graphicsEffect(), nullptr);
    fixture.endTransition();
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(pane->graphicsEffect(), nullptr);

    // Closing by the keyboard only fades.
    fixture.presenter->setRoute(std::nullopt, PaneMotion::instant, ui::QMAnimation{QEasingCurve::OutCubic, 0.12});
    EXPECT_EQ(fixture.presenter->runningTransition(), Transition::fade);
    // Once the route is cleared the closing pane is reached through leavingPane(). It stays at 0
    // because a fade does not move it.
    EXPECT_EQ(fixture.presenter->leavingPane()->y(), 0);
    fixture.endTransition();

    // Under Reduce Motion a click opens with a fade alone.
    fixture.environment.setReduceMotion(true);
    fixture.presenter->setRoute(CompanionPanel::fleet, PaneMotion::pointer, ui::QMMotion::reduced());
    EXPECT_EQ(fixture.presenter->runningTransition(), Transition::fade);
    EXPECT_EQ(fixture.presenter->pane()->y(), 0);
    fixture.endTransition();
    quillmar::tests::expectIdle(fixture.presenter);
}

TEST(PanePresenter, ChangingPanelsSwapsInPlaceAndClosingDestroysTheContent)
{
    PaneFixture fixture;
    fixture.open(CompanionPanel::sessions, PaneMotion::pointer);
    QPointer<PaneView> pane = fixture.presenter->pane();
    QPointer<QWidget> sessionsContent = fixture.lastContent;
    EXPECT_EQ(pane->title(), QStringLiteral("Sessions"));

    fixture.presenter->setRoute(CompanionPanel::fleet, PaneMotion::instant, kOpen);
    // The same PaneView is kept and just its title, symbol and content change, so there is nothing
    // to animate.
    EXPECT_EQ(fixture.presenter->pane(), pane.data());
    EXPECT_EQ(fixture.presenter->runningTransition(), std::nullopt);
    EXPECT_EQ(pane->title(), QStringLiteral("Fleet"));
    EXPECT_EQ(pane->symbol(), QStringLiteral("person.3.fill"));
    EXPECT_EQ(pane->closeButton()->accessibleName(), QStringLiteral("Close Fleet"));
    EXPECT_EQ(pane->root()->currentWidget(), fixture.lastContent.data());
    // The old content is hidden at once and goes once control is back in the event loop.
    ASSERT_FALSE(sessionsContent.isNull());
    EXPECT_FALSE(sessionsContent->isVisible());
    EXPECT_EQ(pane->root()->count(), 1);
    // Delivers the pending deleteLater calls by hand, since the test never returns to an event
    // loop here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sessionsContent.isNull());

    // The same panel again changes nothing.
    fixture.presenter->setRoute(CompanionPanel::fleet, PaneMotion::instant, kOpen);
    // Three setRoute calls but two builds: the repeated panel did not reach the content builder.
    EXPECT_EQ(fixture.built, (QList<CompanionPanel>{CompanionPanel::sessions, CompanionPanel::fleet}));

    QPointer<QWidget> fleetContent = fixture.lastContent;
    fixture.presenter->setRoute(std::nullopt, PaneMotion::pointer, ui::QMAnimation{QEasingCurve::OutCubic, 0.15});
    // pane() is null as soon as closing starts, while the content lives on to be drawn until the
    // transition ends. Both are then gone without a flush of deferred deletes.
    EXPECT_EQ(fixture.presenter->pane(), nullptr);
    EXPECT_FALSE(fleetContent.isNull());
    fixture.endTransition();
    EXPECT_TRUE(fleetContent.isNull());
    EXPECT_TRUE(pane.isNull());
}

TEST(PanePresenter, FocusMovesInAndComesBack)
{
    PaneFixture fixture;
    fixture.base->setFocus();
    ASSERT_TRUE(fixture.base->hasFocus());
    fixture.open(CompanionPanel::tossbin);
    EXPECT_EQ(QApplication::focusWidget(), fixture.lastContent.data());
    fixture.presenter->setRoute(std::nullopt, PaneMotion::instant, kOpen);
    // Focus is back as soon as the route clears, before the closing transition has ended.
    EXPECT_TRUE(fixture.base->hasFocus());
    fixture.endTransition();

    // A widget gone meanwhile is not asked.
    auto* other = new QPushButton(QStringLiteral("Other"), &fixture.window);
    other->show();
    other->setFocus();
    fixture.open(CompanionPanel::tossbin);
    // Deleted while the pane is open, so the widget that had the focus before no longer exists
    // when the pane closes. Nothing is expected about where the focus lands.
    delete other;
    fixture.presenter->setRoute(std::nullopt, PaneMotion::instant, kOpen);
    fixture.endTransition();
    quillmar::tests::expectAccessibleControls(&fixture.window);
}

} // namespace
} // namespace quillmar::shell::tests
