// The window mode's windows around a real runtime hub: what shows at start, closing, quitting
// and the settings window. The offscreen platform has no tray, so availability is given.

#include "ViewsFixture.h"

#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Shell/CompanionCommands.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerActionHeader.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Artifacts/DocumentApprovalView.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Workers/CharacterView.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "PaletteGuard.h"

#include "models/Foundation/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace quillmar::app::tests {
namespace {

using quillmar::tests::LogCapture;
using views::tests::ViewsFixture;

// Each test gets a WindowHost from host(), built over the runtime, environment, defaults and
// appearance that the fixture owns, drives it through its actions, menus, window events or direct
// calls, and reads the outcome from window pointers, signal spies and captured log lines. A test
// that depends on a stored setting writes it before start(). The host stays in a local of the test
// body, so it is destroyed before the members it was built on.
class WindowHostTest : public ::testing::Test, protected ViewsFixture {
protected:
    // Members are built in the order written and destroyed in reverse: the folder must come first,
    // because defaults.ini lies in it, and defaults must precede the appearance that takes it.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ui::tests::PaletteGuard palette{ui::QMPalette::standard, false};
    ui::QMAppearance appearance{defaults, QDBusConnection(QStringLiteral("none")), QColor(239, 239, 239)};

    // The caller owns the result and must let go of it before the fixture ends. Building a host
    // opens nothing by itself here: the test calls start() or openMainWindow().
    [[nodiscard]] std::unique_ptr<WindowHost> host(bool trayAvailable)
    {
        return std::make_unique<WindowHost>(*runtime, environment, defaults, appearance, trayAvailable);
    }
};

TEST_F(WindowHostTest, StartsWithTheWindowUnlessKeepInDockIsFalseWithATray)
{
    struct Case {
        // An empty optional means the key is absent from the defaults, which is a different case
        // from any stored text.
        std::optional<QString> keepInDock;
        bool tray;
        bool windowShown;
    };
    // Only the exact pair "false" with a tray starts without a window. An absent key or an
    // unreadable value such as "maybe" counts as keeping it, and without a tray the window shows
    // whatever is stored.
    const Case cases[] = {
        {std::nullopt, true, true},         {std::nullopt, false, true},
        {QStringLiteral("true"), true, true}, {QStringLiteral("true"), false, true},
        {QStringLiteral("false"), true, false}, {QStringLiteral("false"), false, true},
        {QStringLiteral("maybe"), true, true}, {QStringLiteral("maybe"), false, true},
    };
    for (const Case& row : cases) {
        const QString label = row.keepInDock.value_or(QStringLiteral("(absent)")) + (row.tray ? u" tray" : u" no tray");
        SCOPED_TRACE(label.toStdString());
        // All rows share one defaults object, so a row without a value has to remove the key or it
        // would see what an earlier row stored.
        if (row.keepInDock)
            defaults.setString(kKeepInDockKey.toString(), *row.keepInDock);
        else
            defaults.remove(kKeepInDockKey.toString());
        auto windows = host(row.tray);
        windows->start();
        // A host that starts without its window may not have built one, so null counts as not
        // shown and is tested before isVisible().
        EXPECT_EQ(windows->mainWindow() != nullptr && windows->mainWindow()->isVisible(), row.windowShown);
    }
}

TEST_F(WindowHostTest, KeepInDockFalseWithoutATrayShowsTheWindowAndSaysSo)
{
    // Capturing begins before the host exists, so a line logged while it is built or started would
    // be counted too.
    LogCapture log("com.quillmar.companion.tray");
    defaults.setBool(kKeepInDockKey.toString(), false);
    auto windows = host(false);
    windows->start();
    ASSERT_NE(windows->mainWindow(), nullptr);
    EXPECT_TRUE(windows->mainWindow()->isVisible());
    EXPECT_EQ(log.lines.filter(QStringLiteral("no tray; the window shows")).size(), 1)
        << log.lines.join(u'\n').toStdString();
}

TEST_F(WindowHostTest, TheTrayOpensTheOneMainWindowAndItsFirstPaintIsTold)
{
    defaults.setBool(kKeepInDockKey.toString(), false);
    auto windows = host(true);
    // The spy is attached before start(), so a signal sent too early would spoil the count of 1 at
    // the end.
    QSignalSpy shown(windows.get(), &WindowHost::mainWindowShown);
    windows->start();
    EXPECT_EQ(windows->mainWindow(), nullptr) << "built on its first show";

    windows->tray().reopen();
    shell::MainWindow* first = windows->mainWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // wait() sees only signals that arrive while it runs the event loop. It therefore also proves
    // that the signal comes with the later paint, not from inside reopen().
    EXPECT_TRUE(shown.wait(5000));
    windows->openMainWindow();
    EXPECT_EQ(windows->mainWindow(), first);
    // repaint() paints at once, so a second paint has happened by the time the count is read: only
    // the first may be told.
    first->repaint();
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(WindowHostTest, ClosingHidesWithATrayAndAsksToQuitWithout)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        auto windows = host(tray);
        QSignalSpy quits(windows.get(), &WindowHost::quitRequested);
        windows->openMainWindow();
        windows->mainWindow()->close();
        // With a tray, closing leaves the window hidden and sends no quit request. Without one the
        // window stays visible and one request goes out, leaving the decision to the receiver.
        EXPECT_EQ(windows->mainWindow()->isVisible(), !tray);
        EXPECT_EQ(quits.count(), tray ? 0 : 1);
    }
}

