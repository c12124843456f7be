// The Terminal panel over a real runtime whose worker terminals are real shells: tabs, the
// shown worker and its repair, session chips and shells, the status bar, the surface it
// hands out, the files toggle, and its look. Offscreen.

#include "PanelFixture.h"

#include "QuillmarCompanion/Views/Terminal/TerminalFilesColumn.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"
#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/PanelColumns.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Terminal/VTermView.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include "EventWait.h"
#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::terminalviews::tests {
namespace {

using quillmar::tests::waitUntil;

QStringList titles(const QList<TerminalStripButton*>& buttons)
{
    QStringList out;
    for (const TerminalStripButton* button : buttons)
        out.append(button->look().title);
    return out;
}

TerminalStripButton* chip(const TerminalPanelView& panel, const QString& title)
{
    for (TerminalStripButton* button : panel.chips())
        if (button->look().title == title)
            return button;
    return nullptr;
}

QString sessionOf(const WorkerID& worker, const QString& session)
{
    return worker.rawValue().toString(QUuid::WithoutBraces).toUpper() + u'/' + session;
}

bool screenShows(const ui::VTermView* view, const QString& text)
{
    if (view == nullptr)
        return false;
    for (int row = 0; row < view->rows(); ++row)
        if (view->rowText(row).contains(text))
            return true;
    return false;
}

TEST(TerminalPanel, RulesOfSublineSessionAndSelection)
{
    EXPECT_EQ(TerminalPanelView::subline(0), std::nullopt);
    EXPECT_EQ(TerminalPanelView::subline(1), QStringLiteral("1 terminal"));
    EXPECT_EQ(TerminalPanelView::subline(3), QStringLiteral("3 terminals"));

    const QList<TerminalSession> two{{QStringLiteral("main"), QStringLiteral("Claude"), true},
                                     {QStringLiteral("A1"), QStringLiteral("Shell"), false}};
    struct SessionCase {
        std::optional<QString> entry;
        QList<TerminalSession> sessions;
        QString active;
    };
    const QList<SessionCase> sessions{
        {std::nullopt, two, QStringLiteral("main")},
        {QStringLiteral("A1"), two, QStringLiteral("A1")},
        {QStringLiteral("gone"), two, QStringLiteral("main")},
        {QStringLiteral("gone"), {two[1]}, QStringLiteral("A1")},
        {std::nullopt, {}, QStringLiteral("main")},
        {QStringLiteral("gone"), {}, QStringLiteral("gone")},
    };
    for (const SessionCase& c : sessions)
        EXPECT_EQ(TerminalPanelView::activeSession(c.entry, c.sessions), c.active) << c.entry.value_or(u"-"_qs).toStdString();

    const WorkerID a = WorkerID::random();
    const WorkerID b = WorkerID::random();
    EXPECT_EQ(TerminalPanelView::repairedSelection(a, {b, a}), a);
    EXPECT_EQ(TerminalPanelView::repairedSelection(a, {b}), b);
    EXPECT_EQ(TerminalPanelView::repairedSelection(a, {}), std::nullopt);
    EXPECT_EQ(TerminalPanelView::repairedSelection(std::nullopt, {b}), std::nullopt);
}

TEST(TerminalPanel, WithoutTerminalWorkersShowsOnlyTheEmptyState)
{
    PanelFixture f;
    auto panel = f.panel(ui::PanelChrome::window);
    panel->resize(900, 600);
    panel->show();
    EXPECT_TRUE(panel->emptyState()->isVisible());
    const auto* lede = panel->emptyState()->findChild<ui::PanelLede*>();
    ASSERT_NE(lede, nullptr);
    EXPECT_EQ(lede->text(), TerminalPanelView::emptyText());
    // Its whole text, wrapped across the panel, not its first line alone.
    QApplication::processEvents();
    const auto* text = lede->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_GT(text->width(), 600);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    panel->resize(420, 600);
    QApplication::processEvents();
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_GT(text->height(), QFontMetrics(text->font()).lineSpacing());
    EXPECT_FALSE(panel->filesToggle()->isVisible());
    EXPECT_FALSE(panel->scaffold()->sublineLabel()->isVisible());
    EXPECT_EQ(panel->scaffold()->titleLabel()->text(), QStringLiteral("Terminal"));
    EXPECT_TRUE(panel->tabs().isEmpty());
    EXPECT_EQ(panel->surfaceView(), nullptr);
    EXPECT_EQ(panel->shownWorker(), std::nullopt);
}

TEST(TerminalPanel, TabsInNameOrderAndTheShownWorkerRepaired)
{
    PanelFixture f;
    auto panel = f.panel();
    panel->show();
    // Directory order: beta, Alpha, alpha; tabs by name without regard to case, equal names
    // in the directory's order.
    const WorkerID beta = f.add(QStringLiteral("beta"), std::nullopt, std::nullopt, WorkerStatus::working, false);
    const WorkerID upper = f.add(QStringLiteral("Alpha"), std::nullopt, std::nullopt, WorkerStatus::idle, false);
    const WorkerID lower = f.add(QStringLiteral("alpha"), std::nullopt, std::nullopt, WorkerStatus::idle, false);
    EXPECT_EQ(titles(panel->tabs()), (QStringList{u"Alpha"_qs, u"alpha"_qs, u"beta"_qs}));
    EXPECT_EQ(panel->scaffold()->sublineLabel()->text(), QStringLiteral("3 terminals"));
    EXPECT_TRUE(panel->filesToggle()->isVisible());
    EXPECT_FALSE(panel->emptyState()->isVisible());
    // No selection: the first tab shows, selected; the dot says who is working.
    EXPECT_EQ(panel->selection(), std::nullopt);
    EXPECT_EQ(panel->shownWorker(), upper);
    EXPECT_TRUE(panel->tabs()[0]->fillColour().has_value());
    EXPECT_FALSE(panel->tabs()[2]->fillColour().has_value());
    EXPECT_EQ(panel->tabs()[2]->look().dot().resolve(), ui::QMColor::positive.resolve());
    EXPECT_EQ(panel->tabs()[0]->look().dot().resolve(), ui::QMColor::inkTertiary().resolve());
    EXPECT_EQ(panel->tabs()[2]->toolTip(), QStringLiteral("<qt>pty: beta</qt>"));

    // With no selection a new worker that sorts first is shown.
    const WorkerID first = f.add(QStringLiteral("aardvark"), std::nullopt, std::nullopt, WorkerStatus::idle, false);
    EXPECT_EQ(panel->shownWorker(), first);
    EXPECT_EQ(panel->selection(), std::nullopt);

    // A click selects; the selected worker leaving hands the selection to the first remaining.
    panel->tabs()[3]->click();
    EXPECT_EQ(panel->selection(), beta);
    EXPECT_EQ(panel->shownWorker(), beta);
    f.remove(beta);
    EXPECT_EQ(panel->selection(), first);
    f.remove(first);
    EXPECT_EQ(panel->selection(), upper);
    f.remove(upper);
    f.remove(lower);
    EXPECT_EQ(panel->selection(), std::nullopt);
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_FALSE(panel->scaffold()->sublineLabel()->isVisible());

    // None stays none.
    const WorkerID again = f.add(QStringLiteral("again"), std::nullopt, std::nullopt, WorkerStatus::idle, false);
    EXPECT_EQ(panel->selection(), std::nullopt);
    EXPECT_EQ(panel->shownWorker(), again);
    EXPECT_EQ(panel->scaffold()->sublineLabel()->text(), QStringLiteral("1 terminal"));
    quillmar::tests::expectAccessibleControls(panel.get());
}

TEST(TerminalPanel, ChipsShellsAndTheSurfaceThatFollowsThem)
{
    PanelFixture f;
    const QString project = f.folder(QStringLiteral("project"));
    const WorkerID agent = f.add(QStringLiteral("agent"), project, QStringLiteral("claude"));
    const WorkerID shell = f.add(QStringLiteral("shell"), project);
    auto panel = f.panel();
    panel->resize(1000, 700);
    panel->show();

    // An agent's own terminal: "sparkle", no close button.
    ASSERT_EQ(titles(panel->chips()), QStringList{u"Claude"_qs});
    EXPECT_EQ(panel->chips()[0]->look().symbol, QStringLiteral("sparkle"));
    EXPECT_EQ(panel->chips()[0]->trailing(), nullptr);
    EXPECT_EQ(panel->surfaceIdentity(), sessionOf(agent, u"main"_qs));

    // A plain shell's own terminal: the close button shows, and closing it closes nothing.
    panel->selectWorker(shell);
    ASSERT_EQ(titles(panel->chips()), QStringList{u"Terminal"_qs});
    EXPECT_EQ(panel->chips()[0]->look().symbol, QStringLiteral("terminal"));
    auto* closeMain = qobject_cast<QAbstractButton*>(panel->chips()[0]->trailing());
    ASSERT_NE(closeMain, nullptr);
    EXPECT_EQ(closeMain->accessibleName(), QStringLiteral("Close this shell"));
    closeMain->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(panel->chips()), QStringList{u"Terminal"_qs});
    EXPECT_TRUE(f.owner->calls.contains(u"close main"_qs));

