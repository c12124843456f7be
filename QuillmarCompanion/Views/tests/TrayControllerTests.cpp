// The tray item: its glyph, icons, menu and signals, on a real runtime hub. The offscreen
// platform has no tray, so availability is given; the icon itself is not looked at by a
// tray host here (see TrayOnX11Tests.cpp for that).

#include "ViewsFixture.h"

#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/App/TrayWindow.h"
#include "QuillmarCompanion/Views/Shell/CommandPalette.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Hub/TraySurface.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "TaskWait.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "TestBus.h"
#include "ViewHarness.h"

#include "models/Foundation/UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::app::tests {
namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::LogCapture;
using views::tests::ViewsFixture;

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kScheme = QStringLiteral("color-scheme");

// The colour of the most opaque pixel: the glyph's own ink, not an antialiased edge.
QColor inkOf(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() > best.alpha())
                best = colour;
        }
    }
    return best;
}

QStringList entries(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            out.append(QStringLiteral("—"));
        else
            out.append((action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text());
    }
    return out;
}

QAction* entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

TEST(TrayTexts, ConnectionState)
{
    EXPECT_EQ(connectionState(2, 0), ConnectionState::connected);
    EXPECT_EQ(connectionState(0, 3), ConnectionState::reconnecting);
    EXPECT_EQ(connectionState(0, 0), ConnectionState::noDevices);
    EXPECT_EQ(connectionText(ConnectionState::connected), QStringLiteral("Connected"));
    EXPECT_EQ(connectionText(ConnectionState::reconnecting), QStringLiteral("Reconnecting"));
    EXPECT_EQ(connectionText(ConnectionState::noDevices), QStringLiteral("No Devices"));
}

TEST(TrayTexts, MenuEntriesShowTextLiterallyOnOneLine)
{
    EXPECT_EQ(menuEntryText(QStringLiteral("R&D\nline two\r\u2028&&")), QStringLiteral("R&&D line two  &&&&"));
    EXPECT_EQ(menuEntryText(QStringLiteral("Listening on port 8443")), QStringLiteral("Listening on port 8443"));
}

class TrayControllerTest : public ::testing::Test, protected ViewsFixture {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ui::tests::PaletteGuard palette{ui::QMPalette::standard, false};
    ui::QMAppearance appearance{defaults, QDBusConnection(QStringLiteral("none")), QColor(239, 239, 239)};
};

TEST_F(TrayControllerTest, TheGlyphFollowsTheRuntime)
{
    TrayController tray(*runtime, environment, appearance, true);
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::idle);

    const Worker ada = worker(QStringLiteral("Ada"));
    apply({ada}, {approval(ada.id)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::pending);

    const Worker failed = worker(QStringLiteral("Failed"), WorkerStatus::error);
    apply({ada, failed}, {approval(ada.id)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::error);
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(22).toImage(),
              tray.glyphPixmap(MenuBarGlyph::error, 22, 1).toImage());

    // The failed worker goes, the approval still waits: the icon turns with no other event.
    runtime->directory().setWorkers({ada});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::pending);
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(22).toImage(),
              tray.glyphPixmap(MenuBarGlyph::pending, 22, 1).toImage());

    // Waiting for an approval is not an approval.
    apply({worker(QStringLiteral("Bo"), WorkerStatus::waitingApproval)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::idle);
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Quillmar \u2014 Stopped"));
}

