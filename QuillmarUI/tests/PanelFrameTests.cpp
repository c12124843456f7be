// The panel frame: widths and their keys, the divider, the columns, the scaffold with its
// inspector, and the values a window publishes for its menus.

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/FocusedValues.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelDivider.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/PanelWidths.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/UserDefaults.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::ui::tests {
namespace {

using PanelWidths::ColumnWidths;

// Non-finite fractions stand for a damaged stored value. The width functions must answer them with
// the default width, and storing a width that is not a number must yield nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The three numbers are, in order, the list's default width, the list's minimum and the width kept
// for the detail. With the 9 wide divider, a 1000 panel lets the fleet list grow to 1000 - 360 - 9
// = 631.
const ColumnWidths kFleet{320, 200, 360};
const ColumnWidths kTerminal{240, 180, 420};

// The keys are spelled out in full because they address what is already in a user's defaults: with
// another prefix or order of parts, saved widths and open states would no longer be found.
TEST(PanelWidths, KeysAreFormedFromThePanelKey)
{
    EXPECT_EQ(PanelWidths::inspectorOpenKey(QStringLiteral("help")), QStringLiteral("companion.inspector.help"));
    EXPECT_EQ(PanelWidths::inspectorWidthKey(QStringLiteral("help")),
              QStringLiteral("companion.inspector.width.help"));
    EXPECT_EQ(PanelWidths::columnsKey(QStringLiteral("computerUse")), QStringLiteral("companion.columns.computerUse"));
}

// A usable fraction is multiplied by the total, then held between 240 and what is left after 429
// for the content and divider. 1200 at 0.9 asks for 1080 and gets 1200 - 429 = 771. A fraction
// that is zero, negative or not finite means the default of 300, and so does a total of zero or
// less. 729 is the narrowest total where that default still fits beside the 429. In 600 only 171
// would be left, so the minimum of 240 wins over the upper bound.
TEST(PanelWidths, InspectorWidth)
{
    struct Case {
        double total;
        double fraction;
        double width;
    };
    const Case cases[] = {
        {1000, 0, 300},    {729, 0, 300},       {1200, 0.5, 600},   {1200, 0.9, 771}, {600, 0, 240},
        {600, 0.5, 240},   {0, 0, 300},         {0, 0.5, 300},      {-10, 0.9, 300},  {1000, kNaN, 300},
        {1000, kInfinity, 300}, {1000, -0.3, 300}, {1000, 1.5, 571},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PanelWidths::inspectorWidth(c.total, c.fraction), c.width)
            << c.total << " with " << c.fraction;
}

// Storing is the way back from a width to a fraction of the total, clamped before the division, so
// a drag far outside never leaves an extreme value in the defaults. In 1000, a width of 5000
// becomes 571 / 1000 and -400 becomes 240 / 1000.
TEST(PanelWidths, StoringAnInspectorWidthClampsIt)
{
    // 50 towards the leading edge from a 300 inspector in 1000.
    EXPECT_DOUBLE_EQ(*PanelWidths::storeInspectorWidth(300 + 50, 1000), 0.35);
    EXPECT_DOUBLE_EQ(*PanelWidths::storeInspectorWidth(5000, 1000), 0.571);
    EXPECT_DOUBLE_EQ(*PanelWidths::storeInspectorWidth(-400, 1000), 0.24);
    // Without a positive total or a real width there is no fraction to form. The empty optional
    // lets the caller keep what was stored before, where a 0 would read as a reset to the default.
    EXPECT_EQ(PanelWidths::storeInspectorWidth(350, 0), std::nullopt);
    EXPECT_EQ(PanelWidths::storeInspectorWidth(kNaN, 1000), std::nullopt);
}

// The same rule as for the inspector, with the bounds taken from the column widths. The terminal
// list at 900 and 0.7 asks for 630 and is held to 900 - 420 - 9 = 471. In 500 the fleet's upper
// bound is 131, below its minimum of 200, and the minimum wins whatever the fraction.
TEST(PanelWidths, ListWidth)
{
    struct Case {
        ColumnWidths widths;
        double total;
        double fraction;
        double width;
    };
    const Case cases[] = {
        {kFleet, 1000, 0, 320},   {kFleet, 1000, 0.9, 631}, {kFleet, 500, 0, 200},      {kFleet, 500, 0.9, 200},
        {kTerminal, 900, 0.7, 471}, {kFleet, 0, 0.5, 320},  {kFleet, 1000, kNaN, 320}, {kFleet, 1000, -1, 320},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PanelWidths::listWidth(c.total, c.fraction, c.widths), c.width)
            << c.total << " with " << c.fraction;

    EXPECT_DOUBLE_EQ(*PanelWidths::storeListWidth(320 + 40, 1000, kFleet), 0.36);
    EXPECT_DOUBLE_EQ(*PanelWidths::storeListWidth(5000, 1000, kFleet), 0.631);
    EXPECT_DOUBLE_EQ(*PanelWidths::storeListWidth(-5000, 1000, kFleet), 0.2);
    EXPECT_EQ(PanelWidths::storeListWidth(360, 0, kFleet), std::nullopt);

    // Both sides of each step are checked: the default list is 320 from 1000 up, 288 from 760 to
    // 999, and 240 below that.
    EXPECT_EQ(PanelWidths::sessionsDefaultList(1000), 320);
    EXPECT_EQ(PanelWidths::sessionsDefaultList(999), 288);
    EXPECT_EQ(PanelWidths::sessionsDefaultList(760), 288);
    EXPECT_EQ(PanelWidths::sessionsDefaultList(759), 240);
}

// A user-defaults file of the test's own.
struct Defaults {
    // The folder is declared before the store because the store's path is built from it. Members
    // go in reverse order, so the store is gone before the folder is deleted. Tests declare this
    // struct ahead of their panels so that it outlives them.
    QTemporaryDir folder;
    UserDefaults store{folder.filePath(QStringLiteral("defaults.ini"))};
};

// Connections looked up under a name that was never opened are disconnected ones, so the tests
// need no session or system bus. The caller owns the result.
QMEnvironment* newEnvironment()
{
    auto* environment =
        new QMEnvironment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    return environment;
}

// A mouse event of the left button at a point that may fall between pixels.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF local)
{
    const QPointF scene = widget->mapTo(widget->window(), local);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, scene, widget->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A move with the left button held.
void dragTo(QWidget* widget, QPointF local)
{
    sendMouse(widget, QEvent::MouseMove, local);
}

// Each move is checked in the store before the release, so a drag cut short still keeps its last
// width. Reads pass -1 as the fallback to tell a key never written from a stored 0.
TEST(PanelColumns, DividerDragsStoreTheFractionOnEveryMove)
{
    Defaults defaults;
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    PanelColumns columns(defaults.store, QStringLiteral("fleet"), kFleet, new QWidget, new QWidget);
    columns.resize(1000, 400);
    columns.show();
    PanelDivider* divider = columns.divider();
    EXPECT_EQ(divider->x(), 320);
    // The detail starts after the 320 list and the 9 wide divider, and takes the remaining 671.
    EXPECT_EQ(columns.detail()->geometry(), QRect(329, 0, 671, 400));

    const QPoint grip(4, 200);
    sendMouse(divider, QEvent::MouseButtonPress, grip);
    dragTo(divider, QPointF(grip) + QPointF(20, 0));
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("companion.columns.fleet"), -1), 0.34);
    // The divider has moved under the pointer: the translation still counts from the press.
    dragTo(divider, QPointF(grip) + QPointF(40 - 20, 0));
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("companion.columns.fleet"), -1), 0.36);
    // After the second move the divider stands at 360, so this local point lies 60 from the press.
    // The list stays at 360: a release ends the drag without applying its own position.
    sendMouse(divider, QEvent::MouseButtonRelease, QPointF(grip) + QPointF(20, 0));
    EXPECT_EQ(columns.list()->width(), 360);

    // Far past the bound stores the bound.
    sendMouse(divider, QEvent::MouseButtonPress, grip);
    dragTo(divider, QPointF(grip) + QPointF(2000, 0));
    sendMouse(divider, QEvent::MouseButtonRelease, grip);
    EXPECT_DOUBLE_EQ(columns.storedFraction(), 0.631);

    // A double click resets: 0 is stored and the default is laid out.
    QTest::mouseDClick(columns.divider(), Qt::LeftButton, {}, QPoint(4, 100));
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("companion.columns.fleet"), -1), 0);
    EXPECT_EQ(columns.list()->width(), 320);

    // A narrow panel keeps the list at its minimum; the detail gets less than its share.
    columns.resize(500, 400);
    EXPECT_EQ(columns.list()->width(), 200);
    EXPECT_EQ(columns.detail()->width(), 291);
}

