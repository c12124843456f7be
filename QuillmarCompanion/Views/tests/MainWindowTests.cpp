// The main window: routing and its motions, selections, the rail's collapsed state, the
// menus, the greeting, keyboard order and the window's look.

#include "ShellFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"

#include "QuillmarCompanion/Views/Shell/CommandPalette.h"
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"
#include "QuillmarCompanion/Views/Shell/CompanionCommands.h"
#include "QuillmarCompanion/Views/Shell/FocusedActions.h"
#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"
#include "QuillmarCompanion/Views/Shell/HomeGreeting.h"
#include "QuillmarCompanion/Views/Shell/PanelContent.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"
#include "QuillmarCompanion/Views/Runtimes/ComputerUsePanelView.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimesPanelView.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Calendar/CalendarPanelView.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelView.h"
#include "QuillmarUI/Panels/VerbCard.h"

#include "QuillmarUI/Panels/FocusedValues.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTest>

namespace quillmar::shell::tests {
namespace {

// No test here adds a worker or a case under these ids. They are passed to the window as
// selections and read back by value.
const WorkerID kWorker(QUuid(QStringLiteral("{6f1c2a9e-4b3d-4e8f-9a7b-1c2d3e4f5a6b}")));
const WorkSessionID kSession(QUuid(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}")));

TEST(MainWindow, StartsOnHomeWithItsTitleAndSize)
{
    ShellFixture fixture;
    auto window = fixture.window(false);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillmar"));
    EXPECT_EQ(window->size(), QSize(1280, 820));
    MainWindowView* view = window->view();
    // An empty pane value is how the view says Home: the home surface always lies beneath, and a
    // panel, when there is one, is shown over it. The routing tests below expect the same value
    // after each way of going Home.
    EXPECT_EQ(view->pane(), std::nullopt);
    EXPECT_EQ(view->fleetSelection(), std::nullopt);
    EXPECT_FALSE(view->showingPalette());
    EXPECT_FALSE(view->railCollapsed());
}

TEST(MainWindow, TheSmallestWindowKeepsTheGreetingWhole)
{
    ShellFixture fixture;
    auto window = fixture.window(false);
    EXPECT_EQ(window->minimumSize(), MainWindow::kMinimumSize);
    // The resize asks for 1 by 1 before the window is shown, so the size read after exposure is
    // the one the minimum clamps it to. The wait is needed because the label's width means nothing
    // until the layout has run in a shown window.
    window->resize(1, 1);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), MainWindow::kMinimumSize);
    // The label's own text depends on the account, so it is not what gets measured. Its width is
    // compared with the advance, in its own font, of "Good afternoon, Maximiliana": hour 14 falls
    // in the afternoon, the longest of the three day parts.
    const ui::TokenLabel* line = window->view()->greeting()->greetingLabel();
    ASSERT_TRUE(line->isVisible());
    // The longest line of the hours with a long first name.
    const QString longest = HomeGreeting::greetingLine(14, QStringLiteral("Maximiliana"));
    EXPECT_GE(line->contentsRect().width(), line->fontMetrics().horizontalAdvance(longest))
        << "the greeting is " << line->contentsRect().width() << " wide";
    // A label can be wide enough and still run past the window's edge, so its rectangle is also
    // moved into window coordinates and must lie wholly inside.
    const QRect shown = line->rect().translated(line->mapTo(window.get(), QPoint()));
    EXPECT_TRUE(window->rect().contains(shown));
}

TEST(MainWindow, RoutesWithTheMotionOfEachEntryPoint)
{
    // One row for each way into or out of a pane. The pointer rows take 0.2 s to open and 0.15 s
    // to close, while the menu, palette and Escape rows take 0.12 s in both directions. A new
    // entry point needs a row with the motion it passes and the duration that follows from it.
    struct Route {
        const char* name;
        std::function<void(MainWindow&)> act;
        std::optional<CompanionPanel> pane;
        PaneMotion motion;
        double seconds;
    };
    // Gives the closing rows a pane to close. The opening animation is finished first, so the
    // animation read afterwards belongs to the close and not to this preparation. The inner lambda
    // copies the panel because it runs after the outer call has returned.
    const auto openFirst = [](CompanionPanel panel) {
        return [panel](MainWindow& window) {
            window.view()->open(panel, PaneMotion::instant);
            finish(window.view()->presenter()->transitionAnimation());
        };
    };
    const Route routes[] = {
        {"menu panel command", [](MainWindow& w) { w.commands()->panelAction(CompanionPanel::audit)->trigger(); },
         CompanionPanel::audit, PaneMotion::instant, 0.12},
        {"rail Go row", [](MainWindow& w) { w.view()->rail()->goRow(CompanionPanel::calendar)->click(); },
         CompanionPanel::calendar, PaneMotion::pointer, 0.2},
        {"rail worker row",
         [](MainWindow& w) { w.view()->rail()->openRow(LiveRow{.name = QStringLiteral("Ada"), .target = kWorker}); },
         CompanionPanel::fleet, PaneMotion::pointer, 0.2},
        {"palette choice", [](MainWindow& w) { w.view()->choose(CompanionPanel::policies); },
         CompanionPanel::policies, PaneMotion::instant, 0.12},
        {"palette Home",
         [openFirst](MainWindow& w) {
             openFirst(CompanionPanel::outbox)(w);
             w.view()->choose(CompanionPanel::home);
         },
         std::nullopt, PaneMotion::instant, 0.12},
        {"home navigation", [](MainWindow& w) { w.view()->navigate(CompanionPanel::runtimes, std::nullopt); },
         CompanionPanel::runtimes, PaneMotion::pointer, 0.2},
        {"pane close button",
         [openFirst](MainWindow& w) {
             openFirst(CompanionPanel::outbox)(w);
             QTest::mouseClick(w.view()->presenter()->pane()->closeButton(), Qt::LeftButton);
         },
         std::nullopt, PaneMotion::pointer, 0.15},
        {"Escape",
         [openFirst](MainWindow& w) {
             openFirst(CompanionPanel::outbox)(w);
             QTest::keyClick(&w, Qt::Key_Escape);
         },
         std::nullopt, PaneMotion::instant, 0.12},
        {"menu Home",
         [openFirst](MainWindow& w) {
             openFirst(CompanionPanel::outbox)(w);
             w.commands()->panelAction(CompanionPanel::home)->trigger();
         },
         std::nullopt, PaneMotion::instant, 0.12},
    };
    ShellFixture fixture;
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        // Each window starts on Home, whatever the last one showed.
        fixture.defaults.remove(QStringLiteral("companion.selectedPanel"));
        auto window = fixture.window();
        route.act(*window);
        MainWindowView* view = window->view();
        EXPECT_EQ(view->pane(), route.pane);
        EXPECT_EQ(view->paneMotion(), route.motion);
        // The lines below dereference the optional, so an entry point that ran no animation has to
        // stop the test here.
        ASSERT_TRUE(view->lastPaneAnimation().has_value());
        EXPECT_DOUBLE_EQ(view->lastPaneAnimation()->seconds, route.seconds);
        EXPECT_EQ(view->lastPaneAnimation()->easing, ui::QMMotion::press().easing);
        // The presenter's Qt animation counts whole milliseconds, so a row's 0.15 s is expected as
        // 150. Checking it as well as the recorded value shows that the chosen motion really
        // reached the animation that runs.
        EXPECT_EQ(view->presenter()->transitionAnimation()->duration(), int(route.seconds * 1000));
    }
}