TEST_F(TrayControllerTest, IconsAtEverySizeInTheirColours)
{
    TrayController tray(*runtime, environment, appearance, false);
    for (const MenuBarGlyph glyph : {MenuBarGlyph::idle, MenuBarGlyph::pending, MenuBarGlyph::error}) {
        const QIcon icon = tray.icon(glyph);
        EXPECT_EQ(icon.isMask(), glyph == MenuBarGlyph::idle);
        for (const int size : TrayController::kIconSizes) {
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
            for (const qreal scale : TrayController::kIconScales) {
                const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
                EXPECT_EQ(pixmap.size(), QSize(size, size) * scale) << size << " at " << scale;
                EXPECT_EQ(pixmap.devicePixelRatio(), scale);
            }
        }
    }
    const QColor lightInk = ui::QMColor::ink.resolve(ui::QMPalette::standard, false);
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2)).rgb(), lightInk.rgb());
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::pending, 22, 2)).rgb(),
              ui::QMColor::accent.resolve(ui::QMPalette::standard, false).rgb());
    EXPECT_EQ(tray.glyphPixmap(MenuBarGlyph::error, 22, 2).toImage(),
              ui::QMSymbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), lightInk, 22, 2).toImage());
    EXPECT_EQ(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2).cacheKey(), tray.glyphPixmap(MenuBarGlyph::idle, 22, 2).cacheKey());

    // The application's own preference leaves the tray in the desktop's scheme.
    appearance.setPreference(ui::QMAppearance::Preference::dark);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2)).rgb(), lightInk.rgb());
}

TEST(TrayIcons, TheIdleIconIsDrawnAgainWhenTheDesktopTurnsDark)
{
    ViewsFixture views;
    ui::tests::PaletteGuard palette(ui::QMPalette::standard, false);
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ui::tests::TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    ui::tests::StandInPortal portal(bus.connect(QStringLiteral("portal")));
    portal.setValue(kAppearance, kScheme, QVariant::fromValue(quint32(2)));
    ui::QMAppearance appearance(defaults, bus.connect(QStringLiteral("app")), QColor(239, 239, 239));
    ASSERT_TRUE(ui::tests::waitFor([&] { return appearance.portalAnswered(); }));
    TrayController tray(*views.runtime, views.environment, appearance, true);
    const QPixmap light = tray.glyphPixmap(MenuBarGlyph::idle, 22, 2);

    portal.emitChanged(kAppearance, kScheme, QVariant::fromValue(quint32(1)));
    ASSERT_TRUE(ui::tests::waitFor([&] { return appearance.desktopIsDark(); }));

    const QPixmap dark = tray.glyphPixmap(MenuBarGlyph::idle, 22, 2);
    EXPECT_NE(dark.cacheKey(), light.cacheKey());
    EXPECT_EQ(inkOf(dark).rgb(), ui::QMColor::ink.resolve(ui::QMPalette::standard, true).rgb());
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(QSize(22, 22), 2.0).toImage(), dark.toImage());
}