    // "+": a real shell in the worker's folder, its chip active and its surface shown.
    const ui::VTermView* mainView = panel->surfaceView();
    panel->plusButton()->click();
    ASSERT_EQ(titles(panel->chips()), (QStringList{u"Terminal"_qs, u"Shell"_qs}));
    const QString opened = panel->tabByWorker().value(shell);
    EXPECT_EQ(opened, opened.toUpper());
    EXPECT_FALSE(QUuid::fromString(opened).isNull());
    EXPECT_EQ(panel->shownSession(), opened);
    EXPECT_EQ(panel->surfaceIdentity(), sessionOf(shell, opened));
    EXPECT_NE(panel->surfaceView(), mainView);
    EXPECT_TRUE(chip(*panel, u"Shell"_qs)->fillColour().has_value());
    EXPECT_FALSE(chip(*panel, u"Terminal"_qs)->fillColour().has_value());
    EXPECT_EQ(chip(*panel, u"Terminal"_qs)->trailing(), nullptr);
    ShellDriver* further = f.owner->driver(shell, opened);
    ASSERT_NE(further, nullptr);
    QTest::keyClicks(panel->surfaceView(), QStringLiteral("pwd"));
    QTest::keyClick(panel->surfaceView(), Qt::Key_Return);
    EXPECT_EQ(further->typed(), QByteArray("pwd\r"));
    EXPECT_TRUE(waitUntil([&] { return screenShows(panel->surfaceView(), project); }));