TEST(MainWindow, ReduceMotionChangesThePaneButNotTheRail)
{
    ShellFixture fixture;
    // Set before the window is built, so the view knows the setting from its first pane change on.
    fixture.environment.setReduceMotion(true);
    auto window = fixture.window();
    MainWindowView* view = window->view();
    view->open(CompanionPanel::fleet, PaneMotion::pointer);
    // The pointer motion would give 0.2 s here. With reduced motion the duration comes from the
    // reduced token instead, and the transition is a fade whatever motion the caller passed.
    EXPECT_EQ(view->lastPaneAnimation()->seconds, ui::QMMotion::reduced().seconds);
    EXPECT_EQ(view->presenter()->runningTransition(), PanePresenter::Transition::fade);
    finish(view->presenter()->transitionAnimation());
    view->setRailCollapsed(true);
    // The same 120 ms that the rail test below expects without the setting: the rail's collapse
    // does not consult reduced motion.
    EXPECT_EQ(view->railAnimation()->duration(), 120);
    finish(view->railAnimation());
}

TEST(MainWindow, HomeClosesThePaneAndNeverOpensOne)
{
    ShellFixture fixture;
    auto window = fixture.window();
    MainWindowView* view = window->view();
    // Counts signals rather than comparing panes, since asking for Home while on Home leaves the
    // pane value the same either way and only the signal would give a needless change away.
    int changes = 0;
    QObject::connect(view, &MainWindowView::paneChanged, [&changes] { ++changes; });
    view->open(CompanionPanel::home, PaneMotion::pointer);
    view->navigate(CompanionPanel::home, std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(view->presenter()->pane(), nullptr);

    view->open(CompanionPanel::help, PaneMotion::pointer);
    EXPECT_EQ(view->presenter()->pane()->title(), QStringLiteral("Help"));
    view->navigate(CompanionPanel::home, std::nullopt);
    EXPECT_EQ(view->pane(), std::nullopt);
    // The presenter lets go of its pane as soon as the close begins. No animation is finished
    // before this check, so code that asks for the current pane during a closing fade already gets
    // null.
    EXPECT_EQ(view->presenter()->pane(), nullptr);
    // One change for opening Help and one for closing it. The two Home requests at the start must
    // have added nothing.
    EXPECT_EQ(changes, 2);
}

TEST(MainWindow, SelectionsOutliveThePane)
{
    ShellFixture fixture;
    auto window = fixture.window();
    MainWindowView* view = window->view();
    // A worker chosen in the palette is selected before Fleet opens.
    std::optional<WorkerID> selectedAtOpen;
    // The selection is read inside the signal, at the moment the pane changes. If the view set the
    // worker only after opening Fleet, this would capture an empty value, although the selection
    // would look right once the call had returned.
    const auto watch = QObject::connect(view, &MainWindowView::paneChanged,
                                        [&] { selectedAtOpen = view->fleetSelection(); });
    view->choose(kWorker);
    EXPECT_EQ(view->pane(), CompanionPanel::fleet);
    EXPECT_EQ(view->paneMotion(), PaneMotion::instant);
    EXPECT_EQ(selectedAtOpen, kWorker);
    QObject::disconnect(watch);
    view->choose(kSession);
    EXPECT_EQ(view->pane(), CompanionPanel::sessions);
    EXPECT_EQ(view->sessionSelection(), kSession);
    view->closePane(PaneMotion::instant);

    // A worker can be passed along with a panel other than Fleet. Calendar opens, and the worker
    // still becomes the Fleet selection, ready for when Fleet is opened next.
    view->navigate(CompanionPanel::calendar, kWorker);
    EXPECT_EQ(view->pane(), CompanionPanel::calendar);
    EXPECT_EQ(view->fleetSelection(), kWorker);

    view->openCase(kSession);
    EXPECT_EQ(view->pane(), CompanionPanel::sessions);
    // Closing the pane and opening Sessions again without naming a case must bring back the same
    // case. The worker chosen before is untouched too: the two selections are held apart, by the
    // view and not by the panels, which come and go.
    view->closePane(PaneMotion::pointer);
    view->open(CompanionPanel::sessions, PaneMotion::pointer);
    EXPECT_EQ(view->sessionSelection(), kSession);
    EXPECT_EQ(view->fleetSelection(), kWorker);
}

// Home offers its six verbs, and each one a panel leads to opens that panel in the pane.
TEST(MainWindow, HomesSixVerbsEachOpenTheirPanel)
{
    ShellFixture fixture;
    auto window = fixture.window();
    MainWindowView* view = window->view();
    HomePanelView* home = view->homeSurface();
    const QList<ui::VerbCard*> tiles = home->verbCards();
    ASSERT_EQ(tiles.size(), 6);
    // The tile is an index into the home surface's verb cards. Tiles 0 and 2 have no row because
    // they open a sheet instead of a panel; they are clicked after the loop.
    struct Case {
        int tile;
        QString title;
        CompanionPanel panel;
        std::function<bool(PaneView*)> shows;
    };
    // Turns the typed pointer from findChild into a bool, so one lambda serves the different panel
    // classes. The search is by type and goes through the pane's whole subtree, so the rows do not
    // depend on how deep a pane nests its content.
    const auto holds = [](auto* typed) { return typed != nullptr; };
    const QList<Case> cases{
        {1, QStringLiteral("Run a Solution job"), CompanionPanel::solutions,
         [&](PaneView* pane) { return holds(pane->findChild<solutionviews::SolutionsPanelView*>()); }},
        {3, QStringLiteral("Browse Solutions"), CompanionPanel::solutions,
         [&](PaneView* pane) { return holds(pane->findChild<solutionviews::SolutionsPanelView*>()); }},
        {4, QStringLiteral("Schedule work"), CompanionPanel::calendar,
         [&](PaneView* pane) { return holds(pane->findChild<calendarviews::CalendarPanelView*>()); }},
        {5, QStringLiteral("Resume a case"), CompanionPanel::sessions,
         [&](PaneView* pane) { return holds(pane->findChild<sessionviews::SessionsPanelView*>()); }},
    };
    for (const Case& verb : cases) {
        SCOPED_TRACE(verb.title.toStdString());
        // Only the part before the first comma is compared, because the card's accessible name may
        // go on after its title. Without a comma the section is the whole name.
        EXPECT_EQ(tiles[verb.tile]->accessibleName().section(u',', 0, 0), verb.title);
        tiles[verb.tile]->click();
        EXPECT_EQ(view->pane(), verb.panel);
        EXPECT_EQ(view->paneMotion(), PaneMotion::pointer);
        // The row's check calls findChild on this pointer, so a missing pane must end the test
        // before that.
        ASSERT_NE(view->presenter()->pane(), nullptr);
        EXPECT_TRUE(verb.shows(view->presenter()->pane()));
        // Back to Home before the next verb. Tiles 1 and 3 both lead to Solutions and follow each
        // other here: with the pane left open, the check on tile 3 would pass even if its click
        // did nothing.
        view->closePane(PaneMotion::instant);
    }
    // The two sheets: New session the window's own, the recipe worker its second one.
    tiles[0]->click();
    ASSERT_NE(view->startSheet(), nullptr);
    view->startSheet()->reject();
    tiles[2]->click();
    // This sheet is held by the home surface, while the one from tile 0 is held by the view. Each
    // is rejected before going on, and neither may have opened a pane.
    ASSERT_NE(home->recipeSheet(), nullptr);
    home->recipeSheet()->reject();
    EXPECT_EQ(view->pane(), std::nullopt);
}

TEST(MainWindow, TheTerminalPanelShowsItsEmptyStateWithoutTerminalWorkers)
{
    ShellFixture fixture;
    auto window = fixture.window();
    window->view()->open(CompanionPanel::terminal, PaneMotion::instant);
    PaneView* pane = window->view()->presenter()->pane();
    ASSERT_NE(pane, nullptr);
    auto* panel = pane->findChild<terminalviews::TerminalPanelView*>();
    ASSERT_NE(panel, nullptr);
    // A widget reports itself visible only when its ancestors are shown too, so this also proves
    // that the pane is up. The terminal surface, in contrast, must not exist at all without a
    // worker to show: it is null, not merely hidden.
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_FALSE(panel->filesToggle()->isVisible());
    EXPECT_EQ(panel->surfaceView(), nullptr);
}

TEST(MainWindow, RailCollapseIsRememberedAndToggles)
{
    ShellFixture fixture;
    {
        // The first window lives in its own scope, so it is gone before the second is built on the
        // same fixture. What the second window knows of the collapsed rail can then only come from
        // the stored defaults.
        auto window = fixture.window();
        MainWindowView* view = window->view();
        EXPECT_FALSE(view->topBar()->isVisible());
        view->setRailCollapsed(true);
        EXPECT_EQ(view->railAnimation()->duration(), 120);
        EXPECT_EQ(view->railAnimation()->easingCurve(), ui::QMMotion::press().easing);
        finish(view->railAnimation());
        // The fallback is the opposite of the expected value, so a key that was never written
        // fails the check. The later check for false passes true as its fallback for the same
        // reason.
        EXPECT_TRUE(fixture.defaults.boolValue(QStringLiteral("companion.railCollapsed"), false));
        QApplication::processEvents();
        // A collapsed rail is not kept around hidden. Once the animation has ended and pending
        // events have run, the view has no rail, and expanding builds a new one. Pointers to the
        // rail or its buttons must therefore be fetched again after a collapse, and rail() tested
        // for null.
        EXPECT_EQ(view->rail(), nullptr);
        EXPECT_EQ(view->topBar()->height(), 30);
    }
    auto window = fixture.window();
    MainWindowView* view = window->view();
    EXPECT_TRUE(view->railCollapsed());
    EXPECT_TRUE(view->topBar()->isVisible());
    EXPECT_EQ(view->topBar()->height(), 30);
    EXPECT_EQ(view->showSidebarButton()->accessibleName(), QStringLiteral("Show sidebar"));
    EXPECT_EQ(view->showSidebarButton()->toolTip(), QStringLiteral("Show the sidebar (Ctrl+Shift+S)"));
    EXPECT_EQ(view->showSidebarButton()->mapTo(view, QPoint(0, 0)).x(), MainWindowView::kTopBarLead);

    QTest::mouseClick(view->showSidebarButton(), Qt::LeftButton);
    finish(view->railAnimation());
    EXPECT_FALSE(view->railCollapsed());
    ASSERT_NE(view->rail(), nullptr);
    EXPECT_EQ(view->rail()->geometry(), QRect(0, 0, 240, view->height()));
    // The rail covers x 0 to 239 and the content starts at 241, which leaves one column of pixels,
    // x = 240, between them.
    EXPECT_EQ(view->presenter()->parentWidget()->x(), 241);

    // The rail's own hide button collapses it.
    view->rail()->hideButton()->click();
    finish(view->railAnimation());
    EXPECT_TRUE(view->railCollapsed());
    view->setRailCollapsed(false);
    finish(view->railAnimation());
    EXPECT_FALSE(view->topBar()->isVisible());
    EXPECT_FALSE(fixture.defaults.boolValue(QStringLiteral("companion.railCollapsed"), true));

    // The shortcut is sent to the window twice, once with the rail shown and once without it. The
    // second press matters because by then there is no rail to handle the key, so the toggle has
    // to belong to something that outlives it.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    finish(view->railAnimation());
    EXPECT_TRUE(view->railCollapsed());
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    finish(view->railAnimation());
    EXPECT_FALSE(view->railCollapsed());
}

// "companion.selectedPanel" holds the panel shown: written at each change, read at start, and a
// value written there is shown when the window is next activated.
TEST(MainWindow, TheSelectedPanelIsStoredReadAtStartAndFollowed)
{
    ShellFixture fixture;
    const QString key = QStringLiteral("companion.selectedPanel");
    {
        // As in the rail test, the scope ends the first window before the second is made. The
        // panel left open here, Audit, is what the second window has to find in the defaults.
        auto window = fixture.window();
        MainWindowView* view = window->view();
        EXPECT_EQ(view->pane(), std::nullopt);
        view->open(CompanionPanel::fleet, PaneMotion::instant);
        EXPECT_EQ(fixture.defaults.stringValue(key), QStringLiteral("fleet"));
        view->closePane(PaneMotion::instant);
        // Closing writes "home" and does not remove the key, so the next start reads a plain Home
        // and not the panel that was closed.
        EXPECT_EQ(fixture.defaults.stringValue(key), QStringLiteral("home"));
        view->open(CompanionPanel::audit, PaneMotion::instant);
    }
    auto window = fixture.window();
    MainWindowView* view = window->view();
    EXPECT_EQ(view->pane(), CompanionPanel::audit);

    fixture.defaults.setString(key, QStringLiteral("settings"));
    // A platform may refuse to activate a window, so the activation event is also sent by hand,
    // and the pane is checked only if the window really is active. The direct call to
    // showStoredPanel below then covers the reading of the value on every platform.
    window->activateWindow();
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(view, &activation);
    if (view->isActiveWindow()) {
        EXPECT_EQ(view->pane(), CompanionPanel::settings);
    }
    view->showStoredPanel();
    EXPECT_EQ(view->pane(), CompanionPanel::settings);
    // A value that names no panel changes nothing.
    fixture.defaults.setString(key, QStringLiteral("lobby"));
    view->showStoredPanel();
    EXPECT_EQ(view->pane(), CompanionPanel::settings);
}

TEST(MainWindow, UnreadableCollapsedFlagShowsTheRail)
{
    ShellFixture fixture;
    // The key normally holds a boolean; a text that is none must count as not collapsed. The rail
    // is the state to fall back to, since it is where most of the navigation can be reached.
    fixture.defaults.setString(QStringLiteral("companion.railCollapsed"), QStringLiteral("maybe"));
    auto window = fixture.window(false);
    EXPECT_FALSE(window->view()->railCollapsed());
}

TEST(CompanionCommands, NothingPublishedLeavesOnlyTheAppearance)
{
    ShellFixture fixture;
    // A plain main window with no view in it, so nothing offers the commands anything to act on.
    // It is declared before the commands, which use its menu bar and must be destroyed first.
    QMainWindow bare;
    CompanionCommands commands(bare.menuBar(), &bare, fixture.defaults, fixture.appearance);
    EXPECT_FALSE(commands.newWorker()->isEnabled());
    EXPECT_FALSE(commands.inspector()->isEnabled());
    EXPECT_FALSE(commands.search()->isEnabled());
    for (const CompanionPanel panel : allPanels())
        EXPECT_FALSE(commands.panelAction(panel)->isEnabled()) << title(panel).toStdString();
    // The appearance actions work on the defaults and the appearance object handed to the
    // constructor and need no window content, which is why they stay enabled. With nothing stored,
    // "system" is the one checked.
    for (const char* raw : {"system", "light", "dark"})
        EXPECT_TRUE(commands.appearanceAction(QString::fromLatin1(raw))->isEnabled());
    EXPECT_TRUE(commands.appearanceAction(QStringLiteral("system"))->isChecked());
}

TEST(CompanionCommands, MenusOfTheMainWindow)
{
    ShellFixture fixture;
    auto window = fixture.window();
    CompanionCommands* commands = window->commands();
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("View"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Go"));

    EXPECT_EQ(commands->newWorker()->text(), QStringLiteral("New Worker…"));
    EXPECT_EQ(commands->newWorker()->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+N"));
    EXPECT_TRUE(commands->newWorker()->isEnabled());
    EXPECT_TRUE(commands->search()->isEnabled());
    EXPECT_EQ(commands->search()->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+K"));
    EXPECT_EQ(commands->inspector()->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Alt+I"));
    // Home has no inspector, so the command is disabled while its text stays at the "Show" form.
    // The test with a scaffold further down covers the enabled side.
    EXPECT_FALSE(commands->inspector()->isEnabled());
    EXPECT_EQ(commands->inspector()->text(), QStringLiteral("Show Inspector"));

    // The Go menu: the palette, a separator, the fourteen panels in order.
    const QList<QAction*> go = commands->goMenu()->actions();
    // One palette entry, one separator and fourteen panels make 16, so panel i sits at index i +
    // 2. The size is asserted because the loop below indexes the list up to 15.
    ASSERT_EQ(go.size(), 16);
    // Compared as pointers: the menu holds the very action that commands->search() returns, so one
    // enabled state and one shortcut serve both.
    EXPECT_EQ(go[0], commands->search());
    EXPECT_TRUE(go[1]->isSeparator());
    for (qsizetype i = 0; i < 14; ++i) {
        const CompanionPanel panel = allPanels()[i];
        EXPECT_EQ(go[i + 2]->text(), title(panel));
        EXPECT_TRUE(go[i + 2]->isEnabled());
        const QString keys = go[i + 2]->shortcut().toString(QKeySequence::NativeText);
        // Only some panels have a digit. The others must show no shortcut at all, so a panel that
        // gains a key by accident fails here.
        if (const auto digit = shortcutDigit(panel))
            EXPECT_EQ(keys, QStringLiteral("Ctrl+") + *digit);
        else
            EXPECT_TRUE(keys.isEmpty()) << title(panel).toStdString();
    }

    // Ctrl+7 opens Tossbin from the keyboard.
    QTest::keyClick(window.get(), Qt::Key_7, Qt::ControlModifier);
    EXPECT_EQ(window->view()->pane(), CompanionPanel::tossbin);
    EXPECT_EQ(window->view()->paneMotion(), PaneMotion::instant);

    // Ctrl+K shows the palette as a popup over the window; Escape dismisses it and its flag clears.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(window->view()->showingPalette());
    ASSERT_NE(window->view()->palette(), nullptr);
    CommandPalette* palette = window->view()->palette();
    EXPECT_TRUE(palette->isVisible());
    EXPECT_EQ(palette->windowType(), Qt::Popup);
    EXPECT_TRUE(window->geometry().contains(palette->geometry())) << "over the main window";
    // The position must come from the window's geometry and the palette's size alone, so the same
    // static function can work it out again here.
    EXPECT_EQ(palette->pos(), CommandPalette::placement(window->geometry(), palette->size()));
    // The key goes to the palette's own field, since Escape on the main window is the command that
    // closes a pane, and Tossbin is still open behind the palette.
    QTest::keyClick(palette->field(), Qt::Key_Escape);
    EXPECT_FALSE(window->view()->showingPalette());

    // The rail's search opens it too.
    window->view()->rail()->searchButton()->click();
    EXPECT_TRUE(window->view()->showingPalette());
    // Dismisses the popup before the window goes out of scope, so that it is not still up during
    // teardown.
    window->view()->setShowingPalette(false);
}

TEST(MainWindow, NewWorkerAndStartSessionOpenTheStartSheet)
{
    ShellFixture fixture;
    auto window = fixture.window();
    MainWindowView* view = window->view();
    // The chooser answers at once with the temporary folder, so the click on the choose button
    // further down opens no file dialog that would block the test.
    view->setStartSheetFolderChooser([](const QString&) { return std::optional(QDir::tempPath()); });
    EXPECT_EQ(view->startSheet(), nullptr);
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    // A QPointer turns null when the sheet is destroyed, which is what the checks after closing
    // look for. A plain pointer would be left dangling.
    QPointer<workerviews::StartWorkerSheet> sheet = view->startSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window.get());
    // The sheet is visible before its model has finished opening, so the two are checked apart.
    // The 60000 ms are only an upper bound; the wait ends as soon as the condition holds.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().isOpened(); }, 60000));
    // The opener's chooser and route reach the sheet.
    sheet->chooseButton()->click();
    EXPECT_EQ(sheet->model().directory(), QDir::tempPath());
    // A second command brings the same sheet forward.
    window->commands()->newWorker()->trigger();
    EXPECT_EQ(view->startSheet(), sheet);
    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Closed, it goes: the next command makes a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(view->startSheet(), nullptr);

    ASSERT_TRUE(view->rail()->startButton()->isEnabled());
    view->rail()->startButton()->click();
    sheet = view->startSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().isOpened(); }, 60000));
    // Only the pane behind the sheet changes. The sheet itself stays alive, and its model is still
    // used in the steps that follow.
    sheet->openSettings();
    EXPECT_EQ(view->pane(), CompanionPanel::settings);

    // A worker started in a box: the next sheet asks for the box again, where the first one
    // asked for nothing (a place no longer usable falls back, its card saying why).
    EXPECT_EQ(sheet->model().preselection().placement, std::nullopt);
    sheet->model().setPlacement(WorkerPlacement::docker);
    // What a start that went ahead emits; the sheet closes on it.
    Q_EMIT sheet->model().finished();
    EXPECT_FALSE(sheet->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    window->commands()->newWorker()->trigger();
    sheet = view->startSheet();
    ASSERT_NE(sheet, nullptr);
    // The first sheet is already deleted, so the placement must have been kept outside it. The
    // preselection is checked rather than the placement in effect, because the latter may fall
    // back when Docker cannot be used on the machine that runs the test.
    EXPECT_EQ(sheet->model().preselection().placement, WorkerPlacement::docker);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet->model().isOpened(); }, 60000));
    sheet->reject();
}