// The widths come from a function of the panel's total here, and must be asked for again at each
// resize. With nothing stored the default shows directly, and at these three totals it lies within
// its bounds, so the clamp does not hide a stale value.
TEST(PanelColumns, SessionsDefaultFollowsTheWidth)
{
    Defaults defaults;
    PanelColumns columns(defaults.store, QStringLiteral("sessions"),
                         [](double total) {
                             return ColumnWidths{PanelWidths::sessionsDefaultList(total), 200, 360};
                         },
                         new QWidget, new QWidget);
    columns.show();
    for (const auto& [total, list] : {std::pair{1000, 320}, {800, 288}, {700, 240}}) {
        columns.resize(total, 300);
        EXPECT_EQ(columns.list()->width(), list) << total;
    }
}

// The callbacks are, in order, the change, the end and the reset. Half a pixel sideways is too
// little to start a drag, and half a pixel downwards is no sideways movement at all. Since no drag
// began, the release must not report an end either, so a shaky click leaves the stored width
// alone.
TEST(PanelDivider, IgnoresMovesUnderOnePixel)
{
    int changes = 0;
    int ends = 0;
    int resets = 0;
    PanelDivider divider({[&changes](double) { ++changes; }, [&ends] { ++ends; }, [&resets] { ++resets; }});
    divider.resize(9, 200);
    divider.show();
    sendMouse(&divider, QEvent::MouseButtonPress, QPointF(4, 50));
    dragTo(&divider, QPointF(4.5, 50));
    dragTo(&divider, QPointF(4, 50.5));
    sendMouse(&divider, QEvent::MouseButtonRelease, QPointF(4.5, 50));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(divider.accessibleName(), QStringLiteral("Resize columns"));
    EXPECT_EQ(divider.accessibleDescription(), QStringLiteral("Drag to resize. Double-tap to reset."));
}