TEST_F(TrayControllerTest, MenuEntriesForApprovalsAndWorkers)
{
    TrayController tray(*runtime, environment, appearance, false);
    const QString status = QStringLiteral("(off) Stopped \u00B7 No Devices");
    struct Case {
        int approvals;
        int workers;
        QStringList expected;
    };
    const QList<Case> cases = {
        {0, 0, {status, QStringLiteral("(off) Workers (0)"), QStringLiteral("—"), QStringLiteral("Open Quillmar"),
                QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {0, 2, {status, QStringLiteral("(off) Workers (2)"), QStringLiteral("—"), QStringLiteral("Open Quillmar"),
                QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {3, 2, {status, QStringLiteral("Needs Approval (3)"), QStringLiteral("(off) Workers (2)"), QStringLiteral("—"),
                QStringLiteral("Open Quillmar"), QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        // Approvals of workers the directory no longer lists still count.
        {3, 0, {status, QStringLiteral("Needs Approval (3)"), QStringLiteral("(off) Workers (0)"), QStringLiteral("—"),
                QStringLiteral("Open Quillmar"), QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {1000, 0, {status, QStringLiteral("Needs Approval (1000)"), QStringLiteral("(off) Workers (0)"),
                   QStringLiteral("—"), QStringLiteral("Open Quillmar"), QStringLiteral("—"),
                   QStringLiteral("Quit Quillmar")}},
    };
    for (const Case& c : cases) {
        QList<Worker> workers;
        for (int n = 0; n < c.workers; ++n)
            workers.append(worker(u"<b>Worker</b> & " + QString::number(n)));
        const WorkerID asking = WorkerID::random();
        QList<ApprovalRequest> approvals;
        for (int n = 0; n < c.approvals; ++n)
            approvals.append(approval(asking));
        apply(workers, approvals);
        EXPECT_EQ(entries(*tray.menu()), c.expected) << c.approvals << " approvals, " << c.workers << " workers";
    }
    // Ended workers are not counted; a failed one is, and the tray window lists the same two.
    apply({worker(QStringLiteral("Ada")), worker(QStringLiteral("Bo"), WorkerStatus::offline),
           worker(QStringLiteral("Cy"), WorkerStatus::error)});
    EXPECT_TRUE(entries(*tray.menu()).contains(QStringLiteral("(off) Workers (2)")))
        << entries(*tray.menu()).join(u'|').toStdString();
    EXPECT_EQ(tray.window()->workersHeader()->accessibleName(), QStringLiteral("Workers (2)"));
    EXPECT_EQ(tray.window()->findChildren<WorkerRow*>().size(), 2);
    apply({worker(QStringLiteral("Bo"), WorkerStatus::offline)});
    EXPECT_EQ(tray.window()->workersHeader()->accessibleName(), QStringLiteral("Workers (0)"));
    EXPECT_EQ(entry(*tray.menu(), QStringLiteral("Open Quillmar"))->shortcut().toString(), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(entry(*tray.menu(), QStringLiteral("Quit Quillmar"))->shortcut().toString(), QStringLiteral("Ctrl+Q"));
}

TEST_F(TrayControllerTest, TheStatusEntryFollowsTheStatusLineAndTheLink)
{
    TrayController tray(*runtime, environment, appearance, true);
    runtime->status().setRunning(true);
    EXPECT_EQ(tray.menu()->actions().first()->text(), QStringLiteral("Starting\u2026 \u00B7 No Devices"));
    runtime->devices().setListeningPort(8443);
    runtime->devices().raiseConnectedDeviceCount();
    EXPECT_EQ(tray.menu()->actions().first()->text(), QStringLiteral("Listening on port 8443 \u00B7 Connected"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Quillmar \u2014 Listening on port 8443"));

    // The runtime's status message has an entry of its own above "Open Quillmar", while set.
    const QString refused = QStringLiteral("Terminal workers aren\u2019t available on this computer yet.");
    runtime->status().setStatusMessage(refused);
    const QStringList listed = entries(*tray.menu());
    const qsizetype said = listed.indexOf(u"(off) " + refused);
    ASSERT_GE(said, 0) << listed.join(u'|').toStdString();
    EXPECT_EQ(listed.value(said + 2), QStringLiteral("Open Quillmar"));
    runtime->status().setStatusMessage(std::nullopt);
    EXPECT_EQ(entries(*tray.menu()).indexOf(u"(off) " + refused), -1);
}

TEST_F(TrayControllerTest, OpeningAndQuittingAreSignals)
{
    TrayController tray(*runtime, environment, appearance, true);
    QSignalSpy opens(&tray, &TrayController::openMainWindowRequested);
    QSignalSpy quits(&tray, &TrayController::quitRequested);

    entry(*tray.menu(), QStringLiteral("Open Quillmar"))->trigger();
    EXPECT_EQ(opens.count(), 1);
    // Activating the item opens the tray window, not the main window; the context click
    // leaves both alone (the desktop shows the menu).
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(tray.window()->isVisible());
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.window()->isVisible());
    EXPECT_EQ(opens.count(), 1);
    tray.window()->openButton()->click();
    EXPECT_EQ(opens.count(), 2);
    EXPECT_FALSE(tray.window()->isVisible());
    tray.reopen();
    EXPECT_EQ(opens.count(), 3);
    const Worker ada = worker(QStringLiteral("Ada"));
    apply({ada}, {approval(ada.id)});
    entry(*tray.menu(), QStringLiteral("Needs Approval (1)"))->trigger();
    EXPECT_EQ(opens.count(), 4);
    EXPECT_EQ(quits.count(), 0);

    // With no worker running the menu's entry and the window's button quit at once.
    apply({worker(QStringLiteral("Ada"), WorkerStatus::offline)});
    entry(*tray.menu(), QStringLiteral("Quit Quillmar"))->trigger();
    EXPECT_EQ(quits.count(), 1);
    tray.toggleWindow();
    tray.window()->quitButton()->click();
    EXPECT_EQ(quits.count(), 2);
    EXPECT_EQ(tray.window()->quitConfirmation(), nullptr);
    EXPECT_EQ(opens.count(), 4);
}

// Workers end with the program: the window's "Quit Quillmar" asks first while any runs, and
// only the confirmation's own Quit quits.
TEST_F(TrayControllerTest, QuittingWhileWorkersRunAsksFirst)
{
    TrayController tray(*runtime, environment, appearance, true);
    QSignalSpy quits(&tray, &TrayController::quitRequested);
    apply({worker(QStringLiteral("Ada"), WorkerStatus::working), worker(QStringLiteral("Bo")),
           worker(QStringLiteral("Cy"), WorkerStatus::offline)});
    EXPECT_EQ(MenuContent::quitQuestion(1), QStringLiteral("1 worker is running. Quitting Quillmar ends it."));
    for (const char* answer : {"Cancel", "Quit"}) {
        // The window's button first, the item's menu entry after: both ask.
        if (QLatin1StringView(answer) == QLatin1StringView("Cancel")) {
            tray.toggleWindow();
            tray.window()->quitButton()->click();
        } else {
            entry(*tray.menu(), QStringLiteral("Quit Quillmar"))->trigger();
        }
        auto* box = qobject_cast<QMessageBox*>(tray.window()->quitConfirmation());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(tray.window()->isVisible());
        EXPECT_EQ(box->text(), QStringLiteral("2 workers are running. Quitting Quillmar ends them."));
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(quits.count(), 0);
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1StringView(answer))
                pressed = button;
        ASSERT_NE(pressed, nullptr) << answer;
        pressed->click();
        ASSERT_TRUE(quillmar::tests::waitUntil([&] { return tray.window()->quitConfirmation() == nullptr; }));
    }
    EXPECT_EQ(quits.count(), 1);
}

// A card decided under the pointer leaves its place empty rather than pulling "Quit
// Quillmar" up under the pointer; the window fits its content once the pointer leaves.
TEST_F(TrayControllerTest, TheWindowKeepsItsHeightWhileThePointerIsOverIt)
{
    TrayController tray(*runtime, environment, appearance, true);
    MenuContent* window = tray.window();
    const Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    apply({ada}, {approval(ada.id)});
    tray.toggleWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_EQ(window->approvalCards().size(), 1);
    QEnterEvent enter(QPointF(100, 100), QPointF(100, 100), window->mapToGlobal(QPointF(100, 100)));
    QApplication::sendEvent(window, &enter);
    ASSERT_TRUE(window->holdsHeight());
    const int tall = window->height();
    const QPoint quitAt = window->quitButton()->mapToGlobal(QPoint(0, 0));
    const QPoint approveAt = window->approvalCards()[0]->approveButton()->mapToGlobal(QPoint(0, 0));

    apply({ada}, {});
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->approvalCards().isEmpty());
    EXPECT_EQ(window->height(), tall);
    EXPECT_EQ(window->quitButton()->mapToGlobal(QPoint(0, 0)), quitAt);
    // Where Approve was, no button now.
    auto* under = window->childAt(window->mapFromGlobal(approveAt + QPoint(4, 4)));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(under), nullptr);
    if (const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS"); !shots.isEmpty())
        window->grab().save(shots + u"/tray-after-decision.png");

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window, &leave);
    EXPECT_FALSE(window->holdsHeight());
    EXPECT_LT(window->height(), tall);
    // A card arriving while held still shows: the hold only keeps the window from shrinking.
    QApplication::sendEvent(window, &enter);
    apply({ada}, {approval(ada.id)});
    EXPECT_EQ(window->approvalCards().size(), 1);
    EXPECT_EQ(window->height(), tall);
}

// The tray window opens by the item on activation, keeps to its narrow column, closes when
// another window takes the focus, and nothing arriving opens it again.
TEST_F(TrayControllerTest, TheWindowOpensOnActivationAndClosesOnFocusLoss)
{
    TrayController tray(*runtime, environment, appearance, true);
    MenuContent* window = tray.window();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->width(), MenuContent::kWidth);
    EXPECT_LE(window->height(), MenuContent::kMaxHeight);
    EXPECT_EQ(window->workersHeader()->text(), QStringLiteral("WORKERS (0)"));
    EXPECT_FALSE(window->approvalsHeader()->isVisibleTo(window));
    EXPECT_EQ(window->connectionText(), QStringLiteral("No Devices"));
    EXPECT_EQ(window->devicesText(), QStringLiteral("No devices paired \u2014 Pair New Device\u2026"));
    // Short content: the scroll area is as tall as it, with nothing to scroll.
    EXPECT_GE(window->scrollArea()->viewport()->height(), window->scrollArea()->widget()->minimumSizeHint().height());
    EXPECT_EQ(window->scrollArea()->verticalScrollBar()->maximum(), 0);
    quillmar::tests::expectAccessibleControls(window);

    // Another window takes the focus (a terminal, say): the column closes.
    QWidget terminal;
    terminal.resize(300, 200);
    terminal.show();
    terminal.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&terminal));
    EXPECT_TRUE(quillmar::tests::waitUntil([&] { return !window->isVisible(); }));

    // An approval arriving while the user types elsewhere opens nothing and takes no focus.
    const Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    apply({ada}, {approval(ada.id)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &terminal);
    // Opened again, it shows what came meanwhile.
    tray.toggleWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->approvalsHeader()->text(), QStringLiteral("NEEDS APPROVAL (1)"));
    ASSERT_EQ(window->approvalCards().size(), 1);
    ASSERT_EQ(window->workerRows().size(), 1);
    EXPECT_EQ(window->workerRows()[0]->accessibleName(), QStringLiteral("Ada, Working, Claude Code"));
    // While it is open a second approval is added in place, and the window is not raised anew.
    apply({ada}, {approval(ada.id), approval(ada.id)});
    EXPECT_EQ(window->approvalCards().size(), 2);
    tray.toggleWindow();
    EXPECT_FALSE(window->isVisible());
}

TEST(TrayWindowSizing, TheScrollAreaFitsItsContentWithinTheWindow)
{
    struct Case {
        int chrome;
        int content;
        int height;
    };
    for (const Case& c : {Case{200, 100, 100}, Case{200, 500, 352}, Case{500, 300, 140}, Case{500, 100, 100},
                          Case{0, 0, 0}}) {
        EXPECT_EQ(MenuContent::scrollHeight(c.chrome, c.content), c.height) << c.chrome << " " << c.content;
    }
    const QRect screen(0, 0, 1280, 800);
    const QSize size(360, 400);
    // Under an item at the top right, kept on the screen; above one at the bottom.
    EXPECT_EQ(MenuContent::placement(QRect(1250, 0, 24, 24), {}, size, screen), QPoint(920, 27));
    EXPECT_EQ(MenuContent::placement(QRect(600, 776, 24, 24), {}, size, screen), QPoint(431, 372));
    // No geometry from the tray: by the pointer.
    EXPECT_EQ(MenuContent::placement(QRect(), QPoint(100, 10), size, screen), QPoint(0, 14));
}

// The approval decided from the tray window is decided in the hub and recorded in the store.
TEST_F(TrayControllerTest, AnApprovalApprovedFromTheWindowIsDecidedInTheStore)
{
    // The hub's event store and worker registry, open as after its start.
    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(folder.filePath(QStringLiteral("events.sqlite"))));
    Machine machine;
    machine.id = QUuid::createUuid();
    machine.name = QStringLiteral("desk");
    const std::shared_ptr<registry::WorkerRegistry> registry =
        quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, hub.clock));
    runtime->stores().setRegistry(registry);
    runtime->stores().setBus(std::make_shared<registry::EventBus>(store));
    runtime->stores().setStore(store);
    Worker ada = worker(QStringLiteral("Ada"));
    ada.machineID = machine.id;
    registry->upsertWorker(ada);
    ASSERT_TRUE(quillmar::tests::runWithin(runtime->fleet().syncRegistry(false)));

    TrayController tray(*runtime, environment, appearance, true);
    ApprovalRequest asked = approval(ada.id);
    ApprovalRequest other = approval(ada.id);
    other.title = QStringLiteral("Delete the build");
    for (const ApprovalRequest& request : {asked, other})
        quillmar::tests::runWithin(
            runtime->approvals().raiseInAppApproval(request, PendingApprovalRecord::Origin::agent, std::nullopt));
    tray.toggleWindow();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return tray.window()->approvalCards().size() == 2; }));
    // One card per request, in the runtime's order.
    QList<ui::ApprovalCard*> cards = tray.window()->approvalCards();
    QList<QUuid> shown;
    for (const ui::ApprovalCard* card : cards)
        shown.append(card->request().id);
    QList<QUuid> listed;
    for (const ApprovalRequest& request : runtime->fleet().pendingApprovals())
        listed.append(request.id);
    EXPECT_EQ(shown, listed);
    if (cards[0]->request().id != asked.id)
        std::swap(cards[0], cards[1]);
    ASSERT_EQ(cards[0]->request().id, asked.id);
    EXPECT_EQ(tray.window()->approvalsHeader()->text(), QStringLiteral("NEEDS APPROVAL (2)"));
    cards[0]->approveButton()->click();
    cards[0]->approveButton()->click();
    cards[1]->decide(ui::ApprovalCard::Verdict::later);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return runtime->approvals().pendingApprovalIndex().size() == 1; }));
    EXPECT_TRUE(runtime->approvals().pendingApprovalIndex().contains(other.id));
    QList<ApprovalDecisionRecord> recorded;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] {
        recorded = quillmar::tests::runWithin(store.approvalDecisions(10));
        return !recorded.isEmpty();
    }));
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].requestID, asked.id);
    EXPECT_EQ(recorded[0].verdict, QStringLiteral("approve"));
    // The decided card leaves with its request; the other stays, undecided.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return tray.window()->approvalCards().size() == 1; }));
    EXPECT_EQ(tray.window()->approvalCards()[0]->request().id, other.id);
    EXPECT_EQ(tray.window()->approvalCards()[0]->decided(), ui::ApprovalCard::Verdict::later);
}