// The start sheet a panel of the pane opens, through the panel's own path: the Runtimes
// panel's for claude (the sheet its child), the Computer Use panel's (the window's child).
QPointer<workerviews::StartWorkerSheet> openPanelSheet(MainWindowView* view, CompanionPanel panel)
{
    // The panel exists as soon as open returns, so it can be searched for without waiting for the
    // pane's animation.
    view->open(panel, PaneMotion::instant);
    if (panel == CompanionPanel::runtimes) {
        // gtest's ASSERT macros work only in functions that return void, so a panel that is not
        // found is reported as a null sheet, and the callers assert on that. The casts at the end
        // also give null if the panel holds no sheet or one of another type.
        auto* runtimes = view->findChild<runtimeviews::RuntimesPanelView*>();
        if (!runtimes)
            return nullptr;
        runtimes->openNewWorkerForOption(QStringLiteral("claude"));
        return qobject_cast<workerviews::StartWorkerSheet*>(runtimes->sheet());
    }
    auto* computerUse = view->findChild<runtimeviews::ComputerUsePanelView*>();
    if (!computerUse)
        return nullptr;
    computerUse->startWorker();
    return qobject_cast<workerviews::StartWorkerSheet*>(computerUse->startSheet());
}

TEST(MainWindow, ThePanelSheetsKeyCalloutOpensSettings)
{
    for (const CompanionPanel panel : {CompanionPanel::runtimes, CompanionPanel::computerUse}) {
        SCOPED_TRACE(title(panel).toStdString());
        // A new fixture for each panel, so that the Settings pane stored at the end of one pass is
        // not where the next one starts.
        ShellFixture fixture;
        auto window = fixture.window();
        MainWindowView* view = window->view();
        QPointer<workerviews::StartWorkerSheet> sheet = openPanelSheet(view, panel);
        ASSERT_NE(sheet, nullptr);
        // The lambda looks at the QPointer first, since events run during the wait and the sheet
        // could go away meanwhile.
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return sheet && sheet->model().isOpened(); }, 60000));
        // The fixture's runtime keeps no key: claude's callout asks for one.
        ASSERT_TRUE(sheet->model().requiredCredential().has_value());
        // The skip returns from the whole test, so the second panel is not tried either. The same
        // environment would hide the callout there as well.
        if (!sheet->keyCallout()->isVisible())
            GTEST_SKIP() << "this environment holds a Claude key, so the sheet shows no callout";
        // The name of the row is worked out before the click, because the click leads to the
        // sheet's end and its model goes with it.
        const QString row = u"key." + sheet->model().requiredCredential()->envVar;
        QTest::mouseClick(sheet->keyCallout(), Qt::LeftButton);
        EXPECT_EQ(view->pane(), CompanionPanel::settings);
        auto* settings = view->findChild<settingsviews::SettingsPanelView*>();
        ASSERT_NE(settings, nullptr);
        // At the missing key's own row, its field open with the keyboard in it.
        EXPECT_TRUE(quillmar::tests::waitUntil(
            [&] {
                const QWidget* keyRow = settings->findChild<QWidget*>(row);
                auto* field = keyRow ? keyRow->findChild<QLineEdit*>(QStringLiteral("field")) : nullptr;
                // focusWidget() names the child that has the focus within its window, or would get
                // it on activation, so the check holds even where the test window is not the
                // active one. The row and its field are looked up anew at each try, as they may
                // not exist at the first.
                return field && settings->focusWidget() == field;
            },
            60000))
            << row.toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Settings has taken the place of the panel that opened the sheet, so sheet and panel must
        // both be destroyed by now, whichever of the two was the sheet's parent.
        EXPECT_TRUE(sheet.isNull());
        EXPECT_EQ(view->findChild<runtimeviews::RuntimesPanelView*>(), nullptr);
        EXPECT_EQ(view->findChild<runtimeviews::ComputerUsePanelView*>(), nullptr);
    }
}