// The palette and appearance are pinned because the expected colours are resolved from them. The
// enter and leave events are sent directly, so the result does not hang on where the real pointer
// is.
TEST(PanelDivider, HoverShowsTheSplitCursorAndTheAccent)
{
    PaletteGuard palette(QMPalette::standard, false);
    PanelDivider divider({});
    divider.resize(9, 200);
    divider.show();
    EXPECT_EQ(divider.lineColour(), QMColor::hairline.resolve());
    QEnterEvent enter(QPointF(4, 10), QPointF(4, 10), QPointF(4, 10));
    QApplication::sendEvent(&divider, &enter);
    EXPECT_TRUE(divider.isHovering());
    EXPECT_EQ(divider.cursor().shape(), Qt::SplitHCursor);
    // The hovered line is the accent at 0.55 opacity. The expected colour is made through the same
    // alpha conversion, so the two can be compared exactly.
    QColor accent = QMColor::accent.resolve();
    accent.setAlphaF(0.55f);
    EXPECT_EQ(divider.lineColour(), accent);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&divider, &leave);
    EXPECT_FALSE(divider.isHovering());
    EXPECT_NE(divider.cursor().shape(), Qt::SplitHCursor);
    EXPECT_EQ(divider.lineColour(), QMColor::hairline.resolve());
}