    // Choosing a chip switches the surface; each switch is a fresh view with a fresh replay.
    const int replays = f.owner->driver(shell, u"main"_qs)->replays();
    chip(*panel, u"Terminal"_qs)->click();
    EXPECT_EQ(panel->surfaceIdentity(), sessionOf(shell, u"main"_qs));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.owner->driver(shell, u"main"_qs)->replays(), replays + 1);
    chip(*panel, u"Shell"_qs)->click();

    // Its close button: once the runtime forgot it, "main" shows again.
    auto* close = qobject_cast<QAbstractButton*>(chip(*panel, u"Shell"_qs)->trailing());
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_TRUE(waitUntil([&] { return panel->chips().size() == 1; }));
    EXPECT_EQ(panel->shownSession(), QStringLiteral("main"));
    EXPECT_EQ(panel->surfaceIdentity(), sessionOf(shell, u"main"_qs));
    // The closed shell's name stays in the panel's memory.
    EXPECT_EQ(panel->tabByWorker().value(shell), opened);

    // A shell the runtime could not open (a worker in a box): the entry is set, the first
    // session stays active.
    const WorkerID boxed = f.add(QStringLiteral("boxed"), std::nullopt);
    panel->selectWorker(boxed);
    panel->plusButton()->click();
    EXPECT_TRUE(panel->tabByWorker().contains(boxed));
    EXPECT_EQ(panel->shownSession(), QStringLiteral("main"));
    EXPECT_EQ(titles(panel->chips()), QStringList{u"Terminal"_qs});
    quillmar::tests::expectAccessibleControls(panel.get());
}