// A pane replaced while its sheet still reads what it opens with: the sheet closes with its
// panel (or, the window's own child, outlives it) and its opening ends without it.
TEST(MainWindow, APaneReplacedWhileItsSheetOpensLeavesNothingBehind)
{
    struct Case {
        CompanionPanel panel;
        const char* how;
    };
    // The way of leaving is compared as text further down: "callout" clicks the sheet's own
    // callout and ends in Settings, "home" closes the pane, and the remaining one opens Fleet over
    // the panel.
    for (const Case& given : {Case{CompanionPanel::runtimes, "another panel"}, Case{CompanionPanel::runtimes, "home"},
                              Case{CompanionPanel::runtimes, "callout"},
                              Case{CompanionPanel::computerUse, "another panel"},
                              Case{CompanionPanel::computerUse, "callout"}}) {
        SCOPED_TRACE(title(given.panel).toStdString() + " replaced by " + given.how);
        ShellFixture fixture;
        auto window = fixture.window();
        MainWindowView* view = window->view();
        QPointer<workerviews::StartWorkerSheet> sheet = openPanelSheet(view, given.panel);
        // If the sheet had already opened at this point, the case would no longer cover a pane
        // that goes away in mid-opening, so the check that follows stops the test instead of
        // letting it pass for the wrong reason.
        ASSERT_NE(sheet, nullptr);
        // Its opening waits on the container engines' detection, a process of its own.
        ASSERT_FALSE(sheet->model().isOpened());
        const std::string how = given.how;
        if (how == "callout")
            sheet->keyCallout()->click();
        else
            view->open(how == "home" ? CompanionPanel::home : CompanionPanel::fleet, PaneMotion::instant);
        // A closed pane goes, its content with it, when its fade ends.
        finish(view->presenter()->transitionAnimation());
        // The order matters: finishing the fade releases the old pane, and only then is there a
        // deletion to carry out. Run the other way round, the pane and a sheet parented to its
        // panel would still be alive at the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The Runtimes sheet is a child of its panel and dies with it. The callout cases are left
        // out here because there the sheet closes by its own doing; the check near the end covers
        // them.
        if (given.panel == CompanionPanel::runtimes && how != "callout") {
            EXPECT_TRUE(sheet.isNull());
        }
        // The opening runs on in the runtime and ends without the sheet, or into the one left.
        EXPECT_TRUE(quillmar::tests::waitUntil([&] { return fixture.hub->tasks().running() == 0; }, 60000));
        // Only the Computer Use sheet, a child of the window, is still there after its pane was
        // replaced. It must have finished opening by itself, and it is cancelled so that the last
        // check, that no sheet is left, holds for every case.
        if (sheet && given.panel == CompanionPanel::computerUse && how != "callout") {
            EXPECT_TRUE(sheet->model().isOpened());
            sheet->cancelButton()->click();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull());
        // The pane depends only on the way of leaving, not on the panel that opened the sheet:
        // none for "home", Settings for "callout", Fleet otherwise.
        EXPECT_EQ(view->pane(), how == "home" ? std::nullopt
                                : how == "callout" ? std::optional(CompanionPanel::settings)
                                                   : std::optional(CompanionPanel::fleet));
    }
}