// An arrow key moves the divider by 16 pixels and stores the result as a fraction: from the
// default 320 in 1000, one step right gives 0.336 and two steps left give 0.304. Home resets as a
// double click does, storing 0 rather than the fraction 0.32.
TEST(PanelColumns, KeyboardMovesTheDivider)
{
    Defaults defaults;
    PanelColumns columns(defaults.store, QStringLiteral("fleet"), kFleet, new QWidget, new QWidget);
    columns.resize(1000, 400);
    columns.show();
    // A widget has keyboard focus only in an active window, so the focus check below would fail
    // without waiting for the activation.
    columns.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&columns));
    columns.divider()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(columns.divider()->hasFocus());
    QTest::keyClick(columns.divider(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(columns.storedFraction(), 0.336);
    QTest::keyClick(columns.divider(), Qt::Key_Left);
    QTest::keyClick(columns.divider(), Qt::Key_Left);
    EXPECT_DOUBLE_EQ(columns.storedFraction(), 0.304);
    QTest::keyClick(columns.divider(), Qt::Key_Home);
    EXPECT_DOUBLE_EQ(columns.storedFraction(), 0);
    EXPECT_EQ(columns.list()->width(), 320);
}

// Widgets are made anew at each call, so one setup serves one scaffold. The fill layout is set on
// purpose: the layout a setup has by default is the scrolling column with a limited reading width.
PanelScaffold::Setup setupWith(bool subline, bool actions, bool inspector, PanelChrome chrome)
{
    PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Fleet");
    if (subline)
        setup.subline = QStringLiteral("3 workers · 1 running");
    setup.inspectorTitle = inspector ? QStringLiteral("Worker") : QString();
    setup.layout = PanelLayout::fill;
    setup.panelKey = QStringLiteral("fleet");
    setup.content = new QWidget;
    if (actions)
        setup.actions = new QPushButton(QStringLiteral("Start"));
    if (inspector)
        setup.inspector = new QWidget;
    setup.chrome = chrome;
    return setup;
}

// All eight mixes of subline, actions and inspector are tried in both chromes. Only a pane with
// none of the three goes without a header. The static rule and the built scaffold are both
// compared with the expected value, so they cannot drift apart.
TEST(PanelScaffold, HeaderShowsInTheWindowOrWhenThePaneHasSomethingToShow)
{
    Defaults defaults;
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    for (const PanelChrome chrome : {PanelChrome::window, PanelChrome::pane}) {
        // The three low bits of the mask switch the parts on: mask 5, for example, is a subline
        // and an inspector without actions.
        for (int mask = 0; mask < 8; ++mask) {
            const bool subline = mask & 1;
            const bool actions = mask & 2;
            const bool inspector = mask & 4;
            SCOPED_TRACE(testing::Message() << rawValue(chrome).toStdString() << " subline " << subline
                                            << " actions " << actions << " inspector " << inspector);
            const bool expected = chrome == PanelChrome::window || subline || actions || inspector;
            EXPECT_EQ(PanelScaffold::showsHeaderFor(chrome, subline, actions, inspector), expected);
            PanelScaffold scaffold(*environment, defaults.store, setupWith(subline, actions, inspector, chrome));
            EXPECT_EQ(scaffold.showsHeader(), expected);
            // The title only in the window; the pane's header is padded 8 above and below.
            EXPECT_EQ(scaffold.titleLabel() != nullptr, chrome == PanelChrome::window);
            if (scaffold.header()) {
                EXPECT_EQ(scaffold.header()->layout()->contentsMargins(), PanelScaffold::headerMargins(chrome));
            }
            EXPECT_EQ(scaffold.inspectorToggleButton() != nullptr, inspector);
        }
    }
    EXPECT_EQ(PanelScaffold::headerMargins(PanelChrome::pane), QMargins(24, 8, 24, 8));
    EXPECT_EQ(PanelScaffold::headerMargins(PanelChrome::window), QMargins(24, 16, 24, 16));
}

// There are two ways to change the inspector. The scaffold's own buttons animate, while a write
// through the published toggle takes effect at once. Both must leave the same geometry, and the
// open state changes when the animation starts, not when it ends.
TEST(PanelScaffold, ToggleAnimatesAndPublishedWritesDoNot)
{
    Defaults defaults;
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    PanelScaffold scaffold(*environment, defaults.store, setupWith(true, false, true, PanelChrome::window));
    scaffold.resize(1000, 600);
    scaffold.show();
    FocusedValues* values = FocusedValues::of(&scaffold);
    ASSERT_TRUE(values->has<InspectorToggle>());
    EXPECT_FALSE(values->value<InspectorToggle>()->isOpen());
    EXPECT_FALSE(scaffold.inspectorColumn()->isVisible());
    EXPECT_EQ(scaffold.inspectorToggleButton()->accessibleName(), QStringLiteral("Show inspector"));
    EXPECT_EQ(scaffold.inspectorToggleButton()->toolTip(), QStringLiteral("Show the inspector (Ctrl+Alt+I)"));

    QTest::mouseClick(scaffold.inspectorToggleButton(), Qt::LeftButton);
    // The open state is already in the store while the animation has only begun, so closing the
    // window midway does not lose it.
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("companion.inspector.fleet"), false));
    ASSERT_EQ(scaffold.inspectorAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(scaffold.inspectorAnimation()->duration(), 180);
    EXPECT_EQ(scaffold.inspectorAnimation()->easingCurve(), QMMotion::standard().easing);
    // Halfway, the column is still on its way in from the trailing edge.
    scaffold.inspectorAnimation()->setCurrentTime(90);
    QWidget* side = scaffold.inspectorColumn()->parentWidget();
    // The parent of the column holds it together with its divider: 300 + 9 = 309 wide. At rest its
    // left edge is at 691, so anything beyond that is still sliding in.
    EXPECT_GT(side->x(), 1000 - 309);
    EXPECT_NE(side->graphicsEffect(), nullptr);
    // Setting the time by hand runs the animation to its end without waiting. Reaching the full
    // duration must also tidy up: the graphics effect is there only during the movement, and the
    // content has shrunk to 691.
    scaffold.inspectorAnimation()->setCurrentTime(180);
    EXPECT_EQ(side->geometry(), QRect(1000 - 309, 0, 309, scaffold.contentArea()->height()));
    EXPECT_EQ(side->graphicsEffect(), nullptr);
    EXPECT_EQ(scaffold.contentArea()->width(), 1000 - 309);
    EXPECT_EQ(scaffold.inspectorToggleButton()->accessibleName(), QStringLiteral("Hide inspector"));
    EXPECT_EQ(scaffold.inspectorToggleButton()->toolTip(), QStringLiteral("Hide the inspector (Ctrl+Alt+I)"));
    EXPECT_EQ(scaffold.inspectorToggleButton()->resolvedColour(), QMColor::accent.resolve());
    EXPECT_TRUE(values->value<InspectorToggle>()->isOpen());

    // The menu's write: no animation, and the menus are told.
    int told = 0;
    // Gone before `told`: the scaffold withdraws its values (and says so) after both.
    QObject listener;
    QObject::connect(values, &FocusedValues::changed, &listener, [&told] { ++told; });
    values->value<InspectorToggle>()->setOpen(false);
    EXPECT_NE(scaffold.inspectorAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(side->isVisible());
    EXPECT_EQ(scaffold.contentArea()->width(), 1000);
    // One write gives one signal. A second one would make the menus refresh twice for the same
    // change.
    EXPECT_EQ(told, 1);

    // The close button animates too.
    values->value<InspectorToggle>()->setOpen(true);
    EXPECT_EQ(scaffold.inspectorCloseButton()->accessibleName(), QStringLiteral("Close inspector"));
    QTest::mouseClick(scaffold.inspectorCloseButton(), Qt::LeftButton);
    EXPECT_EQ(scaffold.inspectorAnimation()->state(), QAbstractAnimation::Running);
    // The scaffold counts as closed from the click on, although the column is still visible. It is
    // hidden only when the animation has run out.
    EXPECT_FALSE(scaffold.isInspectorOpen());
    scaffold.inspectorAnimation()->setCurrentTime(180);
    EXPECT_FALSE(side->isVisible());
    quillmar::tests::expectIdle(&scaffold);

    // Hidden, it withdraws its toggle.
    scaffold.hide();
    EXPECT_FALSE(values->has<InspectorToggle>());
    scaffold.show();
    EXPECT_TRUE(values->has<InspectorToggle>());
}

// The divider reports movement to the right as positive, but this column lies to its right, so the
// scaffold has to subtract: 50 to the left makes 300 into 350, stored as 0.35. The open state is
// stored before the scaffold is built, so it comes up open at its full width.
TEST(PanelScaffold, InspectorDividerDragsWidenTowardsTheLeadingEdge)
{
    Defaults defaults;
    defaults.store.setBool(QStringLiteral("companion.inspector.fleet"), true);
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    PanelScaffold scaffold(*environment, defaults.store, setupWith(false, false, true, PanelChrome::pane));
    scaffold.resize(1000, 600);
    scaffold.show();
    EXPECT_EQ(scaffold.inspectorColumn()->width(), 300);
    PanelDivider* divider = scaffold.inspectorDivider();
    sendMouse(divider, QEvent::MouseButtonPress, QPointF(4, 100));
    dragTo(divider, QPointF(4 - 50, 100));
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("companion.inspector.width.fleet"), -1), 0.35);
    sendMouse(divider, QEvent::MouseButtonRelease, QPointF(4 - 50, 100));
    EXPECT_EQ(scaffold.inspectorColumn()->width(), 350);
    QTest::mouseDClick(scaffold.inspectorDivider(), Qt::LeftButton, {}, QPoint(4, 100));
    EXPECT_DOUBLE_EQ(scaffold.storedInspectorFraction(), 0);
    EXPECT_EQ(scaffold.inspectorColumn()->width(), 300);
}