// A tray port over the real hub whose pairing side the test sets.
class PairingTraySurface final : public runtime::TraySurface {
public:
    explicit PairingTraySurface(runtime::CompanionRuntime& runtime) : m_real(*runtime::traySurface(runtime, this))
    {
        connect(&m_real, &TraySurface::statusTextChanged, this, &TraySurface::statusTextChanged);
    }
    runtime::FleetSurface& fleet() override { return m_real.fleet(); }
    QString statusText() const override { return m_real.statusText(); }
    std::optional<QString> statusMessage() const override { return m_real.statusMessage(); }
    void setNotifier(Notify) override {}
    int pairedDeviceCount() const override { return paired; }
    std::optional<QString> pairingPayloadJSON() const override { return json; }
    std::optional<QString> pairingPayloadURL() const override { return link; }
    QString relayURLString() const override { return relay; }
    void setRelayURLString(QString text) override { relayWrites.append(text); }
    void preparePairing() override { ++preparations; }
    std::optional<Date> lastSyncAt() const override { return std::nullopt; }

    void setPaired(int count)
    {
        paired = count;
        Q_EMIT pairingChanged();
    }
    void setCode(std::optional<QString> code)
    {
        json = std::move(code);
        Q_EMIT pairingChanged();
    }

    int paired = 0;
    std::optional<QString> json;
    std::optional<QString> link;
    QString relay;
    QStringList relayWrites;
    int preparations = 0;

private:
    TraySurface& m_real;
};