TEST(CompanionCommands, InspectorCommandFollowsTheFocusedPanel)
{
    ShellFixture fixture;
    // The key is "companion.inspector." followed by the scaffold's panelKey, "fleet". It is
    // written before the scaffold is made, so the inspector starts out open and the command has to
    // read "Hide Inspector".
    fixture.defaults.setBool(QStringLiteral("companion.inspector.fleet"), true);
    auto window = fixture.window();
    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Fleet");
    setup.inspectorTitle = QStringLiteral("Worker");
    setup.layout = ui::PanelLayout::fill;
    setup.panelKey = QStringLiteral("fleet");
    setup.content = new QWidget;
    setup.inspector = new QWidget;
    // Home offers no inspector, so a scaffold is built by hand and parented to the home surface,
    // which puts it inside the window that the commands follow.
    auto* scaffold = new ui::PanelScaffold(fixture.environment, fixture.defaults, setup,
                                           window->view()->homeSurface());
    // A child added to a parent that is already visible stays hidden until shown, and the command
    // is expected to come alive only after this.
    scaffold->show();
    CompanionCommands* commands = window->commands();
    ASSERT_TRUE(commands->inspector()->isEnabled());
    EXPECT_EQ(commands->inspector()->text(), QStringLiteral("Hide Inspector"));
    commands->inspector()->trigger();
    EXPECT_FALSE(scaffold->isInspectorOpen());
    // Triggered from the menu, the inspector closes at once, with no animation left running.
    EXPECT_NE(scaffold->inspectorAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(commands->inspector()->text(), QStringLiteral("Show Inspector"));
    // Deleted while it is still the panel the command acts on. The command must drop it and become
    // disabled; if it kept the old pointer, the next trigger would reach a destroyed object.
    delete scaffold;
    EXPECT_FALSE(commands->inspector()->isEnabled());
}

TEST(CompanionCommands, DarkIsStoredAndApplied)
{
    // Declared before the fixture and the window, so it is destroyed after them and the palette is
    // held for as long as they use it.
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, false);
    ShellFixture fixture;
    auto window = fixture.window();
    window->commands()->appearanceAction(QStringLiteral("dark"))->trigger();
    EXPECT_EQ(fixture.defaults.stringValue(QStringLiteral("companion.appearance")), QStringLiteral("dark"));
    EXPECT_TRUE(fixture.appearance.isDark());
    EXPECT_TRUE(window->commands()->appearanceAction(QStringLiteral("dark"))->isChecked());
    // The window takes the new palette as its events arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->palette().color(QPalette::Window).lightness() < 128; }));
    window->commands()->appearanceAction(QStringLiteral("light"))->trigger();
    EXPECT_FALSE(fixture.appearance.isDark());
}