// A stored open state counts for nothing when there is no inspector to open. The values belong to
// the window and outlast the panels in it, which is why a panel has to withdraw what it published.
TEST(PanelScaffold, WithoutInspectorNothingIsPublished)
{
    Defaults defaults;
    defaults.store.setBool(QStringLiteral("companion.inspector.help"), true);
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Help");
    setup.panelKey = QStringLiteral("help");
    setup.content = new QLabel(QStringLiteral("Body"));
    auto* scaffold = new PanelScaffold(*environment, defaults.store, setup);
    column->addWidget(scaffold);
    window.resize(800, 500);
    window.show();
    EXPECT_FALSE(scaffold->isInspectorOpen());
    EXPECT_FALSE(FocusedValues::of(&window)->has<InspectorToggle>());

    // One with an inspector in the same window publishes; destroyed, it withdraws.
    auto* fleet = new PanelScaffold(*environment, defaults.store, setupWith(false, false, true, PanelChrome::window));
    column->addWidget(fleet);
    fleet->show();
    // The inspector is closed here, as nothing is stored for the fleet key. The toggle is
    // published all the same, since a menu needs it to open the inspector.
    EXPECT_TRUE(FocusedValues::of(&window)->has<InspectorToggle>());
    delete fleet;
    EXPECT_FALSE(FocusedValues::of(&window)->has<InspectorToggle>());
}