// The device summary reads the pairing centre: a paired phone that goes away is reconnecting.
TEST_F(TrayControllerTest, TheDeviceSummaryFollowsAPairedPhoneGoingAway)
{
    PairingTraySurface surface(*runtime);
    TrayController tray(surface, environment, appearance, true);
    MenuContent* window = tray.window();
    tray.toggleWindow();
    EXPECT_EQ(window->connectionText(), QStringLiteral("No Devices"));
    surface.setPaired(1);
    runtime->devices().raiseConnectedDeviceCount();
    EXPECT_EQ(window->connectionText(), QStringLiteral("Connected"));
    EXPECT_EQ(window->devicesText(), QStringLiteral("1 paired \u00B7 1 connected"));
    EXPECT_TRUE(tray.menu()->actions().first()->text().endsWith(QStringLiteral("Connected")));
    // The phone goes away; it is still paired.
    runtime->devices().lowerConnectedDeviceCount();
    EXPECT_EQ(window->connectionText(), QStringLiteral("Reconnecting"));
    EXPECT_EQ(window->devicesText(), QStringLiteral("1 paired \u00B7 0 connected"));
    EXPECT_TRUE(tray.menu()->actions().first()->text().endsWith(QStringLiteral("Reconnecting")));
    surface.setPaired(0);
    EXPECT_EQ(window->connectionText(), QStringLiteral("No Devices"));
}