TEST(HomeGreeting, GreetsByTheHour)
{
    // The hours sit on both sides of each change: 11 and 12, then 17 and 18. The early hours 0 and
    // 3 count as morning, so evening ends at midnight.
    const std::pair<int, const char*> hours[] = {
        {0, "Good morning"}, {3, "Good morning"}, {11, "Good morning"}, {12, "Good afternoon"},
        {17, "Good afternoon"}, {18, "Good evening"}, {23, "Good evening"},
    };
    for (const auto& [hour, line] : hours)
        EXPECT_EQ(HomeGreeting::greetingLine(hour, std::nullopt), QString::fromLatin1(line)) << hour;
    EXPECT_EQ(HomeGreeting::greetingLine(9, QStringLiteral("Ada")), QStringLiteral("Good morning, Ada"));

    // The clock's time in the local zone, read when the block shows.
    ManualClock clock(Date::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(11, 59))));
    // The account is empty, so no name can be formed and the expected lines have neither a comma
    // nor a name.
    HomeGreeting block(clock, [] { return HomeGreeting::Account{QString(), QString()}; });
    EXPECT_EQ(block.greeting(), QStringLiteral("Good morning"));
    const std::pair<QTime, const char*> times[] = {
        {QTime(12, 0), "Good afternoon"}, {QTime(17, 59), "Good afternoon"},
        {QTime(18, 0), "Good evening"},   {QTime(3, 0), "Good morning"},
    };
    for (const auto& [time, line] : times) {
        clock.set(Date::fromDateTime(QDateTime(QDate(2026, 3, 2), time)));
        // Setting the clock does not by itself change the label; the block reads the time when it
        // is shown. That is why each pass ends by hiding it: show() on a widget already visible
        // sends no show event, and the text of the pass before would remain.
        block.show();
        EXPECT_EQ(block.greetingLabel()->text(), QString::fromLatin1(line)) << time.toString().toStdString();
        block.hide();
    }
}