TEST(TerminalPanel, StatusBarSizesAndADriverThatWent)
{
    PanelFixture f;
    const QString deep = f.folder(QStringLiteral("a-rather-long-folder-name/that-goes/on-and-on/and-ends-here"));
    const WorkerID worker = f.add(QStringLiteral("deep"), deep);
    auto panel = f.panel();
    // Before the surface reports a size: 80×24.
    EXPECT_EQ(panel->sizeLabel()->text(), QStringLiteral("80\u00d724"));
    EXPECT_EQ(panel->folderLabel()->text(), deep);
    EXPECT_EQ(panel->hostLabel()->text(), QStringLiteral("pty"));
    // A long path is cut at its head.
    const QString shown = panel->folderLabel()->shownText(160);
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(deep.endsWith(shown.mid(1))) << shown.toStdString();

    // Sizes the surface reports reach the active driver; nothing below one cell does.
    ShellDriver* main = f.owner->driver(worker, u"main"_qs);
    auto* coordinator = panel->surfaceView()->findChild<TerminalSurface::Coordinator*>();
    ASSERT_NE(coordinator, nullptr);
    coordinator->sizeChanged(*panel->surfaceView(), 100, 30);
    EXPECT_EQ(panel->cols(), 100);
    EXPECT_EQ(panel->sizeLabel()->text(), QStringLiteral("100\u00d730"));
    EXPECT_EQ(main->resizes().last(), (QPair<qint64, qint64>{100, 30}));
    const qsizetype resizes = main->resizes().size();
    coordinator->sizeChanged(*panel->surfaceView(), 0, 30);
    EXPECT_EQ(main->resizes().size(), resizes);

    // Shown on screen: the worker's own terminal gets the last size.
    panel->resize(900, 500);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_GT(main->resizes().size(), resizes);

    // The driver goes mid-session: the runtime text, no host, typing is dropped.
    f.owner->dropDriver(worker, u"main"_qs);
    EXPECT_EQ(panel->folderLabel()->text(), QStringLiteral("pty: deep"));
    EXPECT_FALSE(panel->hostLabel()->isVisible());
    const QByteArray typed = main->typed();
    QTest::keyClicks(panel->surfaceView(), QStringLiteral("ls"));
    EXPECT_EQ(main->typed(), typed);
    coordinator = panel->surfaceView()->findChild<TerminalSurface::Coordinator*>();
    coordinator->sizeChanged(*panel->surfaceView(), 70, 20);
    EXPECT_EQ(panel->sizeLabel()->text(), QStringLiteral("70\u00d720"));
}