// A request that needs the phone's confirmation says where to approve it: on the paired phone,
// or, with none paired, pair one or deny it.
TEST_F(TrayControllerTest, APhoneOnlyRequestSaysWhereItCanBeApproved)
{
    PairingTraySurface surface(*runtime);
    TrayController tray(surface, environment, appearance, true);
    const Worker ada = worker(QStringLiteral("Ada"), WorkerStatus::working);
    ApprovalRequest locked = approval(ada.id);
    locked.requiresBiometrics = true;
    apply({ada}, {locked});
    tray.toggleWindow();
    ASSERT_EQ(tray.window()->approvalCards().size(), 1);
    ui::ApprovalCard* card = tray.window()->approvalCards()[0];
    ASSERT_NE(card->biometricsLabel(), nullptr);
    EXPECT_EQ(card->biometricsLabel()->text(), QStringLiteral("Pair a phone to approve this, or deny it"));
    EXPECT_FALSE(card->approveButton()->isEnabled());
    surface.setPaired(1);
    EXPECT_EQ(card->biometricsLabel()->text(), ui::ApprovalCard::kBiometricsLine);
}

// The pairing panel: hidden when the window opens, a preparation each time it is shown, the
// code with its copy once the centre has one, every edit of the relay address written.
TEST_F(TrayControllerTest, ThePairingPanelShowsTheCodeAndTheRelayAddress)
{
    PairingTraySurface surface(*runtime);
    TrayController tray(surface, environment, appearance, true);
    MenuContent* window = tray.window();
    tray.toggleWindow();
    EXPECT_FALSE(window->pairingPanel()->isVisible());
    window->pairButton()->click();
    EXPECT_TRUE(window->pairingPanel()->isVisible());
    EXPECT_EQ(window->pairButton()->title(), QStringLiteral("Hide Pairing Code"));
    EXPECT_EQ(surface.preparations, 1);
    EXPECT_NE(window->pairingPanel()->findChild<QWidget*>(QStringLiteral("preparing")), nullptr);
    EXPECT_EQ(window->copyButton(), nullptr);

    const QString code = QStringLiteral("{\"v\":1,\"token\":\"one-time\"}");
    const int before = window->height();
    surface.setCode(code);
    ASSERT_NE(window->copyButton(), nullptr);
    // The code is taller than the room left: the window grows to its most and the column scrolls.
    EXPECT_GT(window->height(), before);
    EXPECT_GT(window->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->height(), MenuContent::kMaxHeight - 8) << "scroll area " << window->scrollArea()->height();
    EXPECT_NE(window->pairingPanel()->findChild<QWidget*>(QStringLiteral("qr")), nullptr);
    QApplication::clipboard()->clear();
    window->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), code);

    QTest::keyClicks(window->relayField(), QStringLiteral("wss"));
    EXPECT_EQ(surface.relayWrites, (QStringList{QStringLiteral("w"), QStringLiteral("ws"), QStringLiteral("wss")}));
    EXPECT_EQ(window->relayField()->placeholderText(), QStringLiteral("wss://relay.example.com"));
    // The hint under the field wraps inside the column, scroll bar or not: no line runs past the
    // visible width.
    QCoreApplication::processEvents();
    const QScrollArea* scroll = window->scrollArea();
    for (const QLabel* hint : window->pairingPanel()->findChildren<QLabel*>()) {
        if (!hint->text().startsWith(QStringLiteral("Lets paired devices")))
            continue;
        const QRect inView(hint->mapTo(scroll->viewport(), QPoint(0, 0)), hint->size());
        EXPECT_LE(inView.right(), scroll->viewport()->width() - 1) << inView.right();
        EXPECT_TRUE(hint->wordWrap());
    }
    if (const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS"); !shots.isEmpty())
        window->grab().save(shots + u"/tray-pairing.png");

    // Hidden and shown again: a new preparation; closing the window hides the panel.
    window->pairButton()->click();
    EXPECT_FALSE(window->pairingPanel()->isVisible());
    window->pairButton()->click();
    EXPECT_EQ(surface.preparations, 2);
    window->hide();
    EXPECT_FALSE(window->showingPairing());
    tray.toggleWindow();
    EXPECT_FALSE(window->pairingPanel()->isVisible());
}