// In a wide panel the body stops at the readable width and stays 24 from the leading edge instead
// of being centred. In a narrow one it takes the whole width less 24 on each side: 700 - 48 = 652.
TEST(PanelScaffold, ScrollingBodyIsAReadableColumn)
{
    Defaults defaults;
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Help");
    setup.panelKey = QStringLiteral("help");
    auto* body = new QWidget;
    body->setMinimumHeight(100);
    setup.content = body;
    PanelScaffold scaffold(*environment, defaults.store, setup);
    scaffold.resize(1400, 600);
    scaffold.show();
    QApplication::processEvents();
    EXPECT_EQ(body->width(), PanelScaffold::kReadableWidth);
    EXPECT_EQ(body->mapTo(&scaffold, QPoint(0, 0)).x(), 24);
    scaffold.resize(700, 600);
    EXPECT_EQ(body->width(), 700 - 48);
}

// The title is shown in capitals, but the accessible name keeps the text as given and adds the
// count after a comma. Without a count there is no label at all, not an empty one.
TEST(PanelSectionCap, CountOnlyWhenGiven)
{
    PaletteGuard palette(QMPalette::standard, false);
    PanelSectionCap plain(QStringLiteral("Running now"), std::nullopt, QMColor::accent);
    EXPECT_EQ(plain.countLabel(), nullptr);
    EXPECT_EQ(plain.titleLabel()->text(), QStringLiteral("RUNNING NOW"));
    PanelSectionCap counted(QStringLiteral("Waiting"), 12, QMColor::caution);
    ASSERT_NE(counted.countLabel(), nullptr);
    EXPECT_EQ(counted.countLabel()->text(), QStringLiteral("12"));
    QColor tint = QMColor::caution.resolve();
    tint.setAlphaF(0.8f);
    EXPECT_EQ(counted.countLabel()->resolvedColour(), tint);
    EXPECT_EQ(counted.accessibleName(), QStringLiteral("Waiting, 12"));
}

// The palette is pinned and the inspector is stored as open before the scaffold is built, so the
// picture shows header, content and inspector in their settled places.
TEST(PanelScaffold, Golden)
{
    PaletteGuard palette(QMPalette::standard, false);
    Defaults defaults;
    defaults.store.setBool(QStringLiteral("companion.inspector.fleet"), true);
    std::unique_ptr<QMEnvironment> environment(newEnvironment());
    PanelScaffold::Setup setup = setupWith(true, true, true, PanelChrome::window);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->addWidget(new PanelSectionCap(QStringLiteral("Workers"), 3, QMColor::inkSecondary));
    lines->addWidget(new PanelLede(QStringLiteral("Every worker this Mac runs, with what it is doing now.")));
    lines->addStretch(1);
    setup.content = content;
    PanelScaffold scaffold(*environment, defaults.store, setup);
    scaffold.resize(1000, 600);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(&scaffold), QStringLiteral("panel-scaffold"));
}

} // namespace
} // namespace quillmar::ui::tests