TEST(TerminalPanel, TheFilesToggleRebuildsTheAreaAndKeepsTheRest)
{
    PanelFixture f;
    const WorkerID one = f.add(QStringLiteral("one"), f.folder(QStringLiteral("one")));
    const WorkerID two = f.add(QStringLiteral("two"), f.folder(QStringLiteral("two")));
    f.defaults().setDouble(QStringLiteral("companion.columns.terminal"), 0.35);
    auto panel = f.panel();
    panel->resize(1100, 600);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    panel->selectWorker(two);
    panel->plusButton()->click();
    const QString session = *panel->shownSession();
    ASSERT_NE(panel->filesColumn(), nullptr);
    EXPECT_EQ(panel->columns()->storedFraction(), 0.35);
    EXPECT_EQ(panel->filesToggle()->toolTip(), QStringLiteral("Hide the file list (Ctrl+Alt+F)"));

    const ui::VTermView* before = panel->surfaceView();
    panel->filesToggle()->click();
    EXPECT_FALSE(panel->showsFiles());
    EXPECT_FALSE(f.defaults().boolValue(TerminalPanelView::kShowsFilesKey.toString(), true));
    EXPECT_EQ(panel->filesColumn(), nullptr);
    EXPECT_NE(panel->surfaceView(), before);
    EXPECT_EQ(panel->shownWorker(), two);
    EXPECT_EQ(panel->shownSession(), session);
    EXPECT_EQ(panel->filesToggle()->toolTip(), QStringLiteral("Show the file list (Ctrl+Alt+F)"));

    // The keyboard: Ctrl+Alt+F, from the new surface once it took the focus.
    before = panel->surfaceView();
    EXPECT_TRUE(waitUntil([&] { return before->hasFocus(); }));
    QTest::keyClick(panel->surfaceView(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(panel->showsFiles());
    ASSERT_NE(panel->filesColumn(), nullptr);
    EXPECT_NE(panel->surfaceView(), before);
    EXPECT_EQ(panel->shownSession(), session);
    EXPECT_EQ(f.defaults().doubleValue(QStringLiteral("companion.columns.terminal"), 0), 0.35);

    // Escape reaches the terminal, not the window's shortcut.
    QShortcut escape(QKeySequence(Qt::Key_Escape), panel.get());
    escape.setContext(Qt::WindowShortcut);
    QSignalSpy closed(&escape, &QShortcut::activated);
    ASSERT_TRUE(waitUntil([&] { return panel->surfaceView()->hasFocus(); }));
    ShellDriver* shown = f.owner->driver(two, session);
    const QByteArray typed = shown->typed();
    QTest::keyClick(panel->surfaceView(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(shown->typed(), typed + "\x1b");

    // Another worker in the same column: its folder, the open folders kept.
    EXPECT_EQ(panel->filesColumn()->worker(), two);
    TerminalFilesColumn* column = panel->filesColumn();
    panel->selectWorker(one);
    EXPECT_EQ(panel->filesColumn(), column);
    EXPECT_EQ(column->worker(), one);
}

void expectPanelGolden(bool dark, const QString& name)
{
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    PanelFixture f;
    // The status bar cuts the folder at its head: a tail this long reads the same on every run
    // wherever the temporary folder is.
    const QString root = QDir::temp().filePath(QStringLiteral("quillmar-terminal-golden-") + name +
                                               QStringLiteral("/a-folder-whose-name-runs-on-past-the-status-bar/"
                                                              "and-another-one-after-it-for-good-measure/"
                                                              "workspaces/the-reviewers-checkout"));
    QDir(root).removeRecursively();
    QDir(root).mkpath(QStringLiteral("project/src"));
    QFile(root + QStringLiteral("/project/README.md")).open(QIODevice::WriteOnly);
    QFile(root + QStringLiteral("/project/Makefile")).open(QIODevice::WriteOnly);
    QFile(root + QStringLiteral("/project/src/main.c")).open(QIODevice::WriteOnly);
    const QString project = root + QStringLiteral("/project");
    f.add(QStringLiteral("Builder"), project, QStringLiteral("claude"), WorkerStatus::working, false);
    const WorkerID shell = f.add(QStringLiteral("Reviewer"), project, std::nullopt, WorkerStatus::idle, false);
    auto panel = f.panel();
    panel->selectWorker(shell);
    panel->chooseSession(u"main"_qs);
    panel->filesColumn()->activate(TerminalFilesColumn::Row{u"src"_qs, u"src"_qs, 0, true});
    panel->resize(900, 420);
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(panel.get()), name);
    QDir(QDir::temp().filePath(QStringLiteral("quillmar-terminal-golden-") + name)).removeRecursively();
}

TEST(TerminalPanel, Golden)
{
    expectPanelGolden(false, QStringLiteral("terminal-panel-light"));
    expectPanelGolden(true, QStringLiteral("terminal-panel-dark"));
}

// The empty state at a narrow panel, its text wrapped whole.
TEST(TerminalPanel, EmptyGolden)
{
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        PanelFixture f;
        auto panel = f.panel();
        panel->resize(420, 240);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(panel.get()),
                                             dark ? QStringLiteral("terminal-empty-dark")
                                                  : QStringLiteral("terminal-empty-light"));
    }
}

} // namespace
} // namespace quillmar::terminalviews::tests

// moc's code of the shell terminal owner, compiled here with the headers it reads.
#include "moc_ShellTerminalOwner.cpp"