TEST_F(WindowHostTest, TheTrayAndFileQuitAskToQuit)
{
    auto windows = host(true);
    windows->openMainWindow();
    QSignalSpy quits(windows.get(), &WindowHost::quitRequested);
    QMenu* file = windows->mainWindow()->commands()->fileMenu();
    ASSERT_TRUE(file->actions().contains(windows->quitAction()));
    EXPECT_EQ(windows->quitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(windows->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    windows->quitAction()->trigger();
    EXPECT_EQ(quits.count(), 1);
    // The entry is found by its text. If it were missing or renamed nothing would trigger, and the
    // count would stay at 1 and fail below.
    for (QAction* action : windows->tray().menu()->actions()) {
        if (action->text() == QStringLiteral("Quit Quillmar"))
            action->trigger();
    }
    EXPECT_EQ(quits.count(), 2);
}

TEST_F(WindowHostTest, TheSettingsWindowIsOneWithItsSizes)
{
    auto windows = host(true);
    windows->openMainWindow();
    QAction* settings = windows->settingsAction();
    ASSERT_TRUE(windows->mainWindow()->commands()->fileMenu()->actions().contains(settings));
    EXPECT_EQ(settings->text(), QStringLiteral("Settings\u2026"));
    EXPECT_EQ(settings->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    settings->trigger();
    QWidget* window = windows->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), WindowHost::kSettingsSize);
    EXPECT_EQ(window->minimumSize(), WindowHost::kSettingsMinimumSize);
    // Closing must hide the window, not delete it: the pointer taken above is compared and used
    // again after the reopening.
    window->close();
    settings->trigger();
    windows->openSettings();
    EXPECT_EQ(windows->settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());

    // Escape and Ctrl+W close it, as they close a dialog.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // The previous key sequence closed the window, so each round opens it again.
        windows->openSettings();
        window->activateWindow();
        // Key shortcuts reach only the active window, so the keys are sent once activation has
        // come through.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(WindowHostTest, AnApprovalOfAnExtractedDocumentShowsTheReviewInTheWindow)
{
    const Worker reader = worker(QStringLiteral("Reader"), WorkerStatus::waitingApproval);
    ApprovalRequest document = approval(reader.id);
    // The record has a single field, total, which is why the review is expected to have exactly
    // one row.
    document.detail = QStringLiteral(R"({"schema": "invoice@1", "record": {"total": 1250}})");
    ApprovalRequest command = approval(reader.id);
    command.detail = QStringLiteral("make install");
    apply({reader}, {document, command});
    {
        // This scope ends the host's life before the last two checks, which look at what it leaves
        // in the environment.
        auto windows = host(true);
        windows->openMainWindow();
        shell::MainWindow* window = windows->mainWindow();
        ASSERT_NE(window, nullptr);
        window->view()->open(shell::CompanionPanel::fleet, shell::PaneMotion::instant);
        // The wait runs events that may replace the panel; a QPointer turns null then instead of
        // dangling.
        QPointer<workerviews::FleetPanelView> panel;
        ASSERT_TRUE(quillmar::tests::waitUntil([&] {
            panel = window->findChild<workerviews::FleetPanelView*>();
            return panel && panel->isVisible();
        }));
        // The click is made only when the button is there to be pressed; otherwise the cards are
        // awaited directly.
        if (panel->approvalsButton() && panel->approvalsButton()->isVisible())
            QTest::mouseClick(panel->approvalsButton(), Qt::LeftButton);
        QList<ui::ApprovalCard*> cards;
        ASSERT_TRUE(quillmar::tests::waitUntil([&] {
            cards = panel->header() ? panel->header()->approvalCards() : QList<ui::ApprovalCard*>{};
            return cards.size() == 2;
        })) << cards.size();
        for (ui::ApprovalCard* card : cards) {
            SCOPED_TRACE(card->request().detail.toStdString());
            auto* review = qobject_cast<ui::DocumentApprovalView*>(card->detailBody());
            // Comparing two booleans checks both directions: the document's card must have a
            // review, and the command's card must not.
            EXPECT_EQ(review != nullptr, card->request().id == document.id);
            EXPECT_EQ(card->commandView() != nullptr, card->request().id == command.id);
            if (review) {
                EXPECT_EQ(review->sourceWorkerID(), reader.id);
                EXPECT_EQ(review->rows().size(), 1);
            }
        }
        // The program injects no page loader: the review offers no source page.
        EXPECT_EQ(environment.documentSourceLoader(), nullptr);
        // The character views' factory is installed, yet under the standard palette no card
        // or avatar draws a character.
        EXPECT_NE(dynamic_cast<const ui::CharacterView::Factory*>(environment.characterFactory()), nullptr);
        EXPECT_TRUE(panel->findChildren<ui::CharacterView*>().isEmpty());
    }
    // The environment outlives the host, so the factories must be taken out again when the host
    // goes.
    EXPECT_EQ(environment.approvalDetailFactory(), nullptr);
    EXPECT_EQ(environment.characterFactory(), nullptr);
}

} // namespace
} // namespace quillmar::app::tests