TEST(HomeGreeting, FirstNameFromTheAccount)
{
    using Account = HomeGreeting::Account;
    // The full name wins over the login name, leading spaces are skipped, and only the first word
    // is kept: "  Ada Lovelace" gives "Ada".
    EXPECT_EQ(HomeGreeting::firstName(Account{QStringLiteral("  Ada Lovelace"), QStringLiteral("ada")}),
              QStringLiteral("Ada"));
    // A full name made only of white space counts as missing, so the login name is used, trimmed.
    // If that is blank as well, the result is empty and the greeting goes without a name.
    EXPECT_EQ(HomeGreeting::firstName(Account{QStringLiteral("\t "), QStringLiteral(" ada\t")}), QStringLiteral("ada"));
    EXPECT_EQ(HomeGreeting::firstName(Account{QString(), QStringLiteral("  ")}), std::nullopt);

    // The password database's field, up to its first comma.
    const HomeGreeting::Account account = HomeGreeting::currentAccount();
    EXPECT_FALSE(account.loginName.isEmpty());
    EXPECT_FALSE(account.fullName.contains(u','));

    // Markup in the name is shown as text.
    ManualClock clock(morning());
    HomeGreeting block(clock, [] { return Account{QStringLiteral("<b>Ada</b>,Room 1,,"), QString()}; });
    // The cut at the comma is made by currentAccount() and not by the greeting, which takes the
    // first word up to white space. "<b>Ada</b>,Room 1,," therefore gives "<b>Ada</b>,Room", tags
    // and comma included, and the plain text format keeps the label from reading the tags as bold.
    EXPECT_EQ(block.greetingLabel()->text(), QStringLiteral("Good morning, <b>Ada</b>,Room"));
    EXPECT_EQ(block.greetingLabel()->textFormat(), Qt::PlainText);
}