TEST_F(TrayControllerTest, WithoutATrayNothingIsShownAndTheLogSaysSo)
{
    LogCapture log("com.quillmar.companion.tray");
    TrayController tray(*runtime, environment, appearance, false);
    EXPECT_FALSE(tray.isShown());
    EXPECT_EQ(tray.trayIcon(), nullptr);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("info tray: the desktop has no system tray; the tray item is not shown")});
}

// The tray and the search panel read the hub through forwarders that hold it weakly: once it
// is gone they read an empty status line and no workers, and the tray's menu still opens.
TEST_F(TrayControllerTest, TheTrayAndThePaletteOutliveTheHub)
{
    TrayController tray(*runtime, environment, appearance, false);
    shell::CommandPalette palette(*runtime, environment, [](const shell::CommandPalette::Choice&) {});
    apply({worker(QStringLiteral("Ada"))});
    palette.field()->setText(QStringLiteral("Ada"));
    ASSERT_FALSE(palette.results().isEmpty());
    runtime->status().setStatusMessage(QStringLiteral("said"));
    ASSERT_TRUE(entries(*tray.menu()).contains(QStringLiteral("(off) said")));

    runtime.reset();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmar \u2014 "));
    Q_EMIT tray.menu()->aboutToShow();
    const QStringList listed = entries(*tray.menu());
    EXPECT_TRUE(listed.contains(QStringLiteral("(off) Workers (0)"))) << listed.join(u'|').toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("(off) said")));
    EXPECT_TRUE(palette.results().isEmpty());
}

TEST_F(TrayControllerTest, Golden)
{
    // The three icons at 22 px ×2, on a light desktop (top) and a dark one (bottom).
    QImage sheet(QSize(3 * 30, 2 * 30) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    for (const bool dark : {false, true}) {
        QTemporaryDir scheme;
        UserDefaults chosen(scheme.filePath(QStringLiteral("defaults.ini")));
        ui::QMAppearance desktop(chosen, QDBusConnection(QStringLiteral("none")),
                                 dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
        ASSERT_EQ(desktop.desktopIsDark(), dark);
        TrayController tray(*runtime, environment, desktop, false);
        int column = 0;
        for (const MenuBarGlyph glyph : {MenuBarGlyph::idle, MenuBarGlyph::pending, MenuBarGlyph::error}) {
            const QRect cell(column * 30, dark ? 30 : 0, 30, 30);
            painter.fillRect(cell, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
            painter.drawPixmap(cell.topLeft() + QPoint(4, 4), tray.glyphPixmap(glyph, 22, 2));
            ++column;
        }
    }
    painter.end();
    expectMatchesGolden(sheet, QStringLiteral("tray-icons"));
}

} // namespace
} // namespace quillmar::app::tests