TEST(MainWindow, KeyboardAndAccessibility)
{
    ShellFixture fixture;
    auto window = fixture.window();
    MainWindowView* view = window->view();
    HomePanelView* home = view->homeSurface();
    // A request that comes once the window is up: its card is made after everything else.
    Worker ada;
    ada.id = WorkerID(QUuid::createUuid());
    ada.name = QStringLiteral("Ada");
    ada.status = WorkerStatus::working;
    // The worker is entered before the request that names it, so that the request can be matched
    // to Ada when it arrives. The events processed below give the home surface its chance to build
    // the card.
    fixture.hub->directory().setWorkers({ada});
    ApprovalRequest asked;
    asked.id = QUuid::createUuid();
    asked.workerID = ada.id;
    asked.title = QStringLiteral("Run make");
    asked.createdAt = morning();
    fixture.hub->fleet().setPendingApprovals({asked});
    QCoreApplication::processEvents();
    ASSERT_EQ(home->approvalCards().size(), 1);
    QWidget* card = home->approvalCards().first();

    // Tab as a user presses it, from a window with nothing focused: the prompt first, then the
    // card waiting on the user, the rest of the home surface, and the rail last.
    const auto tab = [&window] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window.get(), Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    const auto inside = [](QWidget* area, QWidget* widget) { return widget && (area == widget || area->isAncestorOf(widget)); };
    // Whatever took the focus as the window came up is cleared, so that the first Tab starts from
    // nothing and shows which widget the window itself puts first.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(tab(), home->promptField());
    QWidget* reached = nullptr;
    // Stops at the first widget that belongs to either the card or the rail, and the check after
    // the loop wants it to be the card's. A card added late but left at the end of the tab order
    // would be reached after the rail and fail. The limit of 60 presses ends the loop if neither
    // can be reached.
    for (int press = 0; press < 60 && !reached; ++press) {
        QWidget* now = tab();
        if (inside(card, now) || inside(view->rail(), now))
            reached = now;
    }
    EXPECT_TRUE(inside(card, reached));
    const QList<QWidget*> chain = quillmar::tests::tabOrder(window.get());
    ASSERT_FALSE(chain.isEmpty());
    EXPECT_EQ(chain.first(), home->promptField());
    EXPECT_TRUE(inside(view->rail(), chain.last()));

    // With a pane open, Tab goes home surface → pane → rail, also for a rail built again.
    view->open(CompanionPanel::audit, PaneMotion::instant);
    finish(view->presenter()->transitionAnimation());
    // Collapsing destroys the rail and expanding makes a new one while the pane is open. New
    // widgets join the end of Qt's focus chain by default, so this checks that the window keeps
    // its own order and does not rely on the order of creation.
    view->setRailCollapsed(true);
    finish(view->railAnimation());
    view->setRailCollapsed(false);
    finish(view->railAnimation());
    tab();
    const QList<QWidget*> order = quillmar::tests::tabOrder(window.get());
    ASSERT_FALSE(order.isEmpty());
    // Gives the first and last position in the tab order of the widgets beneath an area: with
    // members at 3, 4 and 6 it returns 3 and 6. An area with none gives -1 for both, which the
    // assertions below catch before the positions are compared.
    const auto place = [&order](QWidget* area) {
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (area->isAncestorOf(order[i])) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        return std::pair{first, last};
    };
    const auto [homeFirst, homeLast] = place(home);
    const auto [railFirst, railLast] = place(view->rail());
    const auto [paneFirst, paneLast] = place(view->presenter());
    ASSERT_GE(homeFirst, 0);
    ASSERT_GE(railFirst, 0);
    ASSERT_GE(paneFirst, 0);
    EXPECT_EQ(order.first(), home->promptField());
    // Comparing the last position of one area with the first of the next shows that the areas do
    // not interleave: the home surface ends before the pane begins, and the pane before the rail.
    // The rail's last widget must also be the end of the whole order.
    EXPECT_LT(homeLast, paneFirst);
    EXPECT_LT(paneLast, railFirst);
    EXPECT_EQ(railLast, order.size() - 1);
    quillmar::tests::expectAccessibleControls(window.get());
    view->closePane(PaneMotion::instant);
    finish(view->presenter()->transitionAnimation());
    // The pane is closed, its transition finished and the request withdrawn before the idle check,
    // so that what it looks at is the plain home surface with the rail beside it.
    fixture.hub->fleet().setPendingApprovals({});
    // The home surface's entrances run once, as the window first shows.
    settleEntrances(window.get());
    quillmar::tests::expectIdle(window.get());
}

void expectWindowGolden(bool dark, bool collapsed, const QString& name)
{
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    ShellFixture fixture;
    // The preference is both stored and set on the appearance object, because the fixture has made
    // that object before the stored value is written. The collapsed flag only needs storing, since
    // the window reads it when it is built on the lines below.
    fixture.defaults.setString(QStringLiteral("companion.appearance"), dark ? QStringLiteral("dark")
                                                                            : QStringLiteral("light"));
    fixture.appearance.setPreference(dark ? ui::QMAppearance::Preference::dark : ui::QMAppearance::Preference::light);
    fixture.defaults.setBool(QStringLiteral("companion.railCollapsed"), collapsed);
    auto window = fixture.window(false);
    // The picture is compared with a stored one, so the size is fixed here and does not depend on
    // the size a new window happens to get.
    window->resize(1280, 820);
    // The home surface's sections enter one after the other; the picture is of them in place.
    settleEntrances(window.get());
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(window.get()), name);
}

TEST(MainWindow, Golden)
{
    // The collapsed window is pictured in the light palette only; both palettes are covered with
    // the rail shown. Each call builds its own fixture and window, so the order of the three does
    // not matter.
    expectWindowGolden(false, false, QStringLiteral("main-window-light"));
    expectWindowGolden(true, false, QStringLiteral("main-window-dark"));
    expectWindowGolden(false, true, QStringLiteral("main-window-collapsed"));
}

} // namespace
} // namespace quillmar::shell::tests
